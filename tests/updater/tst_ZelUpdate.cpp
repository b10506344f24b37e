/*
 * Runs the whole update worker against the fixture's local service and checks what it leaves in
 * the program folder. A test publishes a package with fx.serve(), lets UpdaterFixture::run() carry
 * the update to a result code, then compares files, snapshots and request counts. Faults are set
 * on the service, in the package, in the folder or in the options before the run, and a failed run
 * has to leave the snapshot as it was. requestAndSingleCheck() drives a ZelUpdate itself to see
 * how it takes repeated starts.
 */
#include "tst_ZelUpdate.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "DevPackageFolder.h"
#include "ProgramFileSwap.h"
#include "UpdateResult.h"

namespace {

QString encodePackage(const QByteArray& json)
{
    QByteArray t = json;
    for (int i = 0; i < 3; ++i)
        t = t.toBase64();
    return QString::fromLatin1(t);
}

// Puts the package text into the reply unaltered, so it can be malformed, and can leave out
// status_code. client_package is a text here; the array of the same name sits inside it once
// decoded.
QByteArray replyWith(const QString& packageText, bool withStatus = true)
{
    QJsonObject entity;
    entity.insert(QStringLiteral("current_version"), QStringLiteral("windows_sync1.0.2"));
    entity.insert(QStringLiteral("is_upgrade"), false);
    entity.insert(QStringLiteral("client_package"), packageText);
    entity.insert(QStringLiteral("update_package"), QString());
    QJsonObject root;
    if (withStatus)
        root.insert(QStringLiteral("status_code"), 200);
    root.insert(QStringLiteral("message"), QStringLiteral("ok"));
    root.insert(QStringLiteral("entity"), entity);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

} // namespace

void TestZelUpdate::initTestCase()
{
    ZelConfig::setOverride(QStringLiteral("oldversion_timeout_ms"), QStringLiteral("500"));
    QVERIFY(fx.tmp.isValid());
    QVERIFY2(fx.start(), qPrintable(fx.svc.errorString()));
}

void TestZelUpdate::init()
{
    // Stalled replies are let go before the reset, so a request held in the previous row does not
    // reach into the next one.
    fx.svc.faults().releaseStalls();
    fx.reset();
}

void TestZelUpdate::cleanupTestCase()
{
    fx.svc.faults().releaseStalls();
    ZelConfig::clearOverrides();
}

// Mixes the cases of one update: changed files, an unchanged one, a folder, a new file in it and
// the updater itself. Three downloads follow: the client, the core library and libextra.so.
void TestZelUpdate::goodUpdateReplacesEveryFile()
{
    fx.serve({fx.entry(QStringLiteral("/ZelSync"), UpdaterFixture::script("new")),
              fx.entry(QStringLiteral("\\lib\\libQt5Core.so.5"), "core new"),
              fx.entry(QStringLiteral("/platforms/libqxcb.so"), "xcb old"),  // unchanged
              UpdaterFixture::folderEntry(QStringLiteral("/plugins")),
              fx.entry(QStringLiteral("/plugins/libextra.so"), "extra"),
              fx.entry(QStringLiteral("/ZelUpdate"), "never")});
    QCOMPARE(UpdaterFixture::run(fx.options()), int(UR_Replaced));

    QCOMPARE(fx.runClient(), QByteArray("new"));
    QCOMPARE(fx.read(QStringLiteral("/lib/libQt5Core.so.5")), QByteArray("core new"));
    QCOMPARE(fx.read(QStringLiteral("/platforms/libqxcb.so")), QByteArray("xcb old"));
    QCOMPARE(fx.read(QStringLiteral("/plugins/libextra.so")), QByteArray("extra"));
    QVERIFY(!QFileInfo::exists(fx.programFolder + QStringLiteral("/ZelUpdate")));
    // Only the differing files were fetched; no staging or backup is left.
    QCOMPARE(fx.svc.faults().count(QStringLiteral("client/download")), 3);
    QVERIFY(!QFileInfo::exists(fx.scratchFolder));
    // The names in the whole program folder are searched, because a left-over could lie beside a
    // target in a subfolder.
    const QStringList names = fx.snapshot().keys();
    for (const QString& name : names)
        QVERIFY2(!name.contains(QLatin1String(".zelupdate-")), qPrintable(name));
}

// Both targets are called lib.so, so downloads kept under the bare file name would overwrite each
// other. The second is served as b-lib.so, which shows that the target comes from the entry's path
// and not from its address.
void TestZelUpdate::sameNameInTwoFolders()
{
    fx.write(QStringLiteral("/a/lib.so"), "a old");
    fx.write(QStringLiteral("/b/lib.so"), "b old");
    QList<DevPackageFile> package{fx.entry(QStringLiteral("/a/lib.so"), "a new")};
    DevProgramFiles::put(QStringLiteral("b-lib.so"), "b new");
    package.append(DevProgramFiles::entry(fx.svc.baseUrl(), QStringLiteral("b-lib.so"), QStringLiteral("/b/lib.so")));
    fx.serve(package);
    QCOMPARE(UpdaterFixture::run(fx.options()), int(UR_Replaced));
    QCOMPARE(fx.read(QStringLiteral("/a/lib.so")), QByteArray("a new"));
    QCOMPARE(fx.read(QStringLiteral("/b/lib.so")), QByteArray("b new"));
}

// Faults in fetching a file give UR_DownloadFailed, those in putting it in place give
// UR_MoveFailed.
void TestZelUpdate::failedUpdateLeavesProgramUntouched_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("result");
    QTest::newRow("wrong digest") << "digest" << int(UR_DownloadFailed);
    QTest::newRow("wrong size") << "size" << int(UR_DownloadFailed);
    QTest::newRow("download cut midway") << "cut" << int(UR_DownloadFailed);
    QTest::newRow("download not found") << "missing" << int(UR_DownloadFailed);
    QTest::newRow("download stalls") << "stall" << int(UR_DownloadFailed);
    QTest::newRow("not a web address") << "file-url" << int(UR_DownloadFailed);
    QTest::newRow("target is a folder") << "folder-target" << int(UR_MoveFailed);
    QTest::newRow("replace fails midway") << "replace" << int(UR_MoveFailed);
}

