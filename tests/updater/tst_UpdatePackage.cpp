/*
 * Checks how a published package becomes a list of files to fetch, and how fetched files replace
 * the program's own. The comparison rows build a small program folder, pass one service entry
 * through serviceList() and downloadList(), and test the result against an outcome word. The swap
 * tests make a replace fail and expect the old files back. Nothing is downloaded: the addresses in
 * the entries are plain data. m_round numbers the folders, so a row does not see files left by
 * another.
 */
#include "tst_UpdatePackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include "ProgramFileSwap.h"
#include "UpdatePackage.h"
#include "UpdaterOptions.h"
#include "core/ZelFileUtil.h"

namespace {

// Makes the parent folders first, since opening a QFile does not create them. The file is closed,
// and so flushed, when f goes out of scope.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The marker text keeps a missing file from comparing equal to an empty one.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QString digestOf(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Applies Base64 three times, which UpdatePackage::decode() undoes. With padding, "hello" grows
// from 5 bytes to 8, 12 and then 16.
QString encodePackage(const QByteArray& json)
{
    QByteArray t = json;
    for (int i = 0; i < 3; ++i)
        t = t.toBase64();
    return QString::fromLatin1(t);
}

QJsonObject packageOf(const QJsonArray& entries)
{
    QJsonObject o;
    o.insert(QStringLiteral("client_package"), entries);
    return o;
}

// The size goes in as a double, which holds whole numbers up to 2^53 exactly; a negative one
// passes through unchanged for the row that needs it.
QJsonObject entryOf(const QString& path, const QString& md5, qint64 size, const QString& url = QString())
{
    QJsonObject e;
    e.insert(QStringLiteral("file_path"), path);
    e.insert(QStringLiteral("file_md5"), md5);
    e.insert(QStringLiteral("file_download"), url.isEmpty() ? QStringLiteral("http://127.0.0.1:9/x") : url);
    e.insert(QStringLiteral("file_size"), double(size));
    return e;
}

} // namespace

// Rows for comparison(). The installed files hold "xcb old" (7 bytes), "core old" (8) and "extra"
// (5), which is where the sizes beside the local digests come from.
void TestUpdatePackage::comparison_data()
{
    QTest::addColumn<QString>("filePath");
    QTest::addColumn<QString>("md5");  // "local": the local file's digest, "LOCAL": it in upper case
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("outcome");  // skip, download, folder, ignored, filtered, refused
    QTest::addColumn<QString>("localRel"); // where the entry lands (for skip/download/folder)

    const QString xcb = QStringLiteral("/platforms/libqxcb.so");
    const QString core = QStringLiteral("/lib/libQt5Core.so.5");
    QTest::newRow("same digest") << xcb << "local" << 7LL << "skip" << xcb;
    QTest::newRow("backslashes") << "\\platforms\\libqxcb.so" << "local" << 7LL << "skip" << xcb;
    QTest::newRow("mixed and doubled separators") << "\\platforms//libqxcb.so" << "local" << 7LL << "skip" << xcb;
    QTest::newRow("dot component") << "/./platforms/libqxcb.so" << "local" << 7LL << "skip" << xcb;
    QTest::newRow("other digest") << xcb << digestOf("new") << 3LL << "download" << xcb;
    // Digests and paths are both compared with case, so this row and the next one lead to a
    // download although the library is installed.
    QTest::newRow("upper-case digest") << core << "LOCAL" << 8LL << "download" << core;
    QTest::newRow("path in lower case") << "/lib/libqt5core.so.5" << "local" << 8LL << "download"
                                        << "/lib/libqt5core.so.5";
    // extra.txt is not among the known files, so localList() leaves it out and it is fetched even
    // though its digest matches.
    QTest::newRow("unknown file, even when present") << "/extra.txt" << "local" << 5LL << "download" << "/extra.txt";
    QTest::newRow("folder entry") << "/plugins/styles" << "" << 0LL << "folder" << "/plugins/styles";
    QTest::newRow("negative size") << "/neg.so" << digestOf("x") << -1LL << "ignored" << "/neg.so";
    // Filtered entries have an acceptable path but are dropped from the service list. The end of
    // the path decides, not a whole name: /OldZelUpdate ends in ZelUpdate and /logs/myqlog.txt in
    // qlog.txt, so both go.
    QTest::newRow("the updater") << "/ZelUpdate" << digestOf("x") << 1LL << "filtered" << "";
    QTest::newRow("the updater in a folder") << "\\bin\\ZelUpdate" << digestOf("x") << 1LL << "filtered" << "";
    QTest::newRow("tail of a longer name") << "/OldZelUpdate" << digestOf("x") << 1LL << "filtered" << "";
    QTest::newRow("the log") << "/qlog.txt" << digestOf("x") << 1LL << "filtered" << "";
    QTest::newRow("a log in a folder") << "/logs/myqlog.txt" << digestOf("x") << 1LL << "filtered" << "";
    // Refused entries fail in localPath(). A .. component is enough, even where the result stays
    // inside: /lib/../ZelSync would come out as /ZelSync and is refused all the same.
    QTest::newRow("parent") << "/../evil.so" << digestOf("x") << 1LL << "refused" << "";
    QTest::newRow("parent, backslashes") << "\\..\\evil.so" << digestOf("x") << 1LL << "refused" << "";
    QTest::newRow("parent inside") << "/lib/../../evil.so" << digestOf("x") << 1LL << "refused" << "";
    QTest::newRow("parent that stays inside") << "/lib/../ZelSync" << digestOf("x") << 1LL << "refused" << "";
    // A drive letter is refused at the start and after a separator, and so is a doubled backslash
    // with a host name. A doubled separator further in is merged instead, as the third row shows.
    QTest::newRow("drive") << "C:\\evil.so" << digestOf("x") << 1LL << "refused" << "";
    QTest::newRow("drive after separator") << "/C:/evil.so" << digestOf("x") << 1LL << "refused" << "";
    QTest::newRow("host") << "\\\\host\\share\\evil.so" << digestOf("x") << 1LL << "refused" << "";
    // An empty path and a lone separator would mean the program folder itself, and a NUL would end
    // the name early in C file calls.
    QTest::newRow("empty") << "" << digestOf("x") << 1LL << "refused" << "";
    QTest::newRow("the folder itself") << "/" << digestOf("x") << 1LL << "refused" << "";
    QTest::newRow("NUL") << QStringLiteral("/a") + QChar(0) + QStringLiteral("b") << digestOf("x") << 1LL << "refused" << "";
}

