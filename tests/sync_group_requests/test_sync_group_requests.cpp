// The group engine's requests and version listings against a small HTTP
// responder on 127.0.0.1:
// - the paged listings staged into a group store (a full page asks for one
//   more, items go by their own type, the version reached is the smallest
//   of the first pages, failed replies end the listing without a version),
//   with the replies of the two listings arriving in any order;
// - the request channel under the engine's shell: an expired token on two
//   requests asks the window once and the new token sends both again;
// - whole cycles of the shell: an expired token, a reply that is not JSON
//   and another status end or hold the cycle with the stored version
//   unchanged; the next good listing stores it.

#include "net/MiniHttpServer.h"

#include "core/ZelCodes.h"
#include "core/ZelGroupsInfo.h"
#include "core/ZelSession.h"
#include "core/ZelSettings.h"
#include "store/EngineContext.h"
#include "store/SqlStore.h"
#include "sync/common/ListingPage.h"
#include "sync/common/SyncReplyStatus.h"
#include "sync/common/VersionListing.h"
#include "sync/group/GroupSyncStore.h"
#include "sync/group/MySync_GroupThread.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString kUser = QStringLiteral("1001");
const int kGroup = 4321;

QJsonObject item(const QString& type, int number, const QString& parent = QStringLiteral("0"))
{
    QJsonObject o;
    o.insert(QStringLiteral("type"), type);
    o.insert(QStringLiteral("name"), type + QString::number(number));
    o.insert(QStringLiteral("number"), QString::number(number));
    o.insert(QStringLiteral("parent_number"), parent);
    o.insert(QStringLiteral("path"), QStringLiteral("/") + type + QString::number(number));
    o.insert(QStringLiteral("status"), 1);
    o.insert(QStringLiteral("level"), 1);
    if (type == QLatin1String("file")) {
        o.insert(QStringLiteral("version"), 1);
        o.insert(QStringLiteral("file_size"), 12.0);
    }
    return o;
}

// A listing page of `count` items of `type` numbered from `first`, with
// `extra` items appended as given.
QByteArray page(int series, const QString& type, int first, int count, const QList<QJsonObject>& extra = {})
{
    QJsonArray datas;
    for (int i = 0; i < count; ++i)
        datas.append(item(type, first + i));
    for (const QJsonObject& o : extra)
        datas.append(o);
    QJsonObject entity;
    entity.insert(QStringLiteral("operation_series_number"), series);
    entity.insert(QStringLiteral("datas"), datas);
    QJsonObject reply;
    reply.insert(QStringLiteral("status_code"), 200);
    reply.insert(QStringLiteral("entity"), entity);
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

MiniAnswer ok(const QByteArray& body)
{
    return MiniAnswer{ 200, body, false };
}

// The listing (folders or files) and page a request asks for.
struct Asked
{
    bool folders = false;
    int page = 0;
    int group = 0;
    int start = -1;
};

Asked asked(const MiniRequest& r)
{
    const QJsonObject o = QJsonDocument::fromJson(r.body).object();
    Asked a;
    a.folders = r.target.endsWith("get_version_folders");
    a.page = o.value(QStringLiteral("page")).toInt();
    a.group = o.value(QStringLiteral("group_id")).toInt();
    a.start = o.value(QStringLiteral("start_operation_version")).toInt();
    return a;
}

// The answers of one listing by page; a page past the list is empty.
using Pages = QList<MiniAnswer>;

} // namespace

Q_DECLARE_METATYPE(Pages)

