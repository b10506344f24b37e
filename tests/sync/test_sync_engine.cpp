// The personal engine against the dev service through the harness: the
// cycle gate, the listing pass into the staging tables, the request layer's
// resends, time-outs and token refreshes.

#include "SyncHarness.h"

#include "sync/personal/ListingPage.h"

#include <QLoggingCategory>
#include <QMutex>
#include <QtTest>

namespace {
const QString kFolders = QStringLiteral("group_version_opera/get_version_folders");
const QString kFiles = QStringLiteral("group_version_opera/get_version_files");

// Lines of the engine's debug stream that contain a text (counted by a
// message handler while the object lives).
class LineCounter
{
public:
    explicit LineCounter(const QString& text)
    {
        s_text = text;
        s_count.store(0);
        QLoggingCategory::setFilterRules(QStringLiteral("zel.sync.personal.debug=true"));
        m_previous = qInstallMessageHandler(&LineCounter::handler);
    }
    ~LineCounter()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    int count() const { return s_count.load(); }

private:
    static void handler(QtMsgType, const QMessageLogContext&, const QString& msg)
    {
        if (msg.contains(s_text))
            ++s_count;
    }
    static inline QString s_text;
    static inline std::atomic<int> s_count{0};
    QtMessageHandler m_previous = nullptr;
};

QByteArray listingBody(int series, const QByteArray& datas = "[]")
{
    return "{\"status_code\":200,\"message\":\"ok\",\"entity\":{\"operation_series_number\":"
           + QByteArray::number(series) + ",\"datas\":" + datas + "}}";
}
} // namespace