void TestZelUpdate::failedUpdateLeavesProgramUntouched()
{
    QFETCH(QString, fault);
    QFETCH(int, result);
    // Files in key order: the client first, then the library, then a new file.
    DevPackageFile client = fx.entry(QStringLiteral("/ZelSync"), UpdaterFixture::script("new"));
    // Upper case sorts before lower case, Z (90) before l (108) before z (122), so the library
    // comes second and its faults strike with the client ahead of it.
    DevPackageFile core = fx.entry(QStringLiteral("/lib/libQt5Core.so.5"), "core new");
    DevPackageFile added = fx.entry(QStringLiteral("/zz/added.so"), "added");
    // Makes /zz exist beforehand, with a file that must survive the failed update.
    fx.write(QStringLiteral("/zz/other.so"), "other");
    UpdaterOptions options = fx.options();
    // Each keyword spoils one thing and leaves the rest valid. The size fault, for one, adds 1 to
    // the size of "core new", so 9 bytes are announced and 8 arrive.
    if (fault == QLatin1String("digest"))
        core.md5 = UpdaterFixture::digest("something else");
    else if (fault == QLatin1String("size"))
        core.size += 1;
    else if (fault == QLatin1String("cut"))
        fx.svc.faults().cutBody(QStringLiteral("/download/client/lib/libQt5Core.so.5"), 3);
    else if (fault == QLatin1String("missing"))
        core.downloadUrl = fx.svc.baseUrl() + QStringLiteral("/download/client/nothing-here");
    else if (fault == QLatin1String("stall"))
        fx.svc.faults().stall(QStringLiteral("/download/client/lib/libQt5Core.so.5"), -1);
    else if (fault == QLatin1String("file-url"))
        core.downloadUrl = QStringLiteral("file://") + fx.programFolder + QStringLiteral("/ZelSync");
    else if (fault == QLatin1String("folder-target"))
        fx.write(QStringLiteral("/zz/added.so/inside"), "a folder where the file goes");
    else if (fault == QLatin1String("replace"))
        options.m_replaceFile = [](const QString& from, const QString& to) {
            // Refuses the last file after the client and the library were really renamed, so both
            // have to be put back.
            return to.endsWith(QLatin1String("/zz/added.so")) ? false : ProgramFileSwap::renameOver(from, to);
        };
    fx.serve({client, core, added});
    // Taken after the fault is set up, because the folder case itself adds a file to the program
    // folder.
    const QMap<QString, QString> before = fx.snapshot();

    QCOMPARE(UpdaterFixture::run(options), result);
    fx.svc.faults().releaseStalls();
    QTest::qWait(50);  // a queued download that was dropped stays dropped
    QCOMPARE(fx.snapshot(), before);
    QCOMPARE(fx.runClient(), QByteArray("old"));
}

