// A known folder the service moved into another folder: the disk moves
// first, and only a move that succeeded (or nothing on disk to move) is
// followed by the records: its stored paths (and those below it), its
// parent, and a parked name when its own name was taken in the new parent.
// A failed or impossible move leaves disk and records as they were.
// A folder of the service made here: under its own name, or a free
// temporary one when the name is taken; recorded only once it stands on
// disk, and taken back (while empty) when its records cannot be written.

#include "store/SqlRunner.h"
#include "store/SqlStore.h"
#include "store/SqlTransaction.h"
#include "sync/common/FolderDiskPlaces.h"
#include "sync/common/StoCFolderMake.h"
#include "sync/common/StoCFolderMove.h"
#include "sync/common/StoCFolderRecords.h"
#include "sync/group/GroupSyncStore.h"

#include "fixtures/SyncStoreFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString kUser = QStringLiteral("1001");
const int kGroup = 77;

// Paths below a plain root; a move can be made to fail, a place unusable.
class FakeDiskPlaces : public FolderDiskPlaces
{
public:
    QString root;
    bool failMove = false;
    QString unusableName; // ItemPath gives nothing for this name
    bool failMake = false;
    bool failRecordsAfterMake = false; // the next statement after the folder is made fails
    int moves = 0;
    int made = 0;

    QString FolderPath(const QString&, const QString& rel) const override { return root + rel; }
    bool FolderOnDisk(const QString& path) const override { return QFileInfo(path).isDir(); }
    QString ItemPath(const QString&, const QString& parentRel, const QString& name) const override
    {
        if (name == unusableName)
            return QString();
        return QDir::cleanPath(root + parentRel + QLatin1Char('/') + name);
    }
    bool NameTakenOnDisk(const QString& parentId, const QString& parentRel, const QString& name) const override
    {
        return QFileInfo::exists(ItemPath(parentId, parentRel, name));
    }
    bool FreeParkingSuffix(const QString&, const QString&, const QString&, const QString&,
                           QString& suffix) const override
    {
        suffix = QStringLiteral("temp_123456");
        return true;
    }
    void EnsureFolder(const QString&, const QString& parentRel) override { QDir().mkpath(root + parentRel); }
    bool MoveFolder(const QString& source, const QString& target) override
    {
        ++moves;
        return !failMove && QDir().rename(source, target);
    }
    bool FreeTempName(const QString&, const QString& name, QString& tempName) const override
    {
        tempName = name + QStringLiteral("temp_000000001");
        return true;
    }
    bool MakeFolder(const QString&, const QString&, const QString&, const QString& target) override
    {
        if (failMake || !QDir().mkpath(target))
            return false;
        if (failRecordsAfterMake)
            SqlRunner::failStatementAfter(0);
        return true;
    }
    void UnmakeFolder(const QString&, const QString&, const QString&, const QString& target) override
    {
        QDir().rmdir(target);
    }
    void FolderMade(const QString&) override { ++made; }
};

struct Case
{
    bool onDisk = true;         // the folder stands at its old place
    bool nameTakenThere = false; // something holds its name in the new parent
    bool failMove = false;
    bool unusable = false;      // the new place resolves to nothing
    bool ok = true;
    QString nameAfter = QStringLiteral("M"); // its name in the new parent
};

} // namespace
Q_DECLARE_METATYPE(Case)

