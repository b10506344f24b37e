// The personal engine's downloads through the harness: the download queue
// (one address request and one download at a time, pause and resume,
// waiting for the network, files the service no longer has, failures kept
// for the bounded retry pass, report 4 once), the recording of finished
// files, and the downloads of a cycle. Download addresses are signed and
// never reach a log with their query.

#include "SyncHarness.h"

#include "DevModel.h"
#include "core/SyncFolder_Info.h"
#include "store/SyncStoreRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRegularExpression>
#include <QtTest>

#include <functional>

namespace {

// Every message of the process while a test runs (any thread).
QMutex g_logMutex;
QStringList g_log;
QtMessageHandler g_previous = nullptr;

void CaptureMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    {
        QMutexLocker lock(&g_logMutex);
        g_log << text;
    }
    if (type != QtDebugMsg && type != QtInfoMsg && g_previous)
        g_previous(type, context, text);
}

QStringList CapturedWith(const QString& needle)
{
    QMutexLocker lock(&g_logMutex);
    return g_log.filter(needle);
}

// A harness with short download timings.
void ShortTimings(SyncHarness& h)
{
    h.settings().set(ZelKeys::DownloadEndDelayMs, 1);
    h.settings().set(ZelKeys::DownloadMoveDelayMs, 1);
    h.settings().set(ZelKeys::SyncNetWaitMs, 50);
    h.settings().set(ZelKeys::CheckNetTimeoutMs, 500);
}

// The database outlives each harness in this process: every test starts
// from empty sync tables, with the service's folders present and selected,
// and the operation version given (default: the service's last, so cycles
// list nothing of the seed).
bool Fresh(SyncHarness& h, qint64 operationVersion = -1)
{
    if (operationVersion < 0)
        operationVersion = h.model().lastSerial(h.group());
    bool ok = true;
    const QString user = h.userNumber();
    const int g = int(h.group());
    h.onEngine([&](MySyncThread& e) {
        PersonalSyncStore& s = e.Store();
        for (const char* table :
             { "TSyncFiles", "TSyncFolders", "SyncGroupsSN", "TSyncfolder_tempStoC", "TSyncfile_tempStoC",
               "TSync_folder_del_temp_StoC", "TSync_Temp_FolderName_StoC", "TSync_Temp_FileName_StoC",
               "TSync_Folder_IdPath_Map", "TPersonalSyncFolderState", "TDownFiles" })
            ok = ok && s.Runner().ExecSql(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table)));
        ok = ok && s.serials().Load_SyncGroupsSN(user, g) && s.serials().Update_SyncGroupsSN_s_sn(user, g, int(operationVersion));
        // The service's folders as a finished first sync leaves them.
        const QMap<QString, DevNode> tree = h.model().tree(h.group());
        for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
            if (!it->folder)
                continue;
            QString rel = it.key();
            if (rel.endsWith(QLatin1Char('/')))
                rel.chop(1);
            const QString id = QString::number(it->number);
            SyncFolder_Info f;
            f.folder_id = id;
            f.c_name = f.s_name = it->name;
            f.c_pid = f.s_pid = QString::number(it->parent);
            f.c_status = f.s_status = 1;
            f.c_sn = -1;
            f.s_level = Path_Level(QLatin1Char('/') + rel);
            ok = ok && h.localMkdir(rel) && s.folders().Replace_TSyncFolders(f, user, g)
                 && s.folderMap().Replace_TSync_Folder_IdPath_Map(id, QStringLiteral(":/") + rel, user, g)
                 && s.states().Replace_TPersonalSyncFolderState(id, 1, 2, user, g)
                 && s.states().Replace_TPersonalSyncFolderState(id, 2, 2, user, g);
        }
        s.serials().SetSn_s_sn(user, g, int(operationVersion));
    });
    return ok;
}

// The queue entry of a service file, as the folder choosers leave it.
CloudFileInfo QueueEntry(SyncHarness& h, const QString& path)
{
    const std::optional<DevNode> n = h.model().nodeByPath(h.group(), path);
    CloudFileInfo f;
    if (!n)
        return f;
    const int dot = n->name.lastIndexOf(QLatin1Char('.'));
    f.m_strType = QStringLiteral("file");
    f.m_strName = dot > 0 ? n->name.left(dot) : n->name;
    f.m_strFileExt = dot > 0 ? n->name.mid(dot + 1) : QString();
    f.m_strNumber = QString::number(n->number);
    f.m_strParentNumber = QString::number(n->parent);
    const QString folder = QFileInfo(path).path();
    f.m_strParentPathNumber = folder == QLatin1String(".") ? QStringLiteral("/") : QLatin1Char('/') + folder;
    f.m_strDiskType = QStringLiteral("cloud");
    f.m_strHash = n->content.digest();
    f.m_nBytes = n->content.size();
    f.m_nVersion = n->version;
    f.m_strUserNum = h.userNumber();
    f.m_nGroupNum = int(h.group());
    return f;
}