void TestZelUpdate::failedCheck_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("not JSON") << "not-json";
    QTest::newRow("no status_code") << "no-status";
    QTest::newRow("status 500") << "500";
    QTest::newRow("version no longer supported") << "4042";
    QTest::newRow("package not three times Base64") << "bad-package";
    QTest::newRow("package without client_package array") << "no-array";
    QTest::newRow("reply stalls") << "stall";
    QTest::newRow("service unreachable") << "unreachable";
}

void TestZelUpdate::failedCheck()
{
    QFETCH(QString, fault);
    fx.serve({fx.entry(QStringLiteral("/ZelSync"), UpdaterFixture::script("new"))});
    UpdaterOptions options = fx.options();
    const QString info = QStringLiteral("client/info");
    // An empty array would give UR_UpToDate, so in the row without status_code the missing field
    // is what must turn the result into a failure.
    const QString good = encodePackage("{\"client_package\":[]}");
    // The two forced packages break different layers: one is encoded once instead of three times,
    // the other is encoded correctly but has the key client_packages.
    if (fault == QLatin1String("not-json"))
        fx.svc.faults().forceRaw(info, "<html>gateway</html>");
    else if (fault == QLatin1String("no-status"))
        fx.svc.faults().forceRaw(info, replyWith(good, false));
    else if (fault == QLatin1String("500"))
        fx.svc.faults().forceStatus(info, 500);
    else if (fault == QLatin1String("4042"))
        fx.svc.faults().forceStatus(info, 4042);
    else if (fault == QLatin1String("bad-package"))
        fx.svc.faults().forceRaw(info, replyWith(QString::fromLatin1(QByteArray("{\"client_package\":[]}").toBase64())));
    else if (fault == QLatin1String("no-array"))
        fx.svc.faults().forceRaw(info, replyWith(encodePackage("{\"client_packages\":[]}")));
    else if (fault == QLatin1String("stall")) {
        // The reply is held back, so the worker's own request timeout, cut to 300 ms, has to end
        // the check. init() or cleanupTestCase() releases the reply later.
        fx.svc.faults().stall(info, -1);
        options.m_nRequestTimeoutMs = 300;
    } else if (fault == QLatin1String("unreachable"))
        options.m_strApiBaseUrl = QStringLiteral("http://zel-update.invalid");
    const QMap<QString, QString> before = fx.snapshot();

    // A failed check must stop before fetching: no file changes, no staging folder and no download
    // request.
    QCOMPARE(UpdaterFixture::run(options), int(UR_CheckFailed));
    QCOMPARE(fx.snapshot(), before);
    QVERIFY(!QFileInfo::exists(fx.scratchFolder));
    QCOMPARE(fx.svc.faults().count(QStringLiteral("client/download")), 0);
}

void TestZelUpdate::upToDate()
{
    // Same files, a folder to create, and an empty array: nothing to download.
    fx.serve({fx.entry(QStringLiteral("/ZelSync"), UpdaterFixture::script("old")),
              fx.entry(QStringLiteral("\\platforms\\libqxcb.so"), "xcb old"),
              UpdaterFixture::folderEntry(QStringLiteral("\\translations"))});
    QCOMPARE(UpdaterFixture::run(fx.options()), int(UR_UpToDate));
    // The folder is created although the result is UR_UpToDate, since folders do not count as
    // downloads.
    QVERIFY(QFileInfo(fx.programFolder + QStringLiteral("/translations")).isDir());
    QVERIFY(!QFileInfo::exists(fx.scratchFolder));
    QCOMPARE(fx.svc.faults().count(QStringLiteral("client/download")), 0);

    // An empty array is a valid package, unlike a missing one, which failedCheck() covers.
    fx.serve({});
    QCOMPARE(UpdaterFixture::run(fx.options()), int(UR_UpToDate));
}