void TestUpdatePackage::comparison()
{
    QFETCH(QString, filePath);
    QFETCH(QString, md5);
    QFETCH(qint64, size);
    QFETCH(QString, outcome);
    QFETCH(QString, localRel);

    const QString program = m_tmp.path() + QStringLiteral("/cmp%1").arg(++m_round);
    writeFile(program + QStringLiteral("/ZelSync"), "client");
    writeFile(program + QStringLiteral("/lib/libQt5Core.so.5"), "core old");
    writeFile(program + QStringLiteral("/platforms/libqxcb.so"), "xcb old");
    writeFile(program + QStringLiteral("/extra.txt"), "extra");
    const UpdateFileMap local = UpdatePackage::localList(program, UpdaterOptions::defaultKnownFiles());
    QCOMPARE(local.size(), 3);
    QCOMPARE(local.value(program + QStringLiteral("/platforms/libqxcb.so")).m_strMd5, digestOf("xcb old"));

    const QString target = program + localRel;
    // Resolved here because the files did not exist when the rows were built. The lower-case path
    // has no file on a case-sensitive file system, so the digest of extra.txt fills in.
    if (md5 == QLatin1String("local"))
        md5 = UpdatePackage::fileDigest(QFileInfo::exists(target) ? target : program + QStringLiteral("/extra.txt"));
    else if (md5 == QLatin1String("LOCAL"))
        md5 = UpdatePackage::fileDigest(target).toUpper();

    UpdateFileMap service;
    // Succeeds even when the entry is dropped: a refused or filtered entry shows as an empty map,
    // not as a failure.
    QVERIFY(UpdatePackage::serviceList(packageOf({entryOf(filePath, md5, size)}), program, &service));
    const UpdateFileMap download = UpdatePackage::downloadList(service, local);

    QString fullPath;
    // Asked separately because an empty service list cannot tell a refused entry from a filtered
    // one.
    const bool inside = UpdatePackage::localPath(filePath, program, &fullPath);
    if (outcome == QLatin1String("refused")) {
        QVERIFY(!inside);
        QVERIFY(service.isEmpty());
        return;
    }
    QVERIFY(inside);
    // The slash matters: without it the sibling folder cmp12 would pass as lying inside cmp1.
    QVERIFY(fullPath.startsWith(program + QLatin1Char('/')));
    if (outcome == QLatin1String("filtered")) {
        QVERIFY(service.isEmpty());
        return;
    }
    QCOMPARE(fullPath, target);
    QVERIFY(service.contains(target));
    const int kind = service.value(target).m_nKind;
    QCOMPARE(download.contains(target), outcome == QLatin1String("download"));
    QCOMPARE(download.size(), outcome == QLatin1String("download") ? 1 : 0);
    if (outcome == QLatin1String("folder"))
        QCOMPARE(kind, int(UpdateFileEntry::Folder));
    else if (outcome == QLatin1String("ignored"))
        QCOMPARE(kind, int(UpdateFileEntry::Invalid));
    else
        QCOMPARE(kind, int(UpdateFileEntry::File));
}