// Fills the shared pending map and the queue table with the files (their
// folders are made locally, as the full sync leaves them) and sends 13.
void StartQueue(SyncHarness& h, const QStringList& paths, int syncType = 9, bool makeFolders = true)
{
    PendingDownMap map;
    QList<CloudFileInfo> rows;
    for (const QString& p : paths) {
        const CloudFileInfo f = QueueEntry(h, p);
        map[f.m_strParentNumber].append(f);
        rows << f;
        if (makeFolders)
            h.localMkdir(QFileInfo(p).path());
    }
    h.session().setSyncType(h.userNumber() + QString::number(h.group()), syncType);
    h.onEngine([&](MySyncThread& e) {
        int task = 1;
        for (const CloudFileInfo& f : qAsConst(rows))
            if (!e.Store().Runner().ExecSql(
                QStringLiteral("INSERT INTO TDownFiles (user_number, group_number, downTask_number, type, name, "
                               "number, parent_number, parent_path_number, disk_type, hash, File_Ext, Bytes, Version, "
                               "DownLoad_Begin) VALUES (?, ?, ?, 'file', ?, ?, ?, ?, 'cloud', ?, ?, ?, ?, 10)"),
                { f.m_strUserNum, f.m_nGroupNum, task++, f.m_strName, f.m_strNumber, f.m_strParentNumber,
                  f.m_strParentPathNumber, f.m_strHash, f.m_strFileExt, f.m_nBytes, f.m_nVersion }))
                qWarning("a queued download could not be stored");
    });
    h.shared().downQueue->SetDownFileMap(map);
    h.command(SyncCmd_StartDownloads);
}

int ReportsOf(const SyncHarness& h, int report)
{
    return h.reports().count(report);
}

// Waits for report 4, then a little longer to see that no second one follows.
bool DownloadsDoneOnce(SyncHarness& h, int timeoutMs = 15000)
{
    if (!SyncHarness::waitFor([&] { return ReportsOf(h, SyncRep_DownloadsDone) > 0; }, timeoutMs))
        return false;
    SyncHarness::waitFor([] { return false; }, 300);
    return ReportsOf(h, SyncRep_DownloadsDone) == 1;
}

QStringList QueuedNumbers(const SyncHarness& h)
{
    QStringList out;
    for (const QVariantList& r : h.query(QStringLiteral("select number from TDownFiles order by number")))
        out << r.value(0).toString();
    return out;
}

QString NumberOf(SyncHarness& h, const QString& path)
{
    return QString::number(h.model().numberOf(h.group(), path));
}

QStringList FailedNumbers(SyncHarness& h)
{
    bool nonEmpty = false;
    return h.shared().downQueue->GetFailDownFiles(nonEmpty, h.userNumber(), int(h.group())).keys();
}

// Answers the address requests of the files named with their own code,
// each for its number of requests (-1: for ever); other requests go to the
// route.
struct CodeRule
{
    int code = 500;
    int times = -1;
};
void AnswerCodes(SyncHarness& h, const QMap<QString, CodeRule>& rules)
{
    auto state = std::make_shared<QMap<QString, CodeRule>>(rules);
    auto mutex = std::make_shared<QMutex>();
    h.faults().setHook([state, mutex](const DevRequest& req, DevReply& rep) {
        if (req.path != QLatin1String("/api/v2/download_new"))
            return false;
        const QJsonArray list = QJsonDocument::fromJson(req.body).object().value(QStringLiteral("files_list")).toArray();
        const QString id = list.size() == 1 ? list.at(0).toString() : QString();
        QMutexLocker lock(mutex.get());
        auto rule = state->find(id);
        if (rule == state->end() || rule->times == 0)
            return false;
        if (rule->times > 0)
            --rule->times;
        const QJsonObject info{ { QStringLiteral("code"), rule->code } };
        rep.ok(QJsonObject{ { id, QJsonObject{ { QStringLiteral("download_url"), QString() },
                                               { QStringLiteral("file_info"), info } } } });
        return true;
    });
}

// Cycles until nothing changes, each time waiting for the downloads the
// cycle asked for (a request of a cycle lives until its download ended).
bool SyncedWithDownloads(SyncHarness& h, QString* why)
{
    for (int round = 0; round < 4; ++round) {
        if (!h.runUntilStable(6, why))
            return false;
        int pending = -1;
        const bool idle = SyncHarness::waitFor([&] {
            h.onEngine([&](MySyncThread& e) { pending = e.PendingRequestCount(); });
            return pending == 0;
        });
        if (!idle) {
            *why = QStringLiteral("downloads of the cycle still pending");
            return false;
        }
        if (h.treesMatch())
            return true;
    }
    return h.treesMatch(why);
}

int RecordCount(const SyncHarness& h, const QString& fileId)
{
    return h.query(QStringLiteral("select 1 from TSyncFiles where file_id = ?"), { fileId }).size();
}

} // namespace