class TestStoCFolderMove : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    std::unique_ptr<GroupSyncStore> m_store;
    FakeDiskPlaces m_places;

    const SqlRunner& run() const { return m_store->Runner(); }
    QString text(const QString& sql, const QVariantList& binds) const
    {
        QStringList out;
        if (!run().QueryTextColumn(sql, out, binds) || out.isEmpty())
            return QString();
        return out.first();
    }
    void openStore(const QString& root)
    {
        SqlRunner::failStatementAfter(-1);
        const QString file = m_tmp.filePath(QStringLiteral("move.db"));
        m_store.reset();
        QFile::remove(file);
        QDir(root).removeRecursively();
        m_store = std::make_unique<GroupSyncStore>(SqlStore::qtSqlite(file, QStringLiteral("move")));
        m_store->SetOwnIdentity(kUser, kGroup);
        m_store->SetSyncRoot(root);
        QVERIFY(m_store->Open());
        m_places = FakeDiskPlaces();
        m_places.root = root;
    }
    QString storedPath(const QString& id) const
    {
        return text(QStringLiteral("SELECT path FROM TSync_Folder_IdPath_Map WHERE folder_id = ?"), { id });
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
            QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    }

    void moves_data()
    {
        QTest::addColumn<Case>("c");
        QTest::newRow("moved on disk, records follow") << Case{};
        QTest::newRow("not on disk: records only") << Case{ false, false, false, false, true, QStringLiteral("M") };
        QTest::newRow("name taken there: parked")
            << Case{ true, true, false, false, true, QStringLiteral("Mtemp_123456") };
        QTest::newRow("move fails: nothing follows") << Case{ true, false, true, false, false, QStringLiteral("M") };
        QTest::newRow("place unusable: nothing moves") << Case{ true, false, false, true, false, QStringLiteral("M") };
    }

    void moves()
    {
        QFETCH(Case, c);
        const QString root = m_tmp.filePath(QStringLiteral("group"));
        openStore(root);
        m_places.failMove = c.failMove;
        m_places.unusableName = c.unusable ? QStringLiteral("M") : QString();

        // A and B in the root; M (with a child C) in A, moving to B.
        using SyncStoreFixture::folderRow;
        QVERIFY(m_store->folders().Replace_TSyncFolders(folderRow("10", "A", "0"), kUser, kGroup));
        QVERIFY(m_store->folders().Replace_TSyncFolders(folderRow("20", "B", "0"), kUser, kGroup));
        QVERIFY(m_store->folders().Replace_TSyncFolders(folderRow("30", "M", "10"), kUser, kGroup));
        QVERIFY(m_store->folders().Replace_TSyncFolders(folderRow("40", "C", "30"), kUser, kGroup));
        const QList<QPair<QString, QString>> paths{ { "10", ":/A" }, { "20", ":/B" }, { "30", ":/A/M" },
                                                    { "40", ":/A/M/C" } };
        for (const auto& p : paths)
            QVERIFY(m_store->folderMap().Replace_TSync_Folder_IdPath_Map(p.first, p.second, kUser, kGroup));
        QVERIFY(QDir().mkpath(root + "/B"));
        if (c.onDisk) {
            QVERIFY(QDir().mkpath(root + "/A/M/C"));
            QFile keep(root + "/A/M/C/keep.txt");
            QVERIFY(keep.open(QIODevice::WriteOnly));
            keep.write("x");
        }
        if (c.nameTakenThere) {
            QFile other(root + "/B/M");
            QVERIFY(other.open(QIODevice::WriteOnly));
        }

        StoC_FolderJoinRow r;
        r.f_id = "30";
        r.name = "M";
        r.pid = "20";
        r.status = 1;
        r.c_name = r.s_name = "M";
        r.c_pid = r.s_pid = "10";
        r.c_status = r.s_status = 1;
        StoCFolderMove move(m_store->folders(), m_store->folderMap(), m_store->staging(), m_places);
        bool ok = false;
        {
            SqlTransaction tx(run());
            QVERIFY(tx.isActive());
            ok = move.MoveIntoParent(r, "/B", "/A/M", kUser, kGroup);
            QVERIFY(tx.commitIfAllSucceeded());
        }
        QCOMPARE(ok, c.ok);
        QCOMPARE(m_places.moves, c.onDisk && !c.unusable ? 1 : 0);

        const QString placed = "/B/" + c.nameAfter;
        if (!c.ok) {
            // Nothing moved: disk and records as they were.
            QCOMPARE(QFileInfo::exists(root + "/A/M/C/keep.txt"), c.onDisk);
            QCOMPARE(storedPath("30"), QStringLiteral(":/A/M"));
            QCOMPARE(storedPath("40"), QStringLiteral(":/A/M/C"));
            QCOMPARE(text("SELECT c_pid FROM TSyncFolders WHERE folder_id = '30'", {}), QStringLiteral("10"));
            QCOMPARE(r.c_pid, QStringLiteral("10"));
            return;
        }
        QCOMPARE(QFileInfo::exists(root + placed + "/C/keep.txt"), c.onDisk);
        QVERIFY(!QFileInfo::exists(root + "/A/M"));
        QCOMPARE(storedPath("30"), ":" + placed);
        QCOMPARE(storedPath("40"), ":" + placed + "/C");
        QCOMPARE(text("SELECT c_pid || ',' || s_pid || ',' || c_name FROM TSyncFolders WHERE folder_id = '30'", {}),
                 "20,20," + c.nameAfter);
        QCOMPARE(r.c_pid, QStringLiteral("20"));
        // A parked name is staged for the parked-name pass, under its service name.
        const QString parked =
            text("SELECT c_name || ',' || temp_name FROM TSync_Temp_FolderName_StoC WHERE folder_id = '30'", {});
        QCOMPARE(parked, c.nameAfter == "M" ? QString() : "M," + c.nameAfter);
        if (c.nameTakenThere)
            QVERIFY(QFileInfo(root + "/B/M").isFile()); // the occupant is untouched
    }

    void makes_data()
    {
        QTest::addColumn<bool>("nameTaken");
        QTest::addColumn<bool>("failMake");
        QTest::addColumn<bool>("failRecords");
        QTest::addColumn<QString>("madeAs"); // empty: nothing made nor recorded
        QTest::newRow("own name") << false << false << false << QStringLiteral("N");
        QTest::newRow("name taken: temporary name") << true << false << false << QStringLiteral("Ntemp_000000001");
        QTest::newRow("not made: nothing recorded") << false << true << false << QString();
        QTest::newRow("records fail: taken back") << false << false << true << QString();
    }

    void makes()
    {
        QFETCH(bool, nameTaken);
        QFETCH(bool, failMake);
        QFETCH(bool, failRecords);
        QFETCH(QString, madeAs);
        const QString root = m_tmp.filePath(QStringLiteral("group"));
        openStore(root);
        m_places.failMake = failMake;
        m_places.failRecordsAfterMake = failRecords;
        QVERIFY(m_store->folders().Replace_TSyncFolders(SyncStoreFixture::folderRow("10", "A", "0"), kUser, kGroup));
        QVERIFY(m_store->folderMap().Replace_TSync_Folder_IdPath_Map("10", ":/A", kUser, kGroup));
        QVERIFY(QDir().mkpath(root + "/A"));
        if (nameTaken) {
            QFile other(root + "/A/N");
            QVERIFY(other.open(QIODevice::WriteOnly));
        }

        StoCFolderRecords records(run(), m_store->folders(), m_store->folderMap(), m_store->staging(),
                                  m_store->states());
        StoCFolderMake make(m_store->folders(), records, m_places);
        const bool ok = make.MakeAndRecord("50", "N", "10", "/A", kUser, kGroup);
        SqlRunner::failStatementAfter(-1);
        QCOMPARE(ok, !madeAs.isEmpty());
        QCOMPARE(m_places.made, ok ? 1 : 0);
        if (nameTaken)
            QVERIFY(QFileInfo(root + "/A/N").isFile()); // the occupant is untouched
        if (!ok) {
            QVERIFY(!QFileInfo::exists(root + "/A/N"));
            QCOMPARE(text("SELECT count(*) FROM TSyncFolders WHERE folder_id = '50'", {}), QStringLiteral("0"));
            QCOMPARE(storedPath("50"), QString());
            return;
        }
        QVERIFY(QFileInfo(root + "/A/" + madeAs).isDir());
        QCOMPARE(storedPath("50"), ":/A/" + madeAs);
        QCOMPARE(text("SELECT c_name || ',' || s_name FROM TSyncFolders WHERE folder_id = '50'", {}),
                 madeAs + ",N");
        const QString parked =
            text("SELECT c_name || ',' || temp_name FROM TSync_Temp_FolderName_StoC WHERE folder_id = '50'", {});
        QCOMPARE(parked, madeAs == "N" ? QString() : "N," + madeAs);
    }
};

QTEST_GUILESS_MAIN(TestStoCFolderMove)
#include "test_stoc_folder_move.moc"