// Both spellings give the same local path, which is the key of the map, so the second entry
// overwrites the first.
void TestUpdatePackage::laterEntryReplacesEarlier()
{
    const QString program = m_tmp.path() + QStringLiteral("/later");
    UpdateFileMap service;
    QVERIFY(UpdatePackage::serviceList(
        packageOf({entryOf(QStringLiteral("/a.so"), digestOf("1"), 1, QStringLiteral("http://127.0.0.1:9/first")),
                   entryOf(QStringLiteral("\\a.so"), digestOf("2"), 1, QStringLiteral("http://127.0.0.1:9/second"))}),
        program, &service));
    QCOMPARE(service.size(), 1);
    QCOMPARE(service.first().m_strDownload, QStringLiteral("http://127.0.0.1:9/second"));
}

// ok tells whether the text decodes, hasArray whether serviceList() then finds an array under
// client_package. A readable package without that array gives true and false.
void TestUpdatePackage::decode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("hasArray");
    QTest::newRow("three times") << encodePackage("{\"client_package\":[]}") << true << true;
    QTest::newRow("trailing NUL") << encodePackage(QByteArray("{\"client_package\":[]}") + '\0' + "junk") << true << true;
    QTest::newRow("no array") << encodePackage("{\"files\":[]}") << true << false;
    QTest::newRow("array of wrong type") << encodePackage("{\"client_package\":\"x\"}") << true << false;
    QTest::newRow("once only") << QString::fromLatin1(QByteArray("{\"client_package\":[]}").toBase64()) << false << false;
    QTest::newRow("not Base64") << "%%%%" << false << false;
    QTest::newRow("not JSON") << encodePackage("hello") << false << false;
    QTest::newRow("empty") << "" << false << false;
}

void TestUpdatePackage::decode()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(bool, hasArray);
    QJsonObject package;
    QCOMPARE(UpdatePackage::decode(text, &package), ok);
    UpdateFileMap service;
    // The && skips serviceList() when decoding is expected to fail, so hasArray has to be false in
    // those rows.
    QCOMPARE(ok && UpdatePackage::serviceList(package, m_tmp.path(), &service), hasArray);
}

void TestUpdatePackage::swapAllOrNothing_data()
{
    QTest::addColumn<int>("failAt");  // the replace that fails (-1: none)
    QTest::newRow("all replaced") << -1;
    QTest::newRow("first fails") << 0;
    QTest::newRow("second fails") << 1;
    QTest::newRow("last (a new file) fails") << 2;
}

