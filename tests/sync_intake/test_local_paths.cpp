// The local path rules on their own, over an in-memory lookup of a space's
// records (the personal store answers the same questions for the personal
// engine, a group's store for a group engine): the relative path of an
// absolute one, names that cannot be a local item, temporary names the
// records already hold, and the checked renames with what they tell the
// registry of the engine's own writes.

#include "sync/common/LocalFolderLookup.h"
#include "sync/common/LocalPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

namespace {

class FakeLookup : public LocalFolderLookup
{
public:
    QString root;
    QMap<QString, QString> paths; // folder id -> stored relative path
    // Every candidate name asked about, and how many of the first asks
    // answer "held by a row".
    mutable QStringList askedFolders, askedFiles;
    int heldAnswers = 0;

    QString Root() const override { return root; }
    bool FolderPath(const QString& folderId, QString& relative) const override
    {
        if (!paths.contains(folderId))
            return false;
        relative = paths.value(folderId);
        return true;
    }
    bool FolderAtPath(QString& folderId, const QString& key, const QString&, int) const override
    {
        for (auto it = paths.cbegin(); it != paths.cend(); ++it) {
            if (QLatin1Char(':') + it.value() == key) {
                folderId = it.key();
                return true;
            }
        }
        return false;
    }
    bool FolderNameRecorded(const QString&, const QString& name) const override
    {
        askedFolders << name;
        return askedFolders.size() <= heldAnswers;
    }
    bool FileNameRecorded(const QString&, const QString& name) const override
    {
        askedFiles << name;
        return askedFiles.size() <= heldAnswers;
    }
};

void touch(const QString& path)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write("x");
}

} // namespace

class TestLocalPaths : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    QString m_root;
    FakeLookup m_lookup;
    QList<QPair<QString, QString>> m_notes;
    std::unique_ptr<LocalPaths> m_paths;