class TestSyncEngine : public QObject
{
    Q_OBJECT
private slots:
    // ---- the listing page on its own -------------------------------------------
    void listingPage_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("series");
        QTest::addColumn<int>("folders");
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("count");
        QTest::newRow("success") << QString::fromLatin1(listingBody(9,
            "[{\"type\":\"folder\",\"name\":\"A\",\"number\":\"5\",\"parent_number\":\"0\",\"path\":\"/A\","
            "\"status\":1,\"level\":1},{\"type\":\"file\",\"name\":\"a\",\"number\":\"6\",\"parent_number\":\"5\","
            "\"path\":\"/A/a\",\"status\":1,\"level\":2,\"version\":3,\"file_size\":1.9,\"hash\":\"h\"},"
            "{\"type\":\"link\",\"name\":\"x\"}]"))
                                 << int(ListingPage::Success) << 9 << 1 << 1 << 3;
        QTest::newRow("datas not an array") << QString::fromLatin1(
            "{\"status_code\":200,\"entity\":{\"operation_series_number\":4,\"datas\":{}}}")
                                            << int(ListingPage::Success) << 4 << 0 << 0 << 0;
        QTest::newRow("no series") << QString::fromLatin1("{\"status_code\":200,\"entity\":{\"datas\":[]}}")
                                   << int(ListingPage::Success) << 0 << 0 << 0 << 0;
        QTest::newRow("not JSON") << QStringLiteral("<html>") << int(ListingPage::NotJson) << 0 << 0 << 0 << 0;
        QTest::newRow("empty body") << QString() << int(ListingPage::NotJson) << 0 << 0 << 0 << 0;
        QTest::newRow("no status_code") << QString::fromLatin1("{\"entity\":{\"datas\":[]}}")
                                        << int(ListingPage::Failure) << 0 << 0 << 0 << 0;
        QTest::newRow("status_code as text") << QString::fromLatin1("{\"status_code\":\"200\",\"entity\":{}}")
                                             << int(ListingPage::Failure) << 0 << 0 << 0 << 0;
        QTest::newRow("no entity") << QString::fromLatin1("{\"status_code\":200}") << int(ListingPage::Failure)
                                   << 0 << 0 << 0 << 0;
        QTest::newRow("401") << QString::fromLatin1("{\"status_code\":401}") << int(ListingPage::TokenExpired) << 0
                             << 0 << 0 << 0;
        QTest::newRow("4011") << QString::fromLatin1("{\"status_code\":4011}") << int(ListingPage::TokenExpired)
                              << 0 << 0 << 0 << 0;
        QTest::newRow("4018") << QString::fromLatin1("{\"status_code\":4018}") << int(ListingPage::TokenExpired)
                              << 0 << 0 << 0 << 0;
        QTest::newRow("500") << QString::fromLatin1("{\"status_code\":500,\"entity\":{}}")
                             << int(ListingPage::Failure) << 0 << 0 << 0 << 0;
    }
    void listingPage()
    {
        QFETCH(QString, body);
        QFETCH(int, status);
        QFETCH(int, series);
        QFETCH(int, folders);
        QFETCH(int, files);
        QFETCH(int, count);
        const ListingPage page = ParseListingPage(body);
        QCOMPARE(int(page.m_status), status);
        if (status != int(ListingPage::Success))
            return;
        QCOMPARE(page.m_nSeries, series);
        QCOMPARE(page.m_folders.size(), folders);
        QCOMPARE(page.m_files.size(), files);
        QCOMPARE(page.m_nCount, count);
    }

    void listingPageItems()
    {
        const ListingPage page = ParseListingPage(QString::fromLatin1(listingBody(9,
            "[{\"type\":\"file\",\"name\":\"a\",\"number\":6,\"parent_number\":\"5\",\"path\":\"/A/a\","
            "\"status\":2,\"level\":2,\"version\":3,\"file_size\":1.9,\"hash\":\"h\"}]")));
        QCOMPARE(page.m_files.size(), 1);
        const StoC_FileListRow& f = page.m_files.first();
        QCOMPARE(f.file_size, qint64(1));
        QCOMPARE(f.number, QStringLiteral("6"));
        QCOMPARE(f.status, 2);
        QCOMPARE(f.version, 3);
        QCOMPARE(f.hash, QStringLiteral("h"));
        QCOMPARE(ListingRequestBody(7, 55, 2, 100),
                 QStringLiteral(" {\"group_id\": 7,\"start_operation_version\": 55,\"page\":2,\"per_page\": 100 } "));
    }

    // ---- the harness round trip --------------------------------------------------
    void emptyPassRoundTrip()
    {
        SyncHarness h;
        QVERIFY2(h.start(), qPrintable(h.error()));
        bool reached = false;
        QVERIFY(h.runCycle(10000, &reached));
        QVERIFY(reached);
        QCOMPARE(h.storedServerSn(), int(h.model().lastSerial(h.group())));
        QVERIFY(h.stagedFolderNames().isEmpty());
        QVERIFY(h.stagedFileNames().isEmpty());
        QCOMPARE(h.faults().count(kFolders), 1);
        QCOMPARE(h.faults().count(kFiles), 1);
        QVERIFY(h.reports().isEmpty());
    }

    void serviceChangeReachesStaging()
    {
        SyncHarness h;
        QVERIFY2(h.start(QStringLiteral("A/a1:4")), qPrintable(h.error()));
        QVERIFY(h.runCycle());
        // The new-folder pass takes a folder new in the root as not synced
        // (on the map only); the file in it waits in its staging row.
        const auto mapped = [&h] {
            QStringList out;
            for (const QVariantList& r : h.query(QStringLiteral("select path from TSync_Folder_IdPath_Map order by path")))
                out << r.value(0).toString();
            return out;
        };
        QVERIFY(h.stagedFolderNames().isEmpty());
        QCOMPARE(mapped(), QStringList{QStringLiteral(":/A")});
        QCOMPARE(h.stagedFileNames(), QStringList{QStringLiteral("a1")});
        const int sn = h.storedServerSn();
        QCOMPARE(sn, int(h.model().lastSerial(h.group())));

        h.serverMkdir(QStringLiteral("B"));
        h.serverWrite(QStringLiteral("B/b.txt"), "hello");
        QVERIFY(h.runCycle());
        QCOMPARE(mapped(), (QStringList{QStringLiteral(":/A"), QStringLiteral(":/B")}));
        const QList<QVariantList> rows = h.query(
            QStringLiteral("select file_size, hash, status, level, path from TSyncfile_tempStoC where name = ?"),
            {QStringLiteral("b.txt")});
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].value(0).toLongLong(), 5);
        QVERIFY(!rows[0].value(1).toString().isEmpty());
        QCOMPARE(rows[0].value(2).toInt(), 1);
        QCOMPARE(rows[0].value(3).toInt(), 2);
        QCOMPARE(rows[0].value(4).toString(), QStringLiteral("/B/b.txt"));
        QVERIFY(h.storedServerSn() > sn);
        // Deleted on the service: staged with status 2.
        QVERIFY(h.serverRemove(QStringLiteral("B/b.txt")));
        QVERIFY(h.runCycle());
        QCOMPARE(h.query(QStringLiteral("select status from TSyncfile_tempStoC where name = ?"),
                         {QStringLiteral("b.txt")}).value(0).value(0).toInt(), 2);
    }

    // The new version is the smallest series number of both first pages.
    void seriesMinimumOfBothListings()
    {
        SyncHarness h;
        QVERIFY2(h.start(), qPrintable(h.error()));
        h.faults().forceRaw(QStringLiteral("/api/v2/group_version_opera/get_version_folders"), listingBody(57));
        h.faults().forceRaw(QStringLiteral("/api/v2/group_version_opera/get_version_files"), listingBody(55));
        bool reached = false;
        QVERIFY(h.runCycle(10000, &reached));
        QVERIFY(reached);
        QCOMPARE(h.storedServerSn(), 55);
        // The next cycle lists from there.
        QVERIFY(h.runCycle());
        QCOMPARE(h.faults().lastRequest(kFolders).jsonBody(nullptr).value(QStringLiteral("start_operation_version")).toInt(),
                 55);
    }

    // A listing reply of an earlier cycle that arrives late is ignored: it
    // neither completes the current cycle's listing nor stages anything.
    void staleListingReplyIgnored()
    {
        SyncHarness h;
        QVERIFY2(h.start(), qPrintable(h.error()));
        // Cycle 1: the folder listing hangs, the file listing fails.
        h.faults().stall(QStringLiteral("/api/v2/group_version_opera/get_version_folders"), 1500, 1);
        h.faults().forceRaw(QStringLiteral("/api/v2/group_version_opera/get_version_files"), "{\"status_code\":500}");
        bool reached = true;
        QVERIFY(h.runCycle(10000, &reached));
        QVERIFY(!reached);
        // Cycle 2: its file listing comes late; cycle 1's folder reply
        // arrives in between and carries an item made meanwhile.
        h.serverMkdir(QStringLiteral("Late"));
        h.faults().stall(QStringLiteral("/api/v2/group_version_opera/get_version_files"), 3000, 1);
        QVERIFY(h.runCycle(15000, &reached));
        QVERIFY(reached);
        int inFlight = -1;
        h.onEngine([&](MySyncThread& e) { inFlight = e.InFlightRequestCount(); });
        QCOMPARE(inFlight, 0);
        QCOMPARE(h.faults().count(kFiles), 2);
    }

    // ---- the gate ------------------------------------------------------------------------
    void gate_data()
    {
        QTest::addColumn<QList<int>>("commands");
        QTest::addColumn<bool>("syncSwitchedOn");
        QTest::addColumn<bool>("cycles");
        QTest::addColumn<QList<int>>("reports");
        QTest::addColumn<int>("settingOrders");
        QTest::addColumn<bool>("tokenWait");
        using L = QList<int>;
        QTest::newRow("allowed") << L{} << true << true << L{} << 0 << false;
        QTest::newRow("selection changing: report 2 once") << L{4} << true << false << L{2} << 0 << false;
        QTest::newRow("selection changing quietly") << L{5} << true << false << L{} << 0 << false;
        QTest::newRow("selection settled again") << L{4, 3} << true << true << L{} << 0 << false;
        QTest::newRow("root moving: preferences told once") << L{8} << true << false << L{} << 1 << false;
        QTest::newRow("root moved") << L{8, 6} << true << true << L{} << 0 << false;
        QTest::newRow("root move failed") << L{8, 7} << true << true << L{} << 0 << false;
        QTest::newRow("sync switched off") << L{} << false << false << L{1, 1} << 0 << false;
        QTest::newRow("signed out") << L{1} << true << false << L{} << 0 << false;
        QTest::newRow("signed in again, not yet allowed") << L{1, 0} << true << false << L{} << 0 << false;
        QTest::newRow("signed in again and allowed") << L{1, 0, 2} << true << true << L{} << 0 << false;
        QTest::newRow("token wait, refresh failed") << L{10} << true << false << L{3} << 0 << true;
    }
    void gate()
    {
        QFETCH(QList<int>, commands);
        QFETCH(bool, syncSwitchedOn);
        QFETCH(bool, cycles);
        QFETCH(QList<int>, reports);
        QFETCH(int, settingOrders);
        QFETCH(bool, tokenWait);
        SyncHarness h;
        h.setAutoRefreshToken(false);
        QVERIFY2(h.start(), qPrintable(h.error()));
        if (tokenWait)
            h.onEngine([](MySyncThread& e) { e.Slot__MyHttpUpload_Files__token_OutOfData(); });
        int orders = 0;
        QObject::connect(h.engine(), &MySyncThread::sig_To_ZelSetting, &h, [&](const QString& order) {
            QCOMPARE(order, QStringLiteral("SyncThread_StopCycle__PersonalFolder"));
            ++orders;
        });
        if (!syncSwitchedOn)
            h.session().updateAccount([](AccountInfo& a) { a.m_bSyncPersonal = 0; });
        for (int c : commands)
            h.command(c);
        // Two ticks: reports that belong to the first tick only come once.
        for (int i = 0; i < 2; ++i) {
            if (cycles) {
                QVERIFY(h.runCycle());
            } else {
                h.tick();
                h.onEngine([](MySyncThread&) {});
            }
        }
        QCoreApplication::processEvents();
        QVERIFY(SyncHarness::waitFor([&] { return h.reports().size() >= reports.size(); }, 2000));
        QCOMPARE(h.reports(), reports);
        QCOMPARE(h.cyclesStarted(), cycles ? 2 : 0);
        QCOMPARE(orders, settingOrders);
    }

    // "Stopped" (report 2) and the preferences' stop order wait until the
    // running cycle has ended; a full sync asked meanwhile waits as well.
    void stopReportsWaitForRunningCycle()
    {
        SyncHarness h;
        h.settings().set(ZelKeys::SyncOutlineAnswers, true);
        QVERIFY2(h.start(), qPrintable(h.error()));
        h.faults().stall(QStringLiteral("/api/v2/group_version_opera/get_version_files"), 1500, 1);
        h.tick();
        QVERIFY(SyncHarness::waitFor([&] { return h.cyclesStarted() == 1; }));
        h.command(SyncCmd_SelectionChanging);
        h.command(SyncCmd_FullSyncFromRoot);
        h.command(SyncCmd_SyncSwitchedOff);
        h.tick();
        h.onEngine([](MySyncThread&) {});
        QCoreApplication::processEvents();
        QVERIFY(h.reports().isEmpty());
        // The cycle ends: the waiting full sync runs (its answer, report 0).
        QVERIFY(SyncHarness::waitFor([&] { return h.cyclesEnded() == 1; }));
        QVERIFY(SyncHarness::waitFor([&] { return h.reports() == QList<int>{SyncRep_FullSyncDone}; }));
        h.tick();
        QVERIFY(SyncHarness::waitFor([&] { return h.reports().size() == 2; }));
        QCOMPARE(h.reports().last(), int(SyncRep_SelectionStopped));
        QCOMPARE(h.cyclesStarted(), 1);
    }

    // Another user signed in: the engine stops, reloads, and sends nothing
    // of the old user's work with the new token.
    void otherUserStopsAndReloads()
    {
        SyncHarness h;
        QVERIFY2(h.start(), qPrintable(h.error()));
        QVERIFY(h.runCycle());
        h.faults().stall(QStringLiteral("/api/v2/download_new"), 800, 1);
        h.onEngine([](MySyncThread& e) {
            Sync_HttpInfo info = e.NewHttpInfo(HT_DownUrl_Retry, QStringLiteral("/api/v2/download_new"),
                                               QStringLiteral("{\"files_list\": [\"1\"],\"keep_right\": 1   }"));
            e.SendHttp(info);
        });
        h.session().updateAccount([](AccountInfo& a) {
            a.m_strUserNum = QStringLiteral("other");
            a.m_strXToken = QStringLiteral("new-token");
        });
        h.tick();
        int pending = -1;
        h.onEngine([&](MySyncThread& e) { pending = e.PendingRequestCount() + e.InFlightRequestCount(); });
        QCOMPARE(pending, 0);
        QTest::qWait(50);
        QCOMPARE(h.cyclesStarted(), 1);
        QTest::qWait(1200);
        for (const DevRequest& r : h.faults().requests(QStringLiteral("download_new")))
            QVERIFY(r.header("X-auth-token") != "new-token");
    }

    // ---- the request layer ------------------------------------------------------------------
    // Three requests answered "token expired" in one cycle: one refresh,
    // each request sent again once, with a new number and the new token,
    // and each pass continued once, after the second answer.
    void threeExpiredAnswersOneRefresh()
    {
        LineCounter continued(QStringLiteral("pass not built yet: Sync3CtoS_"));
        SyncHarness h;
        QVERIFY2(h.start(), qPrintable(h.error()));
        struct Seen
        {
            QMutex mutex;
            QList<QPair<QString, QByteArray>> requests; // path, token
        };
        auto seen = std::make_shared<Seen>();
        QByteArray oldToken = h.session().accessToken().toUtf8();
        h.faults().setHook([seen, oldToken](const DevRequest& req, DevReply& rep) {
            if (!req.path.startsWith(QLatin1String("/api/v2/rename")) && req.path != QLatin1String("/api/v2/operationFileOrFolder"))
                return false;
            const QByteArray token = req.header("X-auth-token");
            {
                QMutexLocker locker(&seen->mutex);
                seen->requests.append({req.path, token});
            }
            if (token == oldToken)
                rep.json(4011, QStringLiteral("expired"));
            else
                rep.ok();
            return true;
        });
        h.setAutoRefreshToken(false);
        QList<int> firstNumbers;
        h.onEngine([&](MySyncThread& e) {
            Sync_HttpInfo rename = e.NewHttpInfo(HT_Rename, QStringLiteral("/api/v2/rename"), QStringLiteral("{}"));
            rename.m_RenameInfo.m_nKind = 1;
            Sync_HttpInfo del = e.NewHttpInfo(HT_MoveDelete, QStringLiteral("/api/v2/operationFileOrFolder"), QStringLiteral("{}"));
            Sync_HttpInfo move = e.NewHttpInfo(HT_MoveRename, QStringLiteral("/api/v2/operationFileOrFolder"), QStringLiteral("{}"));
            for (const Sync_HttpInfo& i : {rename, del, move}) {
                firstNumbers << i.m_nHttpNum;
                e.SendHttp(i);
            }
        });
        QVERIFY(SyncHarness::waitFor([&] { return h.reports().size() == 1; }));
        QTest::qWait(100);
        QCOMPARE(h.reports(), QList<int>{SyncRep_TokenExpired});
        QCOMPARE(continued.count(), 0);
        QList<Sync_HttpInfo> marked;
        h.onEngine([&](MySyncThread& e) { marked = e.PendingRequests(); });
        QCOMPARE(marked.size(), 3);
        for (const Sync_HttpInfo& i : marked)
            QVERIFY(i.m_bResend);

        // The window refreshes the token and sends command 9.
        h.renewTokens();
        const QByteArray newToken = h.session().accessToken().toUtf8();
        h.command(SyncCmd_TokenRefreshed);
        QList<Sync_HttpInfo> resent;
        h.onEngine([&](MySyncThread& e) { resent = e.PendingRequests(); });
        QCOMPARE(resent.size(), 3);
        for (const Sync_HttpInfo& i : resent) {
            QVERIFY(!firstNumbers.contains(i.m_nHttpNum));
            QCOMPARE(i.m_nSendCount, 1);
            QVERIFY(!i.m_bResend);
        }
        QVERIFY(SyncHarness::waitFor([&] {
            int n = -1;
            h.onEngine([&](MySyncThread& e) { n = e.PendingRequestCount(); });
            return n == 0;
        }));
        QMutexLocker locker(&seen->mutex);
        QCOMPARE(seen->requests.size(), 6);
        for (int i = 3; i < 6; ++i)
            QCOMPARE(seen->requests.at(i).second, newToken);
        QCOMPARE(continued.count(), 3);
        QCOMPARE(h.reports().size(), 1);
    }

    // A request that keeps getting no answer is sent again with a growing
    // pause, a bounded number of times (fewer for requests that change the
    // service), and then given up so that its pass goes on.
    void unansweredRequestsAreBounded_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("sends");
        QTest::newRow("download address (safe to repeat)") << int(HT_DownUrl_Retry) << QStringLiteral("/api/v2/download_new") << 3;
        QTest::newRow("folder creation (changes the service)") << int(HT_CreateFolder) << QStringLiteral("/api/v2/folder/tree") << 2;
    }
    void unansweredRequestsAreBounded()
    {
        QFETCH(int, type);
        QFETCH(QString, path);
        QFETCH(int, sends);
        LineCounter given(QStringLiteral("request given up"));
        SyncHarness h;
        h.settings().set(ZelKeys::SyncRequestTimeoutMs, 200);
        h.settings().set(ZelKeys::SyncEmptyReplyMaxResends, 2);
        h.settings().set(ZelKeys::SyncUnsafeMaxResends, 1);
        QVERIFY2(h.start(), qPrintable(h.error()));
        auto count = std::make_shared<std::atomic<int>>(0);
        h.faults().setHook([count, path](const DevRequest& req, DevReply& rep) {
            if (req.path != path)
                return false;
            ++*count;
            QThread::msleep(600); // longer than the request's time-out
            rep.ok();
            return true;
        });
        h.onEngine([&](MySyncThread& e) { e.SendHttp(e.NewHttpInfo(HttpType(type), path, QStringLiteral("{}"))); });
        QVERIFY(SyncHarness::waitFor([&] { return given.count() == 1; }, 10000));
        QCOMPARE(count->load(), sends);
        int pending = -1;
        h.onEngine([&](MySyncThread& e) { pending = e.PendingRequestCount(); });
        QCOMPARE(pending, 0);
    }

    // With the network down nothing is sent again until it is back.
    void resendWaitsForNetwork()
    {
        SyncHarness h;
        QVERIFY2(h.start(), qPrintable(h.error()));
        auto count = std::make_shared<std::atomic<int>>(0);
        h.faults().setHook([count](const DevRequest& req, DevReply& rep) {
            if (req.kind != QLatin1String("download_new"))
                return false;
            if (++*count > 1)
                return false;
            rep.text(200, QByteArray()); // an empty answer
            return true;
        });
        h.netState().Set(2);
        h.onEngine([&](MySyncThread& e) {
            e.SendHttp(e.NewHttpInfo(HT_DownUrl_Retry, QStringLiteral("/api/v2/download_new"),
                                     QStringLiteral("{\"files_list\": [\"1\"],\"keep_right\": 1   }")));
        });
        QVERIFY(SyncHarness::waitFor([&] { return count->load() == 1; }));
        QTest::qWait(400);
        QCOMPARE(count->load(), 1);
        h.netState().Set(1);
        QVERIFY(SyncHarness::waitFor([&] { return count->load() == 2; }));
    }
};

QTEST_GUILESS_MAIN(TestSyncEngine)
#include "test_sync_engine.moc"
