// The personal engine against the dev service through the harness: the
// cycle gate, the listing pass into the staging tables, the request layer's
// resends, time-outs and token refreshes.

#include "SyncHarness.h"

#include "sync/common/ListingPage.h"
#include "sync/common/ListingProgress.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMutex>
#include <QtTest>

#include <algorithm>
#include <atomic>

namespace {
const QString kFolders = QStringLiteral("group_version_opera/get_version_folders");
const QString kFiles = QStringLiteral("group_version_opera/get_version_files");

// Lines of the engine's debug stream that contain one of some texts
// (counted by a message handler while the object lives).
class LineCounter
{
public:
    explicit LineCounter(const QStringList& texts)
    {
        {
            QMutexLocker locker(&s_mutex);
            s_texts = texts;
            s_counts.clear();
        }
        QLoggingCategory::setFilterRules(
            QStringLiteral("zel.sync.personal.debug=true\nzel.sync.requests.debug=true"));
        m_previous = qInstallMessageHandler(&LineCounter::handler);
    }
    explicit LineCounter(const QString& text) : LineCounter(QStringList{text}) {}
    ~LineCounter()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
    }
    // Lines with the text (the first text when none is given).
    int count(const QString& text = QString()) const
    {
        QMutexLocker locker(&s_mutex);
        return s_counts.value(text.isEmpty() ? s_texts.value(0) : text);
    }

private:
    static void handler(QtMsgType, const QMessageLogContext&, const QString& msg)
    {
        QMutexLocker locker(&s_mutex);
        for (const QString& text : qAsConst(s_texts))
            if (msg.contains(text))
                ++s_counts[text];
    }
    static inline QMutex s_mutex;
    static inline QStringList s_texts;
    static inline QMap<QString, int> s_counts;
    QtMessageHandler m_previous = nullptr;
};

// Stored folder paths of the id-path map (the new-folder pass puts every
// folder it takes there).
QStringList mappedPaths(const SyncHarness& h)
{
    QStringList out;
    for (const QVariantList& r : h.query(QStringLiteral("select path from TSync_Folder_IdPath_Map order by path")))
        out << r.value(0).toString();
    return out;
}