// Without the client file the worker stops before its first request, and the client on offer is
// not installed in its place.
void TestZelUpdate::clientMissing()
{
    QVERIFY(QFile::remove(fx.programFolder + QStringLiteral("/ZelSync")));
    fx.serve({fx.entry(QStringLiteral("/ZelSync"), UpdaterFixture::script("new"))});
    QCOMPARE(UpdaterFixture::run(fx.options()), int(UR_ClientMissing));
    QCOMPARE(fx.svc.faults().count(QStringLiteral("client/info")), 0);
    QVERIFY(!QFileInfo::exists(fx.programFolder + QStringLiteral("/ZelSync")));
}

// Runs the same steps for the normal and the test service; the counts show that the chosen one got
// the request and the other none.
void TestZelUpdate::requestAndSingleCheck()
{
    fx.serve({});
    for (bool test : {false, true}) {
        // Without this the second pass would still count the client/info request of the first.
        fx.svc.faults().resetCounts();
        UpdaterOptions options = fx.options();
        options.m_bTest = test;
        ZelUpdate worker(options);
        QSignalSpy spy(&worker, &ZelUpdate::sig_ToMainWindow);
        // These calls come before the event loop has run again, so the first check is still open.
        // The 2 starts nothing either: one request is counted for the three calls.
        worker.slot_fromMainWindow(1);
        worker.slot_fromMainWindow(1);  // a second start during the check does nothing
        worker.slot_fromMainWindow(2);
        QVERIFY(spy.wait(10000));
        QCOMPARE(spy.first().first().toInt(), int(UR_UpToDate));
        const QString kind = test ? QStringLiteral("test/client/info") : QStringLiteral("client/info");
        QCOMPARE(fx.svc.faults().count(kind), 1);
        QCOMPARE(fx.svc.faults().count(test ? QStringLiteral("client/info") : QStringLiteral("test/client/info")), 0);
        const DevRequest req = fx.svc.faults().lastRequest(kind);
        // The body has to match byte for byte. Its 81 bytes include two spaces after the brace,
        // two after the comma and one after the last colon.
        QCOMPARE(req.body, QByteArray("{  \"client_terminal_type\":\"windows_sync\",  \"client_version\": \"windows_sync1.0.0\"}"));
        QCOMPARE(req.body.size(), 81);
        QCOMPARE(req.header("Content-Type"), QByteArray("application/json"));
        QVERIFY(req.header("X-auth-token").isEmpty());
        // After a result the worker takes the next start.
        worker.slot_fromMainWindow(1);
        // The spy still holds the first result, so a second one brings the count to 2.
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 10000);
    }
}

void TestZelUpdate::packageFromFolder()
{
    // The dev service's package made from a folder of files updates the install.
    const QString folder = fx.tmp.path() + QStringLiteral("/served%1").arg(fx.round);
    QDir().mkpath(folder + QStringLiteral("/lib"));
    // This folder gets no file, so the package has to carry it as an entry of its own.
    QDir().mkpath(folder + QStringLiteral("/empty"));
    const QList<QPair<QString, QByteArray>> files{{QStringLiteral("/ZelSync"), UpdaterFixture::script("served")},
                                                  {QStringLiteral("/lib/libstdc++.so.6"), "stdc++"}};
    // out closes at the end of each pass, so the content is written before load() reads the
    // folder.
    for (const auto& f : files) {
        QFile out(folder + f.first);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(f.second);
    }
    QList<DevPackageFile> package;
    QString error;
    QVERIFY2(DevPackageFolder::load(folder, fx.svc.baseUrl(), &package, &error), qPrintable(error));
    QCOMPARE(package.size(), 4);  // two folders, then two files
    QCOMPARE(package.first().path, QStringLiteral("/empty"));
    QCOMPARE(package.first().size, 0);
    fx.serve(package);
    QCOMPARE(UpdaterFixture::run(fx.options()), int(UR_Replaced));
    QCOMPARE(fx.runClient(), QByteArray("served"));
    QCOMPARE(fx.read(QStringLiteral("/lib/libstdc++.so.6")), QByteArray("stdc++"));
    // No file could have brought this folder along, so it must come from its folder entry.
    QVERIFY(QFileInfo(fx.programFolder + QStringLiteral("/empty")).isDir());
}