class TestSyncGroupRequests : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_tmp;
    MiniHttpServer* m_server = nullptr;
    ZelSession* m_session = nullptr;
    EngineContext m_context;
    int m_nRun = 0;

    void signIn(const QString& token)
    {
        m_session->updateAccount([&](AccountInfo& a) {
            a.m_strUserNum = kUser;
            a.m_strXToken = token;
        });
    }

    std::shared_ptr<SqlStore> newStoreFile()
    {
        return SqlStore::qtSqlite(m_tmp->path() + QStringLiteral("/%1.db").arg(kGroup),
                                  QStringLiteral("group-requests-%1").arg(++m_nRun));
    }

    QStringList staged(GroupSyncStore& store, const char* table)
    {
        QStringList ids;
        if (!store.Runner().QueryTextColumn(QStringLiteral("SELECT f_id FROM %1 WHERE user_number = ? AND group_number = ? "
                                                           "ORDER BY CAST(f_id AS INTEGER)")
                                                .arg(QLatin1String(table)),
                                            ids, { kUser, kGroup }))
            return { QStringLiteral("<%1 cannot be read>").arg(QLatin1String(table)) };
        return ids;
    }

    static QStringList numbers(int first, int count)
    {
        QStringList out;
        for (int i = 0; i < count; ++i)
            out << QString::number(first + i);
        return out;
    }

    // A listing over a store of its own, and what it told its driver.
    struct ListingRig
    {
        SyncSpace space;
        std::unique_ptr<GroupSyncStore> store;
        std::unique_ptr<QNetworkAccessManager> network;
        std::unique_ptr<VersionListing> listing;
        int currentCycle = 1;
        int listed = 0;
        int tokenExpired = 0;
        QStringList failures;
    };

    std::unique_ptr<ListingRig> makeListing()
    {
        auto rig = std::make_unique<ListingRig>();
        rig->space.user = kUser;
        rig->space.group = kGroup;
        rig->space.isGroup = true;
        rig->store = std::make_unique<GroupSyncStore>(newStoreFile());
        if (!rig->store->Open())
            return nullptr;
        rig->store->SetOwnIdentity(kUser, kGroup);
        rig->network = std::make_unique<QNetworkAccessManager>();
        ListingRig* r = rig.get();
        rig->listing = std::make_unique<VersionListing>(
            m_context, rig->space,
            [r](const ListingPage& p) { return r->store->staging().StageListing(p.m_folders, p.m_files); },
            VersionListing::PassDriver{ [r](int cycle) { return cycle == r->currentCycle; }, [r] { ++r->listed; },
                                        [r](const char* why) { r->failures << QLatin1String(why); },
                                        [r] { ++r->tokenExpired; } });
        return rig;
    }

    // The group record and context of an engine built in this thread.
    std::unique_ptr<MySync_GroupThread> makeEngine()
    {
        ZelGroupsInfo group;
        group.m_strUserNum = kUser;
        group.m_strGroupNum = QString::number(kGroup);
        group.m_strGroupName = QStringLiteral("组");
        group.m_strKey = kUser + group.m_strGroupNum;
        group.m_strGroupDir = m_tmp->path() + QStringLiteral("/group");
        group.m_strDbPath = m_tmp->path() + QStringLiteral("/%1.db").arg(kGroup);
        QDir().mkpath(group.m_strGroupDir);
        EngineContext context = m_context;
        context.store = newStoreFile();
        int next = 500;
        return std::make_unique<MySync_GroupThread>(group, context, [next]() mutable { return ++next; });
    }

    static QString key() { return kUser + QString::number(kGroup); }