int pageOf(const DevRequest& req)
{
    return req.jsonBody(nullptr).value(QStringLiteral("page")).toInt();
}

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

    // ---- the listing's bookkeeping on its own -----------------------------------
    // Events of one engine: "page count series" for a staged page (100 per
    // page), "fail" for a page that could not be read or staged, "begin"
    // for the next cycle. Each page's step is checked, then the series the
    // cycle reached (-1: none) and whether it completed.
    void listingProgress_data()
    {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("series");
        QTest::addColumn<bool>("complete");
        QTest::newRow("one short page each: the smaller series")
            << QStringList{ "1 5 40", "1 0 38" } << QStringList{ "one", "both" } << 38 << true;
        QTest::newRow("99 items end a listing") << QStringList{ "1 99 40", "1 99 41" } << QStringList{ "one", "both" }
                                                << 40 << true;
        QTest::newRow("exactly 100 items ask for the next page")
            << QStringList{ "1 100 40", "2 0 39", "1 3 41" } << QStringList{ "next", "one", "both" } << 40 << true;
        QTest::newRow("more than asked for also asks on")
            << QStringList{ "1 101 40", "2 1 40", "1 0 40" } << QStringList{ "next", "one", "both" } << 40 << true;
        QTest::newRow("later pages' series do not count")
            << QStringList{ "1 100 50", "2 100 10", "3 0 5", "1 0 60" }
            << QStringList{ "next", "next", "one", "both" } << 50 << true;
        QTest::newRow("a failed page: nothing completes the cycle")
            << QStringList{ "1 100 50", "fail", "2 0 50", "1 0 40" } << QStringList{ "next", "ignored", "ignored" }
            << 50 << false;
        QTest::newRow("failed before any page") << QStringList{ "fail", "1 0 7", "1 0 8" }
                                                << QStringList{ "ignored", "ignored" } << -1 << false;
        QTest::newRow("a third completion is ignored")
            << QStringList{ "1 0 5", "1 0 6", "1 0 7" } << QStringList{ "one", "both", "ignored" } << 5 << true;
        QTest::newRow("the next cycle starts afresh")
            << QStringList{ "1 0 5", "fail", "begin", "1 0 9", "1 0 8" } << QStringList{ "one", "one", "both" } << 8
            << true;
    }
    void listingProgress()
    {
        QFETCH(QStringList, events);
        QFETCH(QStringList, steps);
        QFETCH(int, series);
        QFETCH(bool, complete);
        const QMap<ListingProgress::Step, QString> names{ { ListingProgress::Step::NextPage, "next" },
                                                          { ListingProgress::Step::OneListed, "one" },
                                                          { ListingProgress::Step::BothListed, "both" },
                                                          { ListingProgress::Step::Ignored, "ignored" } };
        ListingProgress progress;
        progress.Begin();
        QStringList seen;
        bool both = false;
        for (const QString& e : events) {
            if (e == QLatin1String("fail")) {
                progress.Fail();
                continue;
            }
            if (e == QLatin1String("begin")) {
                progress.Begin();
                both = false;
                continue;
            }
            const QStringList n = e.split(QLatin1Char(' '));
            const ListingProgress::Step step = progress.PageStaged(n.at(0).toInt(), n.at(1).toInt(), 100, n.at(2).toInt());
            both = both || step == ListingProgress::Step::BothListed;
            seen << names.value(step);
        }
        QCOMPARE(seen, steps);
        QCOMPARE(progress.Series(), series);
        QCOMPARE(both, complete);
        QCOMPARE(progress.Failed(), !complete);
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
        QVERIFY(h.stagedFolderNames().isEmpty());
        QCOMPARE(mappedPaths(h), QStringList{QStringLiteral(":/A")});
        QCOMPARE(h.stagedFileNames(), QStringList{QStringLiteral("a1")});
        const int sn = h.storedServerSn();
        QCOMPARE(sn, int(h.model().lastSerial(h.group())));

        h.serverMkdir(QStringLiteral("B"));
        h.serverWrite(QStringLiteral("B/b.txt"), "hello");
        QVERIFY(h.runCycle());
        QCOMPARE(mappedPaths(h), (QStringList{QStringLiteral(":/A"), QStringLiteral(":/B")}));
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

    // Two engines in one process, each on its own store and against its own
    // service, cycle at the same time; neither sees the other's rows.
    void twoEnginesTwoStores()
    {
        SyncHarness one;
        SyncHarness two;
        one.setOwnDatabase(true);
        two.setOwnDatabase(true);
        QVERIFY2(one.start(QStringLiteral("A/a1:4")), qPrintable(one.error()));
        QVERIFY2(two.start(QStringLiteral("B/b1:4, B/b2:2")), qPrintable(two.error()));
        QVERIFY(one.dbFile() != two.dbFile());
        QVERIFY(one.engine() != two.engine());
        one.tick();
        two.tick();
        QVERIFY(SyncHarness::waitFor([&] { return one.cyclesEnded() == 1 && two.cyclesEnded() == 1; }));
        QCOMPARE(one.stagedFileNames(), QStringList{QStringLiteral("a1")});
        QCOMPARE(two.stagedFileNames(), (QStringList{QStringLiteral("b1"), QStringLiteral("b2")}));
        QCOMPARE(mappedPaths(one), QStringList{QStringLiteral(":/A")});
        QCOMPARE(mappedPaths(two), QStringList{QStringLiteral(":/B")});
        QCOMPARE(one.storedServerSn(), int(one.model().lastSerial(one.group())));
        QCOMPARE(two.storedServerSn(), int(two.model().lastSerial(two.group())));
        // Each engine spoke only to its own service.
        QCOMPARE(one.faults().count(kFiles), 1);
        QCOMPARE(two.faults().count(kFiles), 1);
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

    // ---- paging ----------------------------------------------------------------------
    // Files in a folder new on the service stay in their staging rows, so
    // the staging table shows every listed item.
    void paging_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("pages");
        QTest::newRow("none") << 0 << 1;
        QTest::newRow("99") << 99 << 1;
        QTest::newRow("exactly 100, then an empty page") << 100 << 2;
        QTest::newRow("101") << 101 << 2;
        QTest::newRow("250") << 250 << 3;
    }
    void paging()
    {
        QFETCH(int, files);
        QFETCH(int, pages);
        SyncHarness h;
        QVERIFY2(h.start(QStringLiteral("P/")), qPrintable(h.error()));
        for (int i = 0; i < files; ++i)
            h.serverWrite(QStringLiteral("P/f%1.txt").arg(i, 3, 10, QLatin1Char('0')), "x");
        bool reached = false;
        QVERIFY(h.runCycle(15000, &reached));
        QVERIFY(reached);
        QCOMPARE(h.faults().count(kFiles), pages);
        QCOMPARE(h.faults().count(kFolders), 1);
        QCOMPARE(h.stagedFileNames().size(), files);
        QCOMPARE(h.storedServerSn(), int(h.model().lastSerial(h.group())));
        // Each page asks for the next page from the same version.
        const QList<DevRequest> asked = h.faults().requests(kFiles);
        for (int i = 0; i < asked.size(); ++i) {
            QCOMPARE(pageOf(asked[i]), i + 1);
            QCOMPARE(asked[i].jsonBody(nullptr).value(QStringLiteral("start_operation_version")).toInt(), 0);
        }
    }

    // The series number of a cycle is the one of the first pages: an
    // operation made while later pages are listed is listed again by the
    // next cycle instead of being skipped.
    void laterPagesKeepFirstPageSeries()
    {
        SyncHarness h;
        QVERIFY2(h.start(QStringLiteral("P/")), qPrintable(h.error()));
        for (int i = 0; i < 150; ++i)
            h.serverWrite(QStringLiteral("P/f%1.txt").arg(i, 3, 10, QLatin1Char('0')), "x");
        const int firstSeries = int(h.model().lastSerial(h.group()));
        SyncHarness* harness = &h;
        auto late = std::make_shared<std::atomic<bool>>(false);
        h.faults().setHook([harness, late](const DevRequest& req, DevReply&) {
            if (req.kind == kFiles && pageOf(req) == 2 && !late->exchange(true))
                harness->serverWrite(QStringLiteral("P/late.txt"), "late");
            return false;
        });
        bool reached = false;
        QVERIFY(h.runCycle(15000, &reached));
        QVERIFY(reached);
        QVERIFY(late->load());
        QVERIFY(h.model().lastSerial(h.group()) > firstSeries);
        QCOMPARE(h.storedServerSn(), firstSeries);
        h.faults().setHook(nullptr);
        QVERIFY(h.runCycle(15000, &reached));
        QVERIFY(reached);
        QCOMPARE(h.faults().lastRequest(kFiles).jsonBody(nullptr).value(QStringLiteral("start_operation_version")).toInt(),
                 firstSeries);
        QVERIFY(h.stagedFileNames().contains(QStringLiteral("late.txt")));
        QCOMPARE(h.storedServerSn(), int(h.model().lastSerial(h.group())));
    }

    // ---- listing failures ------------------------------------------------------------
    // A failed listing ends the cycle early and cleanly: nothing of the
    // failed listing is staged, no pass runs, the stored version stays and
    // the next cycle lists the same operations again.
    void listingFailures_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("files");
        QTest::newRow("folders: no status_code")
            << QByteArray("{\"entity\":{\"operation_series_number\":99,\"datas\":[]}}") << false;
        QTest::newRow("files: no entity") << QByteArray("{\"status_code\":200}") << true;
        QTest::newRow("folders: status 500") << QByteArray("{\"status_code\":500,\"message\":\"x\"}") << false;
        QTest::newRow("files: not JSON") << QByteArray("<html>busy</html>") << true;
    }
    void listingFailures()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, files);
        SyncHarness h;
        QVERIFY2(h.start(QStringLiteral("A/a1:4, B/")), qPrintable(h.error()));
        const int snBefore = h.storedServerSn();
        h.faults().forceRaw(files ? kFiles : kFolders, body);
        bool reached = true;
        QVERIFY(h.runCycle(10000, &reached));
        QVERIFY(!reached);
        QCOMPARE(h.storedServerSn(), snBefore);
        QVERIFY(files ? h.stagedFileNames().isEmpty() : h.stagedFolderNames().isEmpty());
        QVERIFY(mappedPaths(h).isEmpty());
        QVERIFY(h.reports().isEmpty());
        int inFlight = -1;
        bool running = true;
        h.onEngine([&](MySyncThread& e) {
            inFlight = e.PendingRequestCount();
            running = e.IsCycleRunning();
        });
        QCOMPARE(inFlight, 0);
        QVERIFY(!running);
        // The next cycle lists from the same version and completes.
        QVERIFY(h.runCycle(10000, &reached));
        QVERIFY(reached);
        QCOMPARE(h.faults().lastRequest(kFiles).jsonBody(nullptr).value(QStringLiteral("start_operation_version")).toInt(),
                 qMax(snBefore, 0));
        QCOMPARE(h.stagedFileNames(), QStringList{QStringLiteral("a1")});
        QCOMPARE(mappedPaths(h), (QStringList{QStringLiteral(":/A"), QStringLiteral(":/B")}));
        QCOMPARE(h.storedServerSn(), int(h.model().lastSerial(h.group())));
    }

    // A staging statement that fails part-way through a page rolls the
    // whole page back; the version stays and the next cycle stages it all.
    void stagingFailureRollsBack_data()
    {
        QTest::addColumn<int>("failing");
        // Statements of a page: begin, one per item, commit.
        QTest::newRow("second item") << 2;
        QTest::newRow("third item") << 3;
        QTest::newRow("commit") << 4;
    }
    void stagingFailureRollsBack()
    {
        QFETCH(int, failing);
        LineCounter notStaged(QStringLiteral("listing page could not be staged"));
        SyncHarness h;
        QVERIFY2(h.start(QStringLiteral("P/a:1, P/b:2, P/c:3")), qPrintable(h.error()));
        const int snBefore = h.storedServerSn();
        // No folder page to stage: the file page's statements are the next.
        h.faults().forceRaw(kFolders, listingBody(int(h.model().lastSerial(h.group()))));
        h.faults().setHook([failing](const DevRequest& req, DevReply&) {
            if (req.kind == kFiles)
                SqlRunner::failStatementAfter(failing);
            return false;
        });
        bool reached = true;
        QVERIFY(h.runCycle(10000, &reached));
        SqlRunner::failStatementAfter(-1);
        h.faults().setHook(nullptr);
        QVERIFY(!reached);
        QCOMPARE(notStaged.count(), 1);
        QVERIFY(h.stagedFileNames().isEmpty());
        QCOMPARE(h.storedServerSn(), snBefore);

        QVERIFY(h.runCycle(10000, &reached));
        QVERIFY(reached);
        QCOMPARE(h.stagedFileNames(), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
        QCOMPARE(h.storedServerSn(), int(h.model().lastSerial(h.group())));
    }

    // An expired token during the listing: both listings hear it, one
    // refresh through the session's gate follows, the cycle ends, and the
    // next cycle lists again from the same version with the new token.
    void listingTokenExpired()
    {
        SyncHarness h;
        QVERIFY2(h.start(QStringLiteral("A/a1:4")), qPrintable(h.error()));
        const QByteArray oldToken = h.session().accessToken().toUtf8();
        h.model().expireAccessToken(h.userNumber());
        bool reached = true;
        QVERIFY(h.runCycle(10000, &reached));
        QVERIFY(!reached);
        QVERIFY(SyncHarness::waitFor([&] { return h.faults().count(kFiles) == 1 && h.faults().count(kFolders) == 1; }));
        QTest::qWait(100);
        QCOMPARE(h.reports(), QList<int>{SyncRep_TokenExpired});
        QCOMPARE(h.tokenRefreshes(), 1);
        QVERIFY(h.stagedFileNames().isEmpty());
        const QByteArray newToken = h.session().accessToken().toUtf8();
        QVERIFY(newToken != oldToken);
        // Command 9 ended the wait: the next tick cycles.
        QVERIFY(h.runCycle(10000, &reached));
        QVERIFY(reached);
        QCOMPARE(h.faults().lastRequest(kFiles).header("X-auth-token"), newToken);
        QCOMPARE(h.faults().lastRequest(kFolders).header("X-auth-token"), newToken);
        QCOMPARE(h.stagedFileNames(), QStringList{QStringLiteral("a1")});
        QCOMPARE(h.reports().size(), 1);
    }

    // A listing the service does not answer ends with the request's
    // time-out: the cycle ends (never busy for ever) and the next one works.
    void listingTimeOutEndsCycle()
    {
        SyncHarness h;
        h.settings().set(ZelKeys::SyncRequestTimeoutMs, 300);
        QVERIFY2(h.start(QStringLiteral("A/")), qPrintable(h.error()));
        h.faults().stall(kFolders, 3000, 1);
        QElapsedTimer clock;
        clock.start();
        bool reached = true;
        QVERIFY(h.runCycle(10000, &reached));
        QVERIFY(!reached);
        QVERIFY2(clock.elapsed() < 2500, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(h.reports().isEmpty());
        h.faults().releaseStalls();
        QVERIFY(h.runCycle(10000, &reached));
        QVERIFY(reached);
        QCOMPARE(mappedPaths(h), QStringList{QStringLiteral(":/A")});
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

    // The cycle timer: the first tick comes one interval after the start
    // (no cycle at once); a tick while a cycle runs starts none (it logs the
    // running pass); the next tick after its end starts the next cycle;
    // sign-out stops the timer.
    void cycleTimerDrivesCycles()
    {
        SyncHarness h;
        h.setCycleTimerMs(300);
        QElapsedTimer clock;
        clock.start();
        QVERIFY2(h.start(), qPrintable(h.error()));
        QStringList events;
        QObject::connect(h.engine(), &MySyncThread::sig_CycleStarted, &h, [&](int n) { events << QStringLiteral("+%1").arg(n); });
        QObject::connect(h.engine(), &MySyncThread::sig_CycleEnded, &h, [&](int n, bool) { events << QStringLiteral("-%1").arg(n); });
        bool timerActive = false;
        h.onEngine([&](MySyncThread& e) { timerActive = e.IsCycleTimerActive(); });
        QVERIFY(timerActive);
        QVERIFY(SyncHarness::waitFor([&] { return h.cyclesEnded() == 1; }));
        QVERIFY2(clock.elapsed() >= 280, qPrintable(QString::number(clock.elapsed())));

        // The second cycle's listing takes several intervals.
        h.faults().stall(kFolders, 1200, 1);
        QVERIFY(SyncHarness::waitFor([&] { return h.cyclesStarted() == 3; }));
        QVERIFY(SyncHarness::waitFor([&] { return h.cyclesEnded() == 3; }));
        // Never two cycles at once: each start follows the previous end.
        const QStringList seen = events;
        for (int i = 0; i < seen.size(); ++i)
            QCOMPARE(seen.at(i), QStringLiteral("%1%2").arg(i % 2 ? QLatin1Char('-') : QLatin1Char('+')).arg(i / 2 + 1));
        int busyTicks = 0;
        for (const QString& line : h.logLines())
            busyTicks += line.startsWith(QStringLiteral("Sync 9.26  未执行完，或其它原因 --- Hint:")) ? 1 : 0;
        QVERIFY(busyTicks >= 2);

        h.command(SyncCmd_Stop);
        h.onEngine([&](MySyncThread& e) { timerActive = e.IsCycleTimerActive(); });
        QVERIFY(!timerActive);
        const int started = h.cyclesStarted();
        QTest::qWait(700);
        QCOMPARE(h.cyclesStarted(), started);
    }

    // "Stopped" (report 2) and the preferences' stop order wait until the
    // running cycle has ended; a full sync asked meanwhile waits as well.
    void stopReportsWaitForRunningCycle()
    {
        SyncHarness h;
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
        // The real walk ran: it holds the full-sync flag until the downloads start.
        QVERIFY(h.shared().activity->IsFullUpdateRunning());
        h.tick();
        QVERIFY(SyncHarness::waitFor([&] { return h.reports().size() == 2; }));
        QCOMPARE(h.reports().last(), int(SyncRep_SelectionStopped));
        QCOMPARE(h.cyclesStarted(), 1);
    }

    // The preferences hear that cycles stopped (and move the cloud folder)
    // only once the running cycle has ended, and only once.
    void rootStopOrderWaitsForRunningCycle()
    {
        SyncHarness h;
        QVERIFY2(h.start(), qPrintable(h.error()));
        int orders = 0;
        QObject::connect(h.engine(), &MySyncThread::sig_To_ZelSetting, &h, [&](const QString&) { ++orders; });
        h.faults().stall(kFiles, 1000, 1);
        h.tick();
        QVERIFY(SyncHarness::waitFor([&] { return h.cyclesStarted() == 1; }));
        h.command(SyncCmd_RootMoving);
        h.tick();
        h.onEngine([](MySyncThread&) {});
        QCoreApplication::processEvents();
        QCOMPARE(orders, 0);
        QVERIFY(SyncHarness::waitFor([&] { return h.cyclesEnded() == 1; }));
        for (int i = 0; i < 2; ++i) {
            h.tick();
            h.onEngine([](MySyncThread&) {});
        }
        QVERIFY(SyncHarness::waitFor([&] { return orders == 1; }));
        QTest::qWait(50);
        QCOMPARE(orders, 1);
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
        h.onEngine([](MySyncThread& e) { e.Parts().Downloads().HttpDownloadNewOne(QStringLiteral("1")); });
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
        // Every continued pass goes through the new-files step once.
        LineCounter continued(QStringLiteral("11.5  ----- vec_AddFile_CtoS size:"));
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
            // A folder rename, a file deletion and a file move with a new name.
            Sync_RenameInfo rename;
            rename.m_nKind = 1;
            rename.m_strNumber = QStringLiteral("900");
            rename.m_strName = QStringLiteral("N");
            Sync_FileOpInfo del;
            del.m_strAction = QStringLiteral("delete");
            del.m_strItemNumber = QStringLiteral("901");
            Sync_MoveRenameInfo move;
            move.m_strItemNumber = QStringLiteral("902");
            move.m_strTarget = QStringLiteral("0");
            move.m_strNewName = QStringLiteral("m.txt");
            e.Parts().Requests().HttpRename(rename, e.Parts().ChangedFolders().Replies());
            e.Parts().Requests().HttpMoveDelete(del, e.Parts().ChangedFiles().Replies());
            e.Parts().Requests().HttpMoveRename(move, e.Parts().ChangedFiles().Replies());
            for (const Sync_HttpInfo& i : e.PendingRequests())
                firstNumbers << i.m_nHttpNum;
        });
        QCOMPARE(firstNumbers.size(), 3);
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

    // Types the personal engine never sends are only entered by number;
    // command 9 sends again only what was marked for the new token.
    void unsentTypesAndUnmarkedEntriesStay()
    {
        SyncHarness h;
        h.setAutoRefreshToken(false);
        QVERIFY2(h.start(), qPrintable(h.error()));
        QList<int> numbers;
        h.onEngine([&](MySyncThread& e) {
            for (HttpType type : {HT_Groups, HT_GroupTree_Next, HT_Version_List}) {
                const Sync_HttpInfo info = e.Parts().Channel().NewHttpInfo(type, QStringLiteral("/api/v2/groups"));
                numbers << info.m_nHttpNum;
                e.Parts().Channel().SendHttp(info, nullptr);
            }
        });
        // Pending numbers, and -1 when anything is in flight.
        const auto pendingNumbers = [&h] {
            QList<int> out;
            h.onEngine([&](MySyncThread& e) {
                for (const Sync_HttpInfo& info : e.PendingRequests())
                    out << info.m_nHttpNum;
                if (e.InFlightRequestCount() != 0)
                    out << -1;
            });
            std::sort(out.begin(), out.end());
            return out;
        };
        QCOMPARE(pendingNumbers(), numbers);
        h.command(SyncCmd_TokenRefreshed);
        QCOMPARE(pendingNumbers(), numbers);
        QTest::qWait(100);
        QCOMPARE(h.faults().count(QStringLiteral("groups")), 0);
        QCOMPARE(h.faults().count(QStringLiteral("unknown")), 0);
    }

    // A request that keeps getting no answer is sent again with a growing
    // pause, a bounded number of times (fewer for requests that change the
    // service, none for a creation, which would make a second folder), and
    // then given up so that its pass goes on.
    void unansweredRequestsAreBounded_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("sends");
        QTest::newRow("download address (safe to repeat)") << int(HT_DownUrl_Retry) << QStringLiteral("/api/v2/download_new") << 3;
        QTest::newRow("emptied folder's deletion (changes the service)")
            << int(HT_DelEmptyFolder) << QStringLiteral("/api/v2/folder/del_empty_folder") << 2;
        QTest::newRow("folder creation (never sent twice)") << int(HT_CreateFolder) << QStringLiteral("/api/v2/folder/tree") << 1;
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
        h.onEngine([&](MySyncThread& e) {
            if (type == HT_DownUrl_Retry)
                e.Parts().Downloads().HttpDownloadNewOne(QStringLiteral("1"));
            else if (type == HT_DelEmptyFolder)
                e.Parts().Requests().HttpDelEmptyFolder(QStringLiteral("5"), e.Parts().DeletedFolders().Replies());
            else
                e.Parts().Requests().HttpCreateFolder(QStringLiteral("0"), QStringLiteral("N"), QStringLiteral("t1"),
                                              e.Parts().NewFolders().Replies());
        });
        QVERIFY(SyncHarness::waitFor([&] { return given.count() == 1; }, 10000));
        QCOMPARE(count->load(), sends);
        int pending = -1;
        h.onEngine([&](MySyncThread& e) { pending = e.PendingRequestCount(); });
        QCOMPARE(pending, 0);
    }

    // The download list has its own time-out: unanswered in time it is
    // aborted and forgotten (its sender is told it was given up), and
    // nothing of it reaches the reply's handler later; answered in time,
    // the time-out finds nothing to do.
    void downloadListTimeOut_data()
    {
        QTest::addColumn<int>("stallMs");
        QTest::addColumn<bool>("timedOut");
        QTest::newRow("answered in time") << 0 << false;
        QTest::newRow("no answer in time") << 1500 << true;
    }
    void downloadListTimeOut()
    {
        QFETCH(int, stallMs);
        QFETCH(bool, timedOut);
        LineCounter lines(QStringList{QStringLiteral("1.18 无法获得地址"), QStringLiteral("1.18 正常获得地址"),
                                      QStringLiteral("ListenBackHttp"), QStringLiteral("12.27  未成功，进行下一组")});
        SyncHarness h;
        h.settings().set(ZelKeys::SyncDownListTimeoutMs, 300);
        QVERIFY2(h.start(), qPrintable(h.error()));
        if (stallMs > 0)
            h.faults().stall(QStringLiteral("/api/v2/download_new"), stallMs, 1);
        // Read and written on the engine's thread only.
        int replies = 0, givenUp = 0;
        h.onEngine([&](MySyncThread& e) {
            Sync_HttpInfo info = e.Parts().Channel().NewHttpInfo(HT_PersonalDownList, QStringLiteral("/api/v2/download_new"),
                                                         QStringLiteral("{\"files_list\": [\"1\"]}"));
            info.m_nDownKey = 1;
            e.Parts().Channel().SendHttp(
                info,
                [&replies](const Sync_HttpInfo&, const QString&, QString&) {
                    ++replies;
                    return int(Reply_Success);
                },
                [&givenUp](const Sync_HttpInfo&) { ++givenUp; });
        });
        QVERIFY(SyncHarness::waitFor(
            [&] { return lines.count(QStringLiteral("1.18 无法获得地址")) + lines.count(QStringLiteral("1.18 正常获得地址")) == 1; }));
        // Read on the engine's thread: the time-out's step has ended.
        int pending = -1, inFlight = -1;
        h.onEngine([&](MySyncThread& e) {
            pending = e.PendingRequestCount();
            inFlight = e.InFlightRequestCount();
        });
        QCOMPARE(lines.count(QStringLiteral("1.18 无法获得地址")), timedOut ? 1 : 0);
        QCOMPARE(lines.count(QStringLiteral("12.27  未成功，进行下一组")), timedOut ? 1 : 0);
        QCOMPARE(inFlight, 0);
        if (timedOut)
            QCOMPARE(pending, 0);
        // Past the stall: a timed-out request never reaches its handler.
        QTest::qWait(stallMs + 200);
        QCOMPARE(lines.count(QStringLiteral("ListenBackHttp")), timedOut ? 0 : 1);
        int seenReplies = -1, seenGivenUp = -1;
        h.onEngine([&](MySyncThread&) {
            seenReplies = replies;
            seenGivenUp = givenUp;
        });
        QCOMPARE(seenReplies, timedOut ? 0 : 1);
        QCOMPARE(seenGivenUp, timedOut ? 1 : 0);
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
        h.onEngine([&](MySyncThread& e) { e.Parts().Downloads().HttpDownloadNewOne(QStringLiteral("1")); });
        QVERIFY(SyncHarness::waitFor([&] { return count->load() == 1; }));
        QTest::qWait(400);
        QCOMPARE(count->load(), 1);
        h.netState().Set(1);
        QVERIFY(SyncHarness::waitFor([&] { return count->load() == 2; }));
    }
};

QTEST_GUILESS_MAIN(TestSyncEngine)
#include "test_sync_engine.moc"