// Swaps two existing files and adds a new one while one replace call is refused. Files already
// replaced must then come back and the new one must be absent, or the program would be a mix of
// two versions.
void TestUpdatePackage::swapAllOrNothing()
{
    QFETCH(int, failAt);
    const QString base = m_tmp.path() + QStringLiteral("/swap%1").arg(++m_round);
    const QString program = base + QStringLiteral("/program");
    const QString staged = base + QStringLiteral("/staged");
    writeFile(program + QStringLiteral("/a"), "a old");
    writeFile(program + QStringLiteral("/sub/b"), "b old");
    // Sets the execute bit, which a newly written file lacks, so a swap that kept the staged
    // file's permissions would be noticed.
    QFile::setPermissions(program + QStringLiteral("/a"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                              | QFileDevice::ExeOwner | QFileDevice::ReadUser
                                                              | QFileDevice::WriteUser | QFileDevice::ExeUser);
    const QFileDevice::Permissions aPermissions = QFile::permissions(program + QStringLiteral("/a"));
    QList<ProgramFileSwap::Item> items;
    const QList<QPair<QString, QByteArray>> files{{QStringLiteral("/a"), "a new"},
                                                  {QStringLiteral("/sub/b"), "b new"},
                                                  {QStringLiteral("/sub/c"), "c new"}};
    for (int i = 0; i < files.size(); ++i) {
        ProgramFileSwap::Item item;
        item.m_strStaged = staged + QStringLiteral("/%1/x").arg(i);
        writeFile(item.m_strStaged, files[i].second);
        item.m_strTarget = program + files[i].first;
        item.m_strMd5 = digestOf(files[i].second);
        item.m_nSize = files[i].second.size();
        items.append(item);
    }
    int calls = 0;
    // calls starts at 0, so -1 matches no call. With failAt 1 the first call renames, the second
    // returns false and later ones work again.
    ProgramFileSwap swap([&calls, failAt](const QString& from, const QString& to) {
        return calls++ == failAt ? false : ProgramFileSwap::renameOver(from, to);
    });
    const bool ok = swap.run(items);
    QCOMPARE(ok, failAt < 0);

    if (ok) {
        QCOMPARE(readFile(program + QStringLiteral("/a")), QByteArray("a new"));
        QCOMPARE(readFile(program + QStringLiteral("/sub/b")), QByteArray("b new"));
        QCOMPARE(readFile(program + QStringLiteral("/sub/c")), QByteArray("c new"));
    } else {
        QCOMPARE(readFile(program + QStringLiteral("/a")), QByteArray("a old"));
        QCOMPARE(readFile(program + QStringLiteral("/sub/b")), QByteArray("b old"));
        QVERIFY(!QFileInfo::exists(program + QStringLiteral("/sub/c")));
        QVERIFY(!swap.errorString().isEmpty());
    }
    // The replaced program file keeps its permissions; nothing hidden is left behind.
    QCOMPARE(QFile::permissions(program + QStringLiteral("/a")), aPermissions);
    // Hidden files are listed so that a left-over with a dotted name would be seen; sub is a
    // folder and does not count under QDir::Files.
    QCOMPARE(QDir(program).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("a")});
    QCOMPARE(QDir(program + QStringLiteral("/sub")).entryList(QDir::Files | QDir::Hidden),
             ok ? QStringList({QStringLiteral("b"), QStringLiteral("c")}) : QStringList{QStringLiteral("b")});
    // c has no old file to take permissions from and was staged without the execute bit, so the
    // swap has to set it.
    if (ok)
        QVERIFY(QFile::permissions(program + QStringLiteral("/sub/c")) & QFileDevice::ExeOwner);
}

void TestUpdatePackage::swapRefusesFolderTarget()
{
    // A folder where a file should go cannot be replaced: nothing changes,
    // including the files before it.
    const QString base = m_tmp.path() + QStringLiteral("/folder%1").arg(++m_round);
    writeFile(base + QStringLiteral("/program/a"), "a old");
    writeFile(base + QStringLiteral("/program/z/inside"), "keep");
    writeFile(base + QStringLiteral("/staged/1/a"), "a new");
    writeFile(base + QStringLiteral("/staged/2/z"), "z new");
    QList<ProgramFileSwap::Item> items;
    // a goes first, so a replaceable file stands ahead of the one that cannot be replaced.
    for (const QString& name : {QStringLiteral("a"), QStringLiteral("z")}) {
        ProgramFileSwap::Item item;
        item.m_strStaged = base + (name == QLatin1String("a") ? QStringLiteral("/staged/1/a") : QStringLiteral("/staged/2/z"));
        item.m_strTarget = base + QStringLiteral("/program/") + name;
        item.m_strMd5 = digestOf(name.toLatin1() + " new");
        // "a new" and "z new" are both 5 bytes. Digest and size are right, which leaves the folder
        // as the reason to fail.
        item.m_nSize = 5;
        items.append(item);
    }
    ProgramFileSwap swap;
    QVERIFY(!swap.run(items));
    QCOMPARE(readFile(base + QStringLiteral("/program/a")), QByteArray("a old"));
    QCOMPARE(readFile(base + QStringLiteral("/program/z/inside")), QByteArray("keep"));
    QCOMPARE(QDir(base + QStringLiteral("/program")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({QStringLiteral("a"), QStringLiteral("z")}));
}