private slots:
    void init()
    {
        QVERIFY(m_tmp.isValid());
        m_root = m_tmp.path() + QStringLiteral("/space");
        QDir(m_root).removeRecursively();
        QDir(m_tmp.path() + QStringLiteral("/outside")).removeRecursively();
        QVERIFY(QDir().mkpath(m_root + "/d/D"));
        QVERIFY(QDir().mkpath(m_tmp.path() + "/outside"));
        touch(m_root + "/d/f.txt");
        touch(m_root + "/top.txt");
        touch(m_tmp.path() + "/outside/f.txt");
        m_lookup = FakeLookup();
        m_lookup.root = m_root;
        m_lookup.paths = { { "0", "/" }, { "10", "/d" }, { "66", "/../outside" } };
        m_notes.clear();
        m_paths = std::make_unique<LocalPaths>(
            m_lookup, [this](const QString& from, const QString& to) { m_notes.append({ from, to }); });
    }

    // The cases the engine's path table does not already hold: the root is
    // stripped once and only as a whole folder name.
    void toRelativePath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("expected");
        QTest::newRow("root with a slash") << "/r/" << "/r" << "/";
        QTest::newRow("root given with slashes") << "/r/a" << "/r//" << "/a";
        QTest::newRow("stripped once") << "/r/r/a" << "/r" << "/r/a";
        QTest::newRow("the root text without a slash") << "/ra" << "/r" << "";
        QTest::newRow("filesystem root") << "/a/b" << "/" << "/a/b";
        QTest::newRow("relative path") << "a/b" << "/" << "";
        QTest::newRow("a dot segment") << "/r/a/./b" << "/r" << "";
    }
    void toRelativePath()
    {
        QFETCH(QString, path);
        QFETCH(QString, root);
        QFETCH(QString, expected);
        QCOMPARE(LocalPaths::ToRelativePath(path, root), expected);
    }

    // An item's path lies inside the root or is empty; an empty path counts
    // as taken, so nothing is ever put there.
    void itemPath_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected"); // below the root; "-" none
        QTest::newRow("in a folder") << "10" << "f.txt" << "/d/f.txt";
        QTest::newRow("in the root") << "0" << "top.txt" << "/top.txt";
        QTest::newRow("folder without a path: the root") << "99" << "top.txt" << "/top.txt";
        QTest::newRow("empty name") << "10" << "" << "-";
        QTest::newRow("dot") << "10" << "." << "-";
        QTest::newRow("dot dot") << "10" << ".." << "-";
        QTest::newRow("two components") << "10" << "D/x" << "-";
        QTest::newRow("backslash") << "10" << "a\\b" << "-";
        QTest::newRow("control character") << "10" << "a\nb" << "-";
        QTest::newRow("stored path climbs out") << "66" << "f.txt" << "-";
    }
    void itemPath()
    {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        const QString path = m_paths->LocalItemPath(folder, name);
        QCOMPARE(path, expected == QLatin1String("-") ? QString() : m_root + expected);
        if (path.isEmpty())
            QVERIFY(m_paths->LocalFileExists(folder, name) && m_paths->LocalDirExists(folder, name));
    }

    // Candidates the records already hold are passed over: the name handed
    // out is the first one no row holds, and never one that was held.
    void freeTempNameSkipsRecordedNames()
    {
        m_lookup.heldAnswers = 3;
        QString folderTemp;
        m_paths->FreeTempDirName(QStringLiteral("10"), QStringLiteral("D"), folderTemp);
        QCOMPARE(m_lookup.askedFolders.size(), 4);
        QCOMPARE(folderTemp, m_lookup.askedFolders.last());
        QVERIFY(!m_lookup.askedFolders.mid(0, 3).contains(folderTemp));
        QVERIFY(folderTemp.startsWith(QStringLiteral("Dtemp_")));

        QString fileTemp;
        m_paths->FreeTempFileName(QStringLiteral("10"), QStringLiteral("f.txt"), fileTemp);
        QCOMPARE(m_lookup.askedFiles.size(), 4);
        QCOMPARE(fileTemp, m_lookup.askedFiles.last());
        QVERIFY(fileTemp.startsWith(QStringLiteral("f_temp")) && fileTemp.endsWith(QStringLiteral(".txt")));
    }

    // One attempt each; a refusal leaves the disk as it was and tells the
    // registry nothing, a rename tells it the exact paths once.
    void rename_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("folderId");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("done"); // relative path of the old item; empty: refused
        QTest::newRow("file") << false << "10" << "f.txt" << "g.txt" << "/d/f.txt";
        QTest::newRow("folder") << true << "10" << "D" << "E" << "/d/D";
        QTest::newRow("root without a stored path") << false << "0" << "top.txt" << "top2.txt" << "/top.txt";
        QTest::newRow("new name taken") << false << "10" << "f.txt" << "D" << "";
        QTest::newRow("old item missing") << false << "10" << "none.txt" << "g.txt" << "";
        QTest::newRow("a file is no folder") << true << "10" << "f.txt" << "g.txt" << "";
        QTest::newRow("new name climbs") << false << "10" << "f.txt" << "../g.txt" << "";
        QTest::newRow("new name with a slash") << false << "10" << "f.txt" << "D/g.txt" << "";
        QTest::newRow("old name climbs") << false << "10" << "../top.txt" << "g.txt" << "";
        QTest::newRow("empty new name") << false << "10" << "f.txt" << "" << "";
        QTest::newRow("folder without a stored path") << false << "99" << "top.txt" << "g.txt" << "";
        QTest::newRow("stored path outside the root") << false << "66" << "f.txt" << "g.txt" << "";
    }
    void rename()
    {
        QFETCH(bool, folder);
        QFETCH(QString, folderId);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, done);
        const bool ok = folder ? m_paths->Rename_Local_Folder(folderId, from, to)
                               : m_paths->Rename_Local_File(folderId, from, to);
        QCOMPARE(ok, !done.isEmpty());
        if (ok) {
            const QString oldPath = m_root + done;
            const QString newPath = QFileInfo(oldPath).path() + QLatin1Char('/') + to;
            QVERIFY(!QFileInfo::exists(oldPath));
            QVERIFY(QFileInfo::exists(newPath));
            QCOMPARE(m_notes, (QList<QPair<QString, QString>>{ { oldPath, newPath } }));
            return;
        }
        QVERIFY(m_notes.isEmpty());
        for (const char* kept : { "/d/f.txt", "/d/D", "/top.txt" })
            QVERIFY2(QFileInfo::exists(m_root + QLatin1String(kept)), kept);
        QVERIFY(QFileInfo::exists(m_tmp.path() + "/outside/f.txt"));
        QVERIFY(!QFileInfo::exists(m_tmp.path() + "/outside/g.txt"));
        QVERIFY(!QFileInfo::exists(m_root + "/g.txt") && !QFileInfo::exists(m_root + "/d/g.txt"));
    }
};

QTEST_GUILESS_MAIN(TestLocalPaths)
#include "test_local_paths.moc"