private slots:
    void init()
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
        m_server = new MiniHttpServer(this);
        QVERIFY(m_server->start());
        m_session = new ZelSession(this);
        signIn(QStringLiteral("tok-1"));
        m_context = EngineContext();
        m_context.session = m_session;
        m_context.settings.set(ZelKeys::ApiBaseUrl, m_server->url(QString()));
        m_context.settings.set(ZelKeys::SyncResendDelayMs, 50);
        m_context.settings.set(ZelKeys::SyncResendMaxDelayMs, 200);
        m_context.settings.set(ZelKeys::GroupAllowCyclesMs, 1);
        m_context.settings.set(ZelKeys::GroupCycleMs, 3600000); // ticks are driven by the test
    }

    void cleanup()
    {
        delete m_server;
        delete m_session;
        m_server = nullptr;
        m_session = nullptr;
        m_tmp.reset();
    }

    // Each row: the pages of both listings (a page past the list is empty)
    // and what the listing makes of them.
    void listingPages_data()
    {
        QTest::addColumn<Pages>("folders");
        QTest::addColumn<Pages>("files");
        QTest::addColumn<int>("folderRequests");
        QTest::addColumn<int>("fileRequests");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<int>("reached");
        QTest::addColumn<QStringList>("stagedFolders");
        QTest::addColumn<QStringList>("stagedFiles");
        QTest::addColumn<QString>("failure"); // empty: none

        // A last page with exactly as many items as asked for is followed by
        // one more request; the later pages' versions are not used.
        QTest::newRow("exactly 100 items")
            << Pages{ ok(page(9, "folder", 1, 100)), ok(page(3, "folder", 0, 0)) } << Pages{ ok(page(8, "file", 0, 0)) }
            << 2 << 1 << true << 8 << numbers(1, 100) << QStringList() << QString();
        QTest::newRow("100 items, some of another type")
            << Pages{ ok(page(6, "folder", 1, 98, { item("link", 900), item("", 901) })), ok(page(6, "folder", 0, 0)) }
            << Pages{ ok(page(6, "file", 0, 0)) } << 2 << 1 << true << 6 << numbers(1, 98) << QStringList() << QString();
        QTest::newRow("items go by their own type")
            << Pages{ ok(page(4, "folder", 1, 1, { item("file", 50) })) }
            << Pages{ ok(page(4, "file", 60, 1, { item("folder", 2) })) } << 1 << 1 << true << 4
            << QStringList{ "1", "2" } << QStringList{ "50", "60" } << QString();
        QTest::newRow("smallest of the first pages")
            << Pages{ ok(page(7, "folder", 1, 1)) } << Pages{ ok(page(5, "file", 10, 1)) } << 1 << 1 << true << 5
            << QStringList{ "1" } << QStringList{ "10" } << QString();
        // (The other listing holds nothing here: whether its page is read
        // before or after the failure is up to the network.)
        QTest::newRow("not JSON") << Pages{ ok("<html>busy</html>") } << Pages{ ok(page(5, "file", 0, 0)) } << 1 << 1
                                  << false << -1 << QStringList() << QStringList() << "listing reply is not JSON";
        QTest::newRow("empty body (failed transfer)")
            << Pages{ MiniAnswer{ 502, QByteArray(), false } } << Pages{ ok(page(5, "file", 0, 0)) } << 1 << 1 << false
            << -1 << QStringList() << QStringList() << "listing reply is not JSON";
        QTest::newRow("token expired")
            << Pages{ ok(page(5, "folder", 0, 0)) } << Pages{ ok("{\"status_code\":4011}") } << 1 << 1 << false << -1
            << QStringList() << QStringList() << "token expired";
        QTest::newRow("another status")
            << Pages{ ok("{\"status_code\":500,\"message\":\"x\"}") } << Pages{ ok(page(5, "file", 0, 0)) } << 1 << 1
            << false << -1 << QStringList() << QStringList() << "listing reply reports a failure";
        QTest::newRow("success without entity")
            << Pages{ ok("{\"status_code\":200}") } << Pages{ ok(page(5, "file", 0, 0)) } << 1 << 1 << false << -1
            << QStringList() << QStringList() << "listing reply reports a failure";
        // A second page that fails keeps the first page's rows but no version.
        QTest::newRow("second page fails")
            << Pages{ ok(page(9, "folder", 1, 100)), ok("oops") } << Pages{ ok(page(8, "file", 0, 0)) } << 2 << 1
            << false << -1 << numbers(1, 100) << QStringList() << "listing reply is not JSON";
    }
    void listingPages()
    {
        QFETCH(Pages, folders);
        QFETCH(Pages, files);
        QFETCH(int, folderRequests);
        QFETCH(int, fileRequests);
        QFETCH(bool, listed);
        QFETCH(int, reached);
        QFETCH(QStringList, stagedFolders);
        QFETCH(QStringList, stagedFiles);
        QFETCH(QString, failure);

        m_server->responder = [&](const MiniRequest& r, int) {
            const Asked a = asked(r);
            const Pages& pages = a.folders ? folders : files;
            return pages.value(a.page - 1, ok(page(1, "file", 0, 0)));
        };
        auto rig = makeListing();
        QVERIFY(rig);
        rig->listing->Start(rig->network.get(), 1, 3);
        QTRY_VERIFY(rig->listed > 0 || !rig->failures.isEmpty());
        // Whatever is still in flight settles (a failed listing sends no
        // further page).
        QTRY_COMPARE(rig->listing->InFlightCount(), 0);

        int folderAsked = 0;
        int fileAsked = 0;
        for (const MiniRequest& r : m_server->requests) {
            const Asked a = asked(r);
            QCOMPARE(a.group, kGroup);
            QCOMPARE(a.start, 3);
            QCOMPARE(r.headers.value("x-auth-token"), QByteArray("tok-1"));
            (a.folders ? folderAsked : fileAsked)++;
            QCOMPARE(a.page, a.folders ? folderAsked : fileAsked);
        }
        QCOMPARE(folderAsked, folderRequests);
        QCOMPARE(fileAsked, fileRequests);
        QCOMPARE(rig->listed, listed ? 1 : 0);
        if (listed)
            QCOMPARE(rig->listing->NewServerSn(), reached);
        QCOMPARE(rig->failures, failure.isEmpty() ? QStringList() : QStringList{ failure });
        QCOMPARE(rig->tokenExpired, failure == QLatin1String("token expired") ? 1 : 0);
        if (failure == QLatin1String("listing reply is not JSON"))
            QVERIFY(rig->listing->LastDiffError().startsWith(QStringLiteral("11.26 差异化json 解析错误 :")));
        QCOMPARE(staged(*rig->store, "TSyncfolder_tempStoC"), stagedFolders);
        QCOMPARE(staged(*rig->store, "TSyncfile_tempStoC"), stagedFiles);
    }

    // Without network access the cycle is told once that its listing failed.
    void listingWithoutNetworkFailsOnce()
    {
        auto rig = makeListing();
        QVERIFY(rig);
        rig->listing->Start(nullptr, 1, 0);
        QCOMPARE(rig->failures, QStringList{ "no network for the listing" });
        QCOMPARE(rig->listed, 0);
        QCOMPARE(rig->listing->InFlightCount(), 0);
    }

    // The two listings' replies in either order: the passes are told once,
    // after the last page of both; an expired token on one listing leaves
    // the other's completion without effect; a reply of an earlier cycle is
    // not staged.
    void listingsInterleaved_data()
    {
        QTest::addColumn<QStringList>("order"); // which held reply is answered next: F folders, f files
        QTest::addColumn<bool>("folderTokenExpires");
        QTest::newRow("folders finish first") << QStringList{ "F", "f", "F", "f" } << false;
        QTest::newRow("files finish first") << QStringList{ "f", "F", "f", "F" } << false;
        QTest::newRow("files both pages, then folders") << QStringList{ "f", "f", "F", "F" } << false;
        QTest::newRow("folder token expires, files complete") << QStringList{ "f", "F", "f" } << true;
    }
    void listingsInterleaved()
    {
        QFETCH(QStringList, order);
        QFETCH(bool, folderTokenExpires);
        m_server->responder = [](const MiniRequest&, int) { return MiniAnswer{ 200, QByteArray(), true }; };
        auto rig = makeListing();
        QVERIFY(rig);

        // A reply of cycle 1 arriving while cycle 2 runs is not staged.
        rig->listing->Start(rig->network.get(), 1, 0);
        QTRY_COMPARE(m_server->heldRequests().size(), 2);
        rig->currentCycle = 2;
        for (int index : m_server->heldRequests())
            QVERIFY(m_server->answerHeld(index, ok(page(2, "folder", 700, 1, { item("file", 701) }))));
        QTRY_COMPARE(rig->listing->InFlightCount(), 0);
        QVERIFY(staged(*rig->store, "TSyncfolder_tempStoC").isEmpty());
        QVERIFY(staged(*rig->store, "TSyncfile_tempStoC").isEmpty());
        const int earlier = m_server->requests.size();

        rig->listing->Start(rig->network.get(), 2, 0);
        for (const QString& next : order) {
            QCOMPARE(rig->listed, 0);
            const bool folders = next == QLatin1String("F");
            int index = -1;
            QTRY_VERIFY([&] {
                for (int held : m_server->heldRequests())
                    if (held >= earlier && asked(m_server->requests.at(held)).folders == folders)
                        index = held;
                return index >= 0;
            }());
            const int pageNo = asked(m_server->requests.at(index)).page;
            MiniAnswer answer;
            if (folders && folderTokenExpires)
                answer = ok("{\"status_code\":401}");
            else if (pageNo == 1)
                answer = ok(page(folders ? 12 : 11, folders ? "folder" : "file", folders ? 1 : 1001, 100));
            else
                answer = ok(page(40, folders ? "folder" : "file", 0, 0));
            // The reply is read (its page asked for the next one, or its
            // listing has nothing in flight any more) before the next one
            // is answered.
            const int inFlight = rig->listing->InFlightCount();
            const int requests = m_server->requests.size();
            QVERIFY(m_server->answerHeld(index, answer));
            QTRY_VERIFY(rig->listing->InFlightCount() < inFlight || m_server->requests.size() > requests);
        }
        if (folderTokenExpires) {
            QTRY_COMPARE(rig->listing->InFlightCount(), 0);
            QCOMPARE(rig->listed, 0);
            QCOMPARE(rig->tokenExpired, 1);
            QCOMPARE(rig->failures, QStringList{ "token expired" });
            // The file listing's first page was staged before the expiry;
            // its last page, after it, completes nothing.
            QCOMPARE(staged(*rig->store, "TSyncfile_tempStoC"), numbers(1001, 100));
            QVERIFY(staged(*rig->store, "TSyncfolder_tempStoC").isEmpty());
            return;
        }
        QTRY_COMPARE(rig->listed, 1);
        QCOMPARE(rig->listing->NewServerSn(), 11);
        QVERIFY(rig->failures.isEmpty());
        QCOMPARE(staged(*rig->store, "TSyncfolder_tempStoC"), numbers(1, 100));
        QCOMPARE(staged(*rig->store, "TSyncfile_tempStoC"), numbers(1001, 100));
        QCOMPARE(m_server->requests.size() - earlier, 4);
    }

    // Two requests meet an expired token: the window is asked once; the new
    // token sends both again under new numbers with the same handlers and
    // their old records are gone. A sign-out drops what is still pending.
    void expiredTokenOnTwoRequestsAsksOnce()
    {
        m_server->responder = [](const MiniRequest& r, int) {
            return r.headers.value("x-auth-token") == "tok-1" ? ok("{\"status_code\":4011}")
                                                                : ok("{\"status_code\":200}");
        };
        auto engine = makeEngine();
        QStringList words;
        connect(engine.get(), &MySync_GroupThread::sig_To_MyWindow, this, [&](const QString& w) { words << w; });
        engine->slot_From_myWindow(QStringLiteral("Sync_Group_SetUp"), key());
        QVERIFY(engine->IsSetUp());

        SyncRequestChannel& channel = engine->Requests();
        QList<int> seen;
        auto handler = [&seen](const Sync_HttpInfo& info, const QString& body, QString& error) {
            seen << info.m_nHttpNum;
            return ReadSyncReplyResult(body, error);
        };
        const Sync_HttpInfo a = channel.NewHttpInfo(HT_Rename, QStringLiteral("/api/v2/rename"), QStringLiteral("{}"));
        const Sync_HttpInfo b = channel.NewHttpInfo(HT_Rename, QStringLiteral("/api/v2/rename"), QStringLiteral("{}"));
        channel.SendHttp(a, handler);
        channel.SendHttp(b, handler);
        QTRY_COMPARE(seen.size(), 2);
        QCOMPARE(words, QStringList{ "Refresh_Token" });
        QCOMPARE(channel.PendingCount(), 2);
        QVERIFY(channel.Pending(a.m_nHttpNum) && channel.Pending(a.m_nHttpNum)->m_bResend);
        QVERIFY(channel.Pending(b.m_nHttpNum) && channel.Pending(b.m_nHttpNum)->m_bResend);

        // Before the answer the engine asks no more (the uploader's expiry
        // included).
        engine->Slot__MyHttpUpload_Files__token_OutOfData();
        QCOMPARE(words.size(), 1);

        signIn(QStringLiteral("tok-2"));
        engine->slot_From_myWindow(QStringLiteral("Refresh_Token_True"), key());
        QTRY_COMPARE(seen.size(), 4);
        QTRY_COMPARE(channel.PendingCount(), 0);
        const QList<int> resent = seen.mid(2);
        QVERIFY(!resent.contains(a.m_nHttpNum) && !resent.contains(b.m_nHttpNum));
        QVERIFY(resent.at(0) != resent.at(1));
        QCOMPARE(m_server->requests.size(), 4);
        for (int i = 2; i < 4; ++i)
            QCOMPARE(m_server->requests.at(i).headers.value("x-auth-token"), QByteArray("tok-2"));
        QCOMPARE(words.size(), 1);

        // The next expiry asks again, also after a refused refresh.
        signIn(QStringLiteral("tok-1"));
        channel.SendHttp(channel.NewHttpInfo(HT_Rename, QStringLiteral("/api/v2/rename"), QStringLiteral("{}")), handler);
        QTRY_COMPARE(words.size(), 2);
        engine->slot_From_myWindow(QStringLiteral("Refresh_Token_False"), key());
        channel.SendHttp(channel.NewHttpInfo(HT_Rename, QStringLiteral("/api/v2/rename"), QStringLiteral("{}")), handler);
        QTRY_COMPARE(words.size(), 3);
        QCOMPARE(words.last(), QStringLiteral("Refresh_Token"));

        // A sign-out drops the requests still waiting for a token.
        QCOMPARE(channel.PendingCount(), 2);
        engine->slot_From_myWindow(QStringLiteral("SyncThread_NewLog_Out"), kUser);
        QCOMPARE(channel.PendingCount(), 0);
    }

    // Whole cycles of the shell against the responder. The first cycle's
    // listing fails as the row says; the stored version stays; the next
    // cycle (after the window's answer where the cycle waits on a token)
    // lists from the unchanged version and stores the new one.
    void cycleAfterAFailedListing_data()
    {
        QTest::addColumn<QByteArray>("firstReply");
        QTest::addColumn<bool>("stall");
        QTest::addColumn<bool>("waitsOnToken");
        QTest::addColumn<QString>("notice");
        QTest::newRow("token expired") << QByteArray("{\"status_code\":4018}") << false << true << QString();
        QTest::newRow("not JSON") << QByteArray("Bad Gateway") << false << false
                                  << "11.26 差异化json 解析错误 :Bad Gateway";
        QTest::newRow("another status") << QByteArray("{\"status_code\":503}") << false << false
                                        << "返回值出错 ，status_code 503";
        // Released by the cycle's time-out.
        QTest::newRow("no answer") << QByteArray() << true << false << QString();
    }
    void cycleAfterAFailedListing()
    {
        QFETCH(QByteArray, firstReply);
        QFETCH(bool, stall);
        QFETCH(bool, waitsOnToken);
        QFETCH(QString, notice);
        bool fail = true;
        m_server->responder = [&](const MiniRequest& r, int) {
            if (fail)
                return MiniAnswer{ 200, firstReply, stall };
            return ok(asked(r).folders ? page(30, "folder", 1, 1) : page(31, "file", 10, 1));
        };
        if (stall)
            m_context.settings.set(ZelKeys::GroupCycleTimeoutMs, 1500);
        auto engine = makeEngine();
        QStringList words;
        QList<bool> ends;
        connect(engine.get(), &MySync_GroupThread::sig_To_MyWindow, this, [&](const QString& w) { words << w; });
        connect(engine.get(), &MySync_GroupThread::sig_CycleEnded, this, [&](int, bool reached) { ends << reached; });
        engine->slot_From_myWindow(QStringLiteral("Sync_Group_SetUp"), key());
        engine->slot_From_myWindow(QStringLiteral("SyncThread_NewLog_In"), key());
        QTRY_VERIFY(engine->Gate().CanCycle());
        // The group's row exists once its serials were read; version 17 stored.
        QVERIFY(engine->Store().serials().Load_SyncGroupsSN(kUser, kGroup));
        QVERIFY(engine->Store().serials().Update_SyncGroupsSN_s_sn(kUser, kGroup, 17));
        QVERIFY(engine->Store().serials().Load_SyncGroupsSN(kUser, kGroup));

        engine->process_SyncF();
        QVERIFY(engine->Gate().CycleBusy());
        if (waitsOnToken) {
            // Both listings expire; the window is asked once and the cycle
            // waits for the answer.
            QTRY_COMPARE(engine->Listing().InFlightCount(), 0);
            QCOMPARE(words, QStringList{ "Refresh_Token" });
            QVERIFY(engine->Gate().CycleBusy());
            QVERIFY(ends.isEmpty());
            engine->slot_From_myWindow(QStringLiteral("Refresh_Token_True"), key());
        }
        QTRY_COMPARE(ends, QList<bool>{ false });
        QVERIFY(!engine->Gate().CycleBusy());
        // The other listing's reply of the ended cycle comes and is ignored.
        if (!stall)
            QTRY_COMPARE(engine->Listing().InFlightCount(), 0);
        // The other listing's request, dropped with the ended cycle, may
        // still reach the server later (or not at all).
        QVERIFY(m_server->requests.size() <= 2);
        QCOMPARE(engine->CycleNotice(), notice);
        QCOMPARE(engine->Store().serials().Sn(kUser, kGroup).s_sn, 17);
        for (const MiniRequest& r : m_server->requests)
            QCOMPARE(asked(r).start, 17);

        // The next cycle lists from the unchanged version and stores the
        // smallest of its first pages.
        fail = false;
        const int before = m_server->requests.size();
        engine->process_SyncF();
        QTRY_COMPARE(ends.size(), 2);
        QCOMPARE(ends.last(), true);
        // Both listings of the new cycle ask from the unchanged version
        // (a late request of an earlier cycle may arrive among them).
        int fromStored = 0;
        for (int i = before; i < m_server->requests.size(); ++i)
            fromStored += asked(m_server->requests.at(i)).start == 17 ? 1 : 0;
        QVERIFY(fromStored >= 2);
        QCOMPARE(engine->ServerSn(), 30);
        QVERIFY(engine->Store().serials().Load_SyncGroupsSN(kUser, kGroup));
        QCOMPARE(engine->Store().serials().Sn(kUser, kGroup).s_sn, 30);
        QCOMPARE(words.size(), waitsOnToken ? 1 : 0);
    }
};

QTEST_GUILESS_MAIN(TestSyncGroupRequests)
#include "test_sync_group_requests.moc"