class TestSyncDownload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
        g_previous = qInstallMessageHandler(CaptureMessage);
    }
    void cleanupTestCase() { qInstallMessageHandler(g_previous); }
    void init()
    {
        QMutexLocker lock(&g_logMutex);
        g_log.clear();
    }

    // Fifty files come down one at a time (each address request only after
    // the previous file ended); a pause stops the queue at the next request
    // and the resume carries on; each file is fetched and recorded once and
    // report 4 comes once. No address reaches a log with its signature.
    void queueOfManyWithPauseAndResume()
    {
        SyncHarness h;
        ShortTimings(h);
        QStringList seed, paths;
        for (int i = 0; i < 50; ++i) {
            const QString p = QStringLiteral("%1/f%2.txt").arg(i % 2 ? "A" : "B/C").arg(i);
            seed << QStringLiteral("%1:%2").arg(p).arg(10 + i);
            paths << p;
        }
        QVERIFY2(h.start(seed.join(QLatin1Char(','))), qPrintable(h.error()));
        QVERIFY(Fresh(h));
        StartQueue(h, paths);

        QVERIFY(SyncHarness::waitFor([&] { return h.faults().count(QStringLiteral("files/data")) >= 20; }));
        h.command(SyncCmd_PauseDownloads);
        bool stalled = false;
        QVERIFY(SyncHarness::waitFor([&] {
            h.onEngine([&](MySyncThread& e) { stalled = e.Parts().Downloads().IsDownStalled(); });
            return stalled;
        }));
        const int fetched = h.faults().count(QStringLiteral("files/data"));
        QVERIFY(fetched < 50);
        SyncHarness::waitFor([] { return false; }, 200);
        QCOMPARE(h.faults().count(QStringLiteral("files/data")), fetched);
        QCOMPARE(ReportsOf(h, SyncRep_DownloadsDone), 0);

        h.command(SyncCmd_ResumeDownloads);
        QVERIFY(DownloadsDoneOnce(h));
        QString diff;
        QVERIFY2(h.treesMatch(&diff), qPrintable(diff));
        QCOMPARE(h.faults().count(QStringLiteral("files/data")), 50);
        QCOMPARE(h.faults().count(QStringLiteral("download_new")), 50);
        // Strictly one file at a time: address, data, address, data, ...
        QStringList order;
        for (const DevRequest& r : h.faults().requests())
            if (r.kind == QLatin1String("download_new") || r.kind == QLatin1String("files/data"))
                order << r.kind;
        for (int i = 0; i < order.size(); ++i)
            QCOMPARE(order.at(i), QString::fromLatin1(i % 2 ? "files/data" : "download_new"));
        QVERIFY(QueuedNumbers(h).isEmpty());
        const QList<QVariantList> rows = h.query(
            QStringLiteral("select c_name, s_name, c_version, c_file_size, c_md5, s_md5, c_edit_down, c_sn from "
                           "TSyncFiles where file_id = ?"),
            { NumberOf(h, paths.at(7)) });
        QCOMPARE(rows.size(), 1);
        const DevNode n = *h.model().nodeByPath(h.group(), paths.at(7));
        QCOMPARE(rows.at(0), (QVariantList{ n.name, n.name, n.version, n.content.size(), n.content.digest(),
                                            n.content.digest(), 10, -1 }));
        QVERIFY(CapturedWith(QStringLiteral("token=")).isEmpty());
        QVERIFY(!CapturedWith(QStringLiteral("/files/data/")).isEmpty()); // addresses are logged, without query
    }

    // A failed download-list reply is asked again; after the bound the file
    // is left to the retry pass; report 4 follows in both cases.
    void failedAddressRequests_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("arrives");
        QTest::newRow("fails twice, then answers") << 2 << true;
        QTest::newRow("fails every time") << 3 << false;
    }
    void failedAddressRequests()
    {
        QFETCH(int, failures);
        QFETCH(bool, arrives);
        SyncHarness h;
        ShortTimings(h);
        QVERIFY2(h.start(QStringLiteral("A/a.txt:40, A/b.txt:5")), qPrintable(h.error()));
        QVERIFY(Fresh(h));
        h.faults().forceStatus(QStringLiteral("download_new"), 500, failures);
        StartQueue(h, { QStringLiteral("A/a.txt"), QStringLiteral("A/b.txt") });
        QVERIFY(DownloadsDoneOnce(h));
        QCOMPARE(QFileInfo::exists(h.cloudDir() + QStringLiteral("/A/a.txt")), arrives);
        QVERIFY(QFileInfo::exists(h.cloudDir() + QStringLiteral("/A/b.txt")));
        const QString a = NumberOf(h, QStringLiteral("A/a.txt"));
        QCOMPARE(QueuedNumbers(h), arrives ? QStringList() : QStringList{ a });
        QCOMPARE(FailedNumbers(h), arrives ? QStringList() : QStringList{ a });
        QCOMPARE(h.faults().count(QStringLiteral("download_new")), 4);
    }

    // The service goes away while a file comes down: the queue waits for it
    // and, once it is back, asks for the same file again and goes on.
    void queueWaitsForTheNetwork()
    {
        SyncHarness h;
        ShortTimings(h);
        QVERIFY2(h.start(QStringLiteral("A/a.txt:10, A/b.txt:20, A/c.txt:30")), qPrintable(h.error()));
        QVERIFY(Fresh(h));
        h.faults().stall(QStringLiteral("files/data"), -1, 1);
        // The held reply ends without its body when the service stops, as a
        // stopped server's would (the stop releases what it holds).
        h.faults().cutBody(QStringLiteral("files/data"), 0, 1);
        StartQueue(h, { QStringLiteral("A/a.txt"), QStringLiteral("A/b.txt"), QStringLiteral("A/c.txt") });
        QVERIFY(SyncHarness::waitFor([&] { return h.faults().count(QStringLiteral("files/data")) >= 1; }));
        h.service().stop();
        QVERIFY(SyncHarness::waitFor([&] { return h.netState().Get() == 2; }));
        SyncHarness::waitFor([] { return false; }, 300);
        QCOMPARE(ReportsOf(h, SyncRep_DownloadsDone), 0);
        QVERIFY(!QFileInfo::exists(h.cloudDir() + QStringLiteral("/A/a.txt")));
        QVERIFY(!QFileInfo::exists(h.cloudDir() + QStringLiteral("/A/b.txt")));

        QVERIFY2(h.service().restart(), qPrintable(h.service().errorString()));
        QVERIFY(DownloadsDoneOnce(h));
        QCOMPARE(h.netState().Get(), 1);
        QString diff;
        QVERIFY2(h.treesMatch(&diff), qPrintable(diff));
        QVERIFY(QueuedNumbers(h).isEmpty());
        QVERIFY(FailedNumbers(h).isEmpty());
    }

    // With the service's digest already on disk (a first sync compares),
    // the file is recorded and leaves the queue without a transfer.
    void presentFileRecordedWithoutTransfer()
    {
        SyncHarness h;
        ShortTimings(h);
        QVERIFY2(h.start(QStringLiteral("A/same.txt=hello there")), qPrintable(h.error()));
        QVERIFY(Fresh(h));
        QVERIFY(h.localWrite(QStringLiteral("A/same.txt"), "hello there"));
        QList<DownloadFileInfo> listed;
        connect(h.engine(), &MySyncThread::sig_ListWidge_AddDownLoadFile, this,
                [&](const DownloadFileInfo& info) { listed << info; });
        StartQueue(h, { QStringLiteral("A/same.txt") }, SyncType_FirstSync);
        QVERIFY(DownloadsDoneOnce(h));
        QCOMPARE(h.faults().count(QStringLiteral("files/data")), 0);
        QVERIFY(QueuedNumbers(h).isEmpty());
        QCOMPARE(RecordCount(h, NumberOf(h, QStringLiteral("A/same.txt"))), 1);
        QVERIFY(listed.isEmpty());
    }

    // A file the service no longer has (410) leaves the queue table and is
    // not kept for the retry pass; the rest of the queue goes on.
    void goneFileLeavesTheQueue()
    {
        SyncHarness h;
        ShortTimings(h);
        QVERIFY2(h.start(QStringLiteral("A/gone.txt:4, A/ok.txt:8")), qPrintable(h.error()));
        QVERIFY(Fresh(h));
        const QString gone = NumberOf(h, QStringLiteral("A/gone.txt"));
        AnswerCodes(h, { { gone, { 410, -1 } } });
        StartQueue(h, { QStringLiteral("A/gone.txt"), QStringLiteral("A/ok.txt") });
        QVERIFY(DownloadsDoneOnce(h));
        QVERIFY(QFileInfo::exists(h.cloudDir() + QStringLiteral("/A/ok.txt")));
        QVERIFY(!QFileInfo::exists(h.cloudDir() + QStringLiteral("/A/gone.txt")));
        QVERIFY(QueuedNumbers(h).isEmpty());
        QVERIFY(FailedNumbers(h).isEmpty());
        QCOMPARE(RecordCount(h, gone), 0);
    }

    // Failures of queued downloads go to the retry pass before the next
    // cycle; it fetches a file that is back, and gives up on one that keeps
    // failing after its bound, so the cycles never wait for it for ever.
    void retryPassIsBounded()
    {
        SyncHarness h;
        ShortTimings(h);
        h.settings().set(ZelKeys::SyncDownRetryMax, 2);
        QVERIFY2(h.start(QStringLiteral("A/back.txt:4, A/never.txt:6")), qPrintable(h.error()));
        QVERIFY(Fresh(h));
        const QString back = NumberOf(h, QStringLiteral("A/back.txt"));
        const QString never = NumberOf(h, QStringLiteral("A/never.txt"));
        // "back" is refused once by its own code, "never" every time.
        AnswerCodes(h, { { back, { 500, 1 } }, { never, { 500, -1 } } });
        StartQueue(h, { QStringLiteral("A/back.txt"), QStringLiteral("A/never.txt") });
        QVERIFY(DownloadsDoneOnce(h));
        QCOMPARE(FailedNumbers(h), (QStringList{ back, never }));

        for (int i = 0; i < 4; ++i)
            QVERIFY(h.runCycle());
        QVERIFY(QFileInfo::exists(h.cloudDir() + QStringLiteral("/A/back.txt")));
        QCOMPARE(RecordCount(h, back), 1);
        QVERIFY(!QueuedNumbers(h).contains(back));
        // "never": one queue request and two retries, then no more.
        QVERIFY(FailedNumbers(h).isEmpty());
        QVERIFY(QueuedNumbers(h).contains(never));
        int neverRequests = 0;
        for (const DevRequest& r : h.faults().requests(QStringLiteral("download_new")))
            neverRequests += QString::fromUtf8(r.body).contains(never) ? 1 : 0;
        QCOMPARE(neverRequests, 3);
        QVERIFY(!h.logLines().filter(QStringLiteral("不再重试")).isEmpty());
    }

    // A file the service no longer has when its retry asks for it leaves
    // the queue table and the retries.
    void retryOfAGoneFile()
    {
        SyncHarness h;
        ShortTimings(h);
        QVERIFY2(h.start(QStringLiteral("A/g.txt:4")), qPrintable(h.error()));
        QVERIFY(Fresh(h));
        const QString g = NumberOf(h, QStringLiteral("A/g.txt"));
        AnswerCodes(h, { { g, { 500, 1 } } });
        StartQueue(h, { QStringLiteral("A/g.txt") });
        QVERIFY(DownloadsDoneOnce(h));
        QCOMPARE(FailedNumbers(h), QStringList{ g });
        AnswerCodes(h, { { g, { 410, -1 } } });
        QVERIFY(h.runCycle());
        QVERIFY(FailedNumbers(h).isEmpty());
        QVERIFY(QueuedNumbers(h).isEmpty());
        QCOMPARE(RecordCount(h, g), 0);
    }

    // A sign-out forgets the session's queue: nothing more is asked for,
    // the transfer under way is dropped with it (no file of the old session
    // is put in place under the next one), no report 4 follows, and the
    // queue table keeps its rows.
    void signOutForgetsTheQueue()
    {
        SyncHarness h;
        ShortTimings(h);
        QVERIFY2(h.start(QStringLiteral("A/a.txt:4, A/b.txt:5")), qPrintable(h.error()));
        QVERIFY(Fresh(h));
        h.faults().stall(QStringLiteral("files/data"), -1, 1);
        StartQueue(h, { QStringLiteral("A/a.txt"), QStringLiteral("A/b.txt") });
        QVERIFY(SyncHarness::waitFor([&] { return h.faults().count(QStringLiteral("files/data")) >= 1; }));
        h.command(SyncCmd_Stop);
        int queued = -1;
        h.onEngine([&](MySyncThread& e) { queued = e.Parts().Downloads().DownQueueSize(); });
        QCOMPARE(queued, 0);
        h.faults().releaseStalls();
        SyncHarness::waitFor([] { return false; }, 400);
        QCOMPARE(h.faults().count(QStringLiteral("download_new")), 1);
        QCOMPARE(ReportsOf(h, SyncRep_DownloadsDone), 0);
        QVERIFY(!QFileInfo::exists(h.cloudDir() + QStringLiteral("/A/a.txt")));
        QVERIFY(!QFileInfo::exists(h.cloudDir() + QStringLiteral("/A/b.txt")));
        QCOMPARE(QueuedNumbers(h).size(), 2);
    }

    // A file whose move into place fails is never recorded as done: it
    // stays in the queue table for the retry pass, and what was found at
    // the target is left as it was.
    void failedMoveIntoPlaceIsNotRecorded_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("target folder gone") << "folderGone";
        QTest::newRow("target appeared, conflict folder unusable") << "targetAppeared";
    }
    void failedMoveIntoPlaceIsNotRecorded()
    {
        QFETCH(QString, what);
        SyncHarness h;
        ShortTimings(h);
        QVERIFY2(h.start(QStringLiteral("A/f.txt:64")), qPrintable(h.error()));
        QVERIFY(Fresh(h));
        const QString f = NumberOf(h, QStringLiteral("A/f.txt"));
        h.faults().stall(QStringLiteral("files/data"), -1, 1);
        StartQueue(h, { QStringLiteral("A/f.txt") });
        QVERIFY(SyncHarness::waitFor([&] { return h.faults().count(QStringLiteral("files/data")) >= 1; }));
        if (what == "folderGone") {
            QVERIFY(QDir(h.cloudDir() + QStringLiteral("/A")).removeRecursively());
        } else {
            QVERIFY(h.localWrite(QStringLiteral("A/f.txt"), "mine"));
            QVERIFY(QDir(h.conflictDir()).removeRecursively());
            QFile blocker(h.conflictDir());
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        h.faults().releaseStalls();
        QVERIFY(DownloadsDoneOnce(h));
        QCOMPARE(RecordCount(h, f), 0);
        QCOMPARE(QueuedNumbers(h), QStringList{ f });
        QCOMPARE(FailedNumbers(h), QStringList{ f });
        if (what == "targetAppeared") {
            QFile mine(h.cloudDir() + QStringLiteral("/A/f.txt"));
            QVERIFY(mine.open(QIODevice::ReadOnly));
            QCOMPARE(mine.readAll(), QByteArray("mine"));
        }
        QVERIFY(h.logLines().filter(QStringLiteral("下载失败")).size() == 1);
    }

    // Batches that end inside the hand-over to the worker (a start failure,
    // a file that exists) or have nothing to do: each next request is sent
    // once and report 4 comes exactly once.
    void queueEndsOnceWhenBatchesEndAtOnce_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("setup");
        QTest::newRow("empty queue") << QStringList() << "";
        QTest::newRow("target folders missing") << QStringList{ "A/a.txt", "B/b.txt" } << "noFolders";
        QTest::newRow("files exist, then one to fetch") << QStringList{ "A/a.txt", "B/b.txt", "C/c.txt" } << "exist";
    }
    void queueEndsOnceWhenBatchesEndAtOnce()
    {
        QFETCH(QStringList, paths);
        QFETCH(QString, setup);
        SyncHarness h;
        ShortTimings(h);
        QVERIFY2(h.start(QStringLiteral("A/a.txt:3, B/b.txt:4, C/c.txt:5")), qPrintable(h.error()));
        QVERIFY(Fresh(h));
        if (setup == "exist") {
            QVERIFY(h.localWrite(QStringLiteral("A/a.txt"), "mine"));
            QVERIFY(h.localWrite(QStringLiteral("B/b.txt"), "mine too"));
        }
        StartQueue(h, paths, 9, setup != "noFolders");
        QVERIFY(DownloadsDoneOnce(h));
        // Each address asked for once, each in turn.
        QStringList asked;
        for (const DevRequest& r : h.faults().requests(QStringLiteral("download_new")))
            asked << QJsonDocument::fromJson(r.body).object().value(QStringLiteral("files_list")).toArray().at(0).toString();
        QStringList expected;
        for (const QString& p : paths)
            expected << NumberOf(h, p);
        QCOMPARE(asked, expected);
        QCOMPARE(QFileInfo::exists(h.cloudDir() + QStringLiteral("/C/c.txt")), paths.contains(QStringLiteral("C/c.txt")));
        if (setup == "exist") {
            QFile mine(h.cloudDir() + QStringLiteral("/A/a.txt"));
            QVERIFY(mine.open(QIODevice::ReadOnly));
            QCOMPARE(mine.readAll(), QByteArray("mine"));
        }
    }

    // A new server file whose name is taken locally comes down under a
    // temporary name: recorded under it, with the service's name, a new
    // change number and the parking row of the two-step rename.
    void newFileUnderTemporaryName()
    {
        SyncHarness h;
        ShortTimings(h);
        QVERIFY2(h.start(QStringLiteral("A/")), qPrintable(h.error()));
        QVERIFY(Fresh(h));
        QVERIFY(h.runCycle());
        QVERIFY(h.localWrite(QStringLiteral("A/x.txt"), "local, not sent yet"));
        const QString id = QString::number(h.serverWrite(QStringLiteral("A/x.txt"), "from the service"));
        QVERIFY(h.runCycle());
        int pending = -1;
        QVERIFY(SyncHarness::waitFor([&] {
            h.onEngine([&](MySyncThread& e) { pending = e.PendingRequestCount(); });
            return pending == 0;
        }));
        const QList<QVariantList> rows =
            h.query(QStringLiteral("select c_name, s_name, c_sn, c_edit_down from TSyncFiles where file_id = ?"), { id });
        const QString temp = rows.at(0).value(0).toString();
        QVERIFY2(QRegularExpression(QStringLiteral("^x_temp\\d{9}\\.txt$")).match(temp).hasMatch(), qPrintable(temp));
        QCOMPARE(rows.at(0).value(1).toString(), QStringLiteral("x.txt"));
        QVERIFY(rows.at(0).value(2).toInt() > 0);
        QCOMPARE(rows.at(0).value(3).toInt(), 10);
        const QVariantList parked =
            h.query(QStringLiteral("select s_name, temp_name from TSync_Temp_FileName_StoC where file_id = ?"), { id }).value(0);
        QCOMPARE(parked, (QVariantList{ QStringLiteral("x.txt"), temp }));
        QFile local(h.cloudDir() + QStringLiteral("/A/x.txt"));
        QVERIFY(local.open(QIODevice::ReadOnly));
        QCOMPARE(local.readAll(), QByteArray("local, not sent yet"));
        QFile fetched(h.cloudDir() + QStringLiteral("/A/") + temp);
        QVERIFY(fetched.open(QIODevice::ReadOnly));
        QCOMPARE(fetched.readAll(), QByteArray("from the service"));
        QVERIFY(h.stagedFileNames().isEmpty());
    }

    // The list request's body, the reading of a list reply into the queued
    // records, and the recording of a finished queued task.
    void listBodyReplyAndRecording()
    {
        QCOMPARE(DownloadScheduler::DownFilesBody({}), QStringLiteral(" {     \"files_list\": [],      \"keep_right\": 1    }"));
        QCOMPARE(DownloadScheduler::DownFilesBody({ QStringLiteral("17") }),
                 QStringLiteral(" {     \"files_list\": [ \"17\"], \"keep_right\": 1   }"));
        QCOMPARE(DownloadScheduler::DownFilesBody({ QStringLiteral("1"), QStringLiteral("2") }),
                 QStringLiteral(" {     \"files_list\": [ \"1\",\"2\"], \"keep_right\": 1   }"));
        // A number is a JSON string whatever it holds.
        QCOMPARE(QJsonDocument::fromJson(DownloadScheduler::DownFilesBody({ QStringLiteral("1\"], \"x\": [\"") }).toUtf8())
                     .object()
                     .value(QStringLiteral("files_list"))
                     .toArray()
                     .size(),
                 1);

        SyncHarness h;
        QVERIFY2(h.start(QStringLiteral("A/")), qPrintable(h.error()));
        QVERIFY(Fresh(h));
        QMap<int, QVector<CloudFileInfo>> lists;
        for (const QString& n : QStringList{ "1", "2", "3", "4" }) {
            CloudFileInfo f;
            f.m_strNumber = n;
            f.m_strName = QStringLiteral("n") + n;
            lists[7].append(f);
        }
        const QJsonObject entity{
            { QStringLiteral("2"),
              QJsonObject{ { QStringLiteral("download_url"), QStringLiteral("http://127.0.0.1:9/d?sig=s") },
                           { QStringLiteral("file_info"),
                             QJsonObject{ { QStringLiteral("code"), 200 }, { QStringLiteral("version"), 3 },
                                          { QStringLiteral("file_name"), QStringLiteral("two.txt") },
                                          { QStringLiteral("file_size"), 12.0 },
                                          { QStringLiteral("hash"), QStringLiteral("h2") } } } } }
        };
        const QString reply = QString::fromUtf8(
            QJsonDocument(QJsonObject{ { QStringLiteral("status_code"), 200 }, { QStringLiteral("entity"), entity } })
                .toJson());
        int result = -1;
        QString errorText;
        h.onEngine([&](MySyncThread& e) { result = e.Parts().Downloads().Handle_FilesDownList(reply, errorText, 7, lists); });
        QCOMPARE(result, int(Reply_Success));
        QCOMPARE(errorText, QStringLiteral("没有该文件地址: n1没有该文件地址: n3没有该文件地址: n4"));
        const CloudFileInfo two = lists[7].at(1);
        QCOMPARE(two.m_strURL, QStringLiteral("http://127.0.0.1:9/d?sig=s"));
        QCOMPARE(two.m_nVersion, 3);
        QCOMPARE(two.m_strDownSName, QStringLiteral("two.txt"));
        QCOMPARE(two.m_nBytes, qint64(12));
        QCOMPARE(two.m_strHash, QStringLiteral("h2"));
        QCOMPARE(two.m_nDownKey, 7);
        QVERIFY(lists[7].at(0).m_strURL.isEmpty());
        h.onEngine([&](MySyncThread& e) { result = e.Parts().Downloads().Handle_FilesDownList(QStringLiteral("not json"), errorText, 7, lists); });
        QCOMPARE(result, int(Reply_NotJson));

        // A finished task is recorded under its name on disk and leaves the
        // queue table; a save number of -100 (the target existed) records nothing.
        DownloadFileInfo task;
        task.m_strFileId = QStringLiteral("55");
        task.m_strFileName = QStringLiteral("on disk.txt");
        task.m_strDownSName = QStringLiteral("service.txt");
        task.m_strParentNumber = QStringLiteral("9");
        task.m_strParentPathNumber = QStringLiteral("/A/B");
        task.m_nVersion = 4;
        task.m_nFileSize = 6;
        task.m_strClientMd5 = QStringLiteral("c");
        task.m_strMd5 = QStringLiteral("s");
        task.m_nModifyTime = 1234;
        task.m_strUserNum = h.userNumber();
        task.m_nGroupNum = int(h.group());
        h.onEngine([&](MySyncThread& e) {
            if (!e.Store().Runner().ExecSql(QStringLiteral("INSERT INTO TDownFiles (user_number, group_number, "
                                                           "downTask_number, number) VALUES (?, ?, 1, '55')"),
                                            { task.m_strUserNum, task.m_nGroupNum }))
                qWarning("the download row could not be stored");
            e.slot_DownFile_SaveSql(task, -100);
        });
        QCOMPARE(RecordCount(h, QStringLiteral("55")), 0);
        QCOMPARE(QueuedNumbers(h), QStringList{ QStringLiteral("55") });
        // The record is held for a batch: until it is written the queue row
        // stays, and the engine's next statement writes it first.
        int heldRecords = -1;
        h.onEngine([&](MySyncThread& e) {
            e.slot_DownFile_SaveSql(task, 1);
            int rows = 0;
            if (!e.Store().Runner().QuerySqlInt(QStringLiteral("select count(*) from TSyncFiles where file_id = '55'"),
                                                heldRecords, rows))
                heldRecords = -1;
        });
        QCOMPARE(heldRecords, 1);
        QCOMPARE(h.query(QStringLiteral("select c_name, s_name, c_pid, s_pid, c_version, s_version, c_file_size, c_md5, "
                                        "s_md5, c_edit, c_sn, c_level, c_last_modify_time, c_edit_down from TSyncFiles "
                                        "where file_id = '55'"))
                     .value(0),
                 (QVariantList{ "on disk.txt", "service.txt", "9", "9", 4, 4, 6, "c", "s", 2, -1, 3, 1234, 10 }));
        QVERIFY(QueuedNumbers(h).isEmpty());
    }

    // A file changed on the service replaces the local copy the cycle found
    // in step with its record; a copy the user edits after that comparison
    // (while the engine asks for the address) is not that copy: it is kept
    // in the conflict folder, and the service's version takes its place.
    void changedFileEditedBeforeItsDownload_data()
    {
        QTest::addColumn<bool>("edited");
        QTest::newRow("in step") << false;
        QTest::newRow("edited after the comparison") << true;
    }
    void changedFileEditedBeforeItsDownload()
    {
        QFETCH(bool, edited);
        SyncHarness h;
        ShortTimings(h);
        QVERIFY2(h.start(QStringLiteral("A/, A/a.txt:4")), qPrintable(h.error()));
        QVERIFY(Fresh(h, 0));
        QString why;
        QVERIFY2(SyncedWithDownloads(h, &why), qPrintable(why));

        const QString local = h.cloudDir() + QStringLiteral("/A/a.txt");
        const QByteArray mine = "edited here after the cycle compared it";
        if (edited) {
            auto done = std::make_shared<QAtomicInt>(0);
            h.faults().setHook([local, mine, done](const DevRequest& req, DevReply&) {
                if (req.kind == QLatin1String("download_new") && done->testAndSetOrdered(0, 1)) {
                    QFile f(local);
                    if (f.open(QIODevice::WriteOnly))
                        f.write(mine);
                }
                return false;
            });
        }
        h.serverWrite(QStringLiteral("A/a.txt"), "changed on the service");
        QVERIFY(h.runCycle());
        QVERIFY(SyncHarness::waitFor([&] {
            int pending = -1;
            h.onEngine([&](MySyncThread& e) { pending = e.PendingRequestCount(); });
            return pending == 0;
        }));
        h.faults().setHook(nullptr);

        QFile in(local);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QCOMPARE(in.readAll(), QByteArray("changed on the service"));
        const QStringList kept = QDir(h.conflictDir()).entryList(QDir::Files);
        QCOMPARE(kept.size(), edited ? 1 : 0);
        if (edited) {
            QFile copy(h.conflictDir() + QLatin1Char('/') + kept.first());
            QVERIFY(copy.open(QIODevice::ReadOnly));
            QCOMPARE(copy.readAll(), mine);
        }
    }

    // The downloads of a cycle: new and changed server files come down and
    // are recorded from the rows their requests carry; a new file the
    // service answers 410 for leaves its staging row, one refused otherwise
    // keeps it for the next cycle.
    void cycleDownloads()
    {
        SyncHarness h;
        ShortTimings(h);
        QVERIFY2(h.start(QStringLiteral("A/, A/a.txt:4")), qPrintable(h.error()));
        QVERIFY(Fresh(h, 0));
        QString why;
        QVERIFY2(SyncedWithDownloads(h, &why), qPrintable(why));

        h.serverWrite(QStringLiteral("A/a.txt"), "changed on the service");
        h.serverWrite(QStringLiteral("A/new.txt"), "new");
        QVERIFY2(SyncedWithDownloads(h, &why), qPrintable(why));
        const DevNode a = *h.model().nodeByPath(h.group(), QStringLiteral("A/a.txt"));
        const QList<QVariantList> rows =
            h.query(QStringLiteral("select c_version, s_version, c_file_size, c_md5, s_md5 from TSyncFiles where "
                                   "file_id = ?"),
                    { QString::number(a.number) });
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0), (QVariantList{ a.version, a.version, a.content.size(), a.content.digest(),
                                            a.content.digest() }));

        const qint64 gone = h.serverWrite(QStringLiteral("A/gone.txt"), "x");
        const qint64 refused = h.serverWrite(QStringLiteral("A/refused.txt"), "y");
        AnswerCodes(h, { { QString::number(gone), { 410, -1 } }, { QString::number(refused), { 500, -1 } } });
        QVERIFY(h.runCycle());
        QVERIFY(SyncHarness::waitFor([&] { return h.logLines().filter(QStringLiteral("获取下载资源出错")).size() == 2; }));
        QCOMPARE(h.stagedFileNames(), QStringList{ "refused.txt" });
        QVERIFY(!QFileInfo::exists(h.cloudDir() + QStringLiteral("/A/gone.txt")));
        // No request is left behind by the replies that started nothing.
        int pending = -1;
        h.onEngine([&](MySyncThread& e) { pending = e.PendingRequestCount(); });
        QCOMPARE(pending, 0);
        QVERIFY(CapturedWith(QStringLiteral("token=")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSyncDownload)
#include "test_sync_download.moc"
