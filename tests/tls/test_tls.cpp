// Every network client over HTTPS and WSS against the dev service. With the
// test authority trusted, sign-in (push channel and avatar included), a
// listing, a download, an upload, an earlier version and an update work.
// With a certificate that is untrusted, expired or issued for another name,
// each client refuses before a byte of its request is sent (so no token
// leaves: the service receives nothing), and reports the refusal as such,
// not as an unreachable service or a body that is not JSON. A redirect from
// https to plain http is refused the same way. Files downloaded or uploaded
// one after the other share one kept connection (one handshake), not one
// each.

#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <atomic>
#include <memory>

#include "DevService.h"
#include "DevTransfers.h"
#include "TestPki.h"
#include "../transfer/TransferFixture.h"
#include "UpdateResult.h"
#include "WindowRoutes.h"
#include "ZelUpdate.h"
#include "core/HttpInfo.h"
#include "core/ZelConfig.h"
#include "core/ZelSession.h"
#include "core/ZelTls.h"
#include "net/MyHttpThread.h"
#include "net/ZelWebLogin.h"
#include "platform/DesktopOpener.h"
#include "store/EngineContext.h"
#include "store/MyDatabase.h"
#include "store/SqlRunner.h"
#include "transfer/MyHttpUpload_Files.h"
#include "transfer/MyThreadDownOldVersionFile.h"
#include "transfer/MyThreadDownloadFile.h"

namespace {

// The text after "A/doc.txt=" is what the download case compares with. It is 14 bytes long, so it
// fits in one slice of kSlice.
const QString kSeed = QStringLiteral("A/doc.txt=hello over tls, B/big.bin:3000");
// Set as transfer_slice_size in initTestCase(). The cases derive their file sizes from it to get a
// known number of parts: 3 * 1024 - 7 = 3065 bytes make parts of 1024, 1024 and 1017.
constexpr int kSlice = 1024;

// Takes the first argument of each recorded emission, in the order they came, so one comparison
// checks the texts, their number and their order. It suits only signals whose first argument
// converts to a string.
QStringList words(const QSignalSpy& spy)
{
    QStringList out;
    for (const QList<QVariant>& args : spy)
        out << args.at(0).toString();
    return out;
}

} // namespace

// QtTest runs init(), one case or data row, then cleanup(), and repeats. A case starts its own
// service with startService(), which also points the settings and both sessions at it, and then
// drives the clients through the helpers below. Clients are locals of the helper or case, so they
// are gone before cleanup() destroys the service. The certificates and the timing settings are
// made once in initTestCase() and shared by the cases.
class TestTls : public QObject
{
    Q_OBJECT

private:
    // What the current case logged.
    static inline QString s_logged;

    // Holds the certificates and the per-case folders; it is removed together with the test
    // object.
    QTemporaryDir m_tmp;
    TestPki m_pki;
    std::unique_ptr<DevService> m_svc;
    // The session handed to the transfer workers through context(). The request sender and the web
    // sign-in use the database's session instead, so a token change has to reach both.
    ZelSession m_session;
    QString m_user;
    qint64 m_group = 0;
    // A copy of the current access token for requests the test sends itself. A case that signs in
    // again must refresh it, or uploadTask() would send the old one.
    QString m_accessToken;
    // Raised by init() for each case or data row and built into the paths of folder(), so a file
    // left by one row cannot satisfy or spoil a check in the next.
    int m_round = 0;
    // Runs on through the whole program and is not reset per case, so task numbers and the
    // temporary file ids made from it stay distinct.
    int m_httpNum = 0;

    // A TLS service with these server files; the client's settings point at it.
    // The service names the push channel at this address (scheme "ws" or
    // "wss") on the given port of 127.0.0.1.
    void offerPushChannel(const QString& scheme, const QString& port)
    {
        // The hook answers just the choose request; for other kinds it returns false and leaves
        // the reply untouched. scheme and port are captured by value because the hook runs long
        // after this call has returned.
        m_svc->faults().setHook([scheme, port](const DevRequest& req, DevReply& rep) {
            if (req.kind != QLatin1String("swoole_conn/choose"))
                return false;
            QJsonObject e;
            e.insert(QStringLiteral("ip"), QStringLiteral("127.0.0.1"));
            e.insert(QStringLiteral("name"), QStringLiteral("push"));
            e.insert(QStringLiteral("port"), port);
            e.insert(QStringLiteral("websocket_url"), scheme + QStringLiteral("://127.0.0.1:") + port);
            rep.ok(e);
            return true;
        });
    }

    // Call it before any client is built: it sets the API address and the tokens the clients work
    // with. Tests that need a special CA file must set that override first or right after, but
    // before the first request.
    bool startService(const TestPki::ServerFiles& files, QString* error, int keepAliveRequests = 0)
    {
        m_svc = std::make_unique<DevService>();
        DevServiceOptions o;
        o.keepAliveRequests = keepAliveRequests;
        o.tlsCertFile = files.cert;
        o.tlsKeyFile = files.key;
        o.autoApprove = true;
        o.autoApproveDelayMs = 20;
        if (!m_svc->start(kSeed, o)) {
            *error = m_svc->errorString();
            return false;
        }
        // Read after start(), when the service has its address; the clients take their base
        // address from this setting.
        ZelConfig::setOverride(QStringLiteral("api_baseurl"), m_svc->baseUrl());
        m_user = m_svc->model().signInUser();
        m_group = m_svc->personalGroup(m_user);
        QString refresh;
        m_svc->model().issueTokens(m_user, &m_accessToken, &refresh);
        m_session.setTokens(m_accessToken, refresh);
        // The same token pair goes into both sessions, so the transfer workers and the request
        // sender act as the same signed-in user.
        MyDatabase::instance()->Session()->setTokens(m_accessToken, refresh);
        return m_group > 0;
    }

    // The same name gives the same path within one case. That is how a case finds a worker's
    // output: download() writes into folder("cloud") and the case opens folder("cloud") again.
    // mkpath() also succeeds when the folder is already there.
    QString folder(const QString& name)
    {
        const QString path = m_tmp.path() + QStringLiteral("/r%1/").arg(m_round) + name;
        QDir().mkpath(path);
        return path;
    }

    // Downloads need just the session; uploads also need a store with the two tables made here.
    // The database lies in the case's own folder, so the plain "create table" statements meet no
    // tables of an earlier case. Whoever asks for a store closes it when done.
    EngineContext context(bool withStore = false)
    {
        EngineContext c;
        c.session = &m_session;
        if (withStore) {
            c.store = SqlStore::keyed(folder(QStringLiteral("db")) + QStringLiteral("/records.db"), "test");
            // The chain stops at the first failure, so no table is created in a store that did not
            // open.
            const bool made = c.store->open()
                              && c.runner().ExecSql(QStringLiteral("create table TSync_file_tempForClient_CtoS (file_id "
                                                                   "text, user_number text, group_number integer)"))
                              && c.runner().ExecSql(QStringLiteral("create table TSyncFiles (user_number text, file_id "
                                                                   "text, group_number integer, c_sn integer)"));
            if (!made)
                QTest::qFail("the test's store was not made", __FILE__, __LINE__);
        }
        return c;
    }

    DevNode node(const QString& path) const
    {
        // A path the model does not know gives a default DevNode instead of reading an empty
        // optional. A missing file then shows up as a failed content comparison in the calling
        // case.
        const std::optional<DevNode> n = m_svc->model().nodeByPath(m_group, path);
        return n ? *n : DevNode();
    }

    QString dataUrl(const DevNode& n) const
    {
        // The temporary token comes straight from the in-process model, not through a request.
        // Building an address therefore leaves the service's request list empty, which
        // refusedCertificate() relies on when it expects received() to be 0.
        return QStringLiteral("%1/files/data/%2/%3/%4?token=%5")
            .arg(m_svc->baseUrl()).arg(m_group).arg(n.number).arg(n.version)
            .arg(m_svc->model().issueTempToken(m_user));
    }

    // The requests the service received (none when the client refused it).
    int received() const
    {
        return m_svc->faults().requests().size();
    }

    // ---- the clients ----------------------------------------------------------

    // One listing request of the request sender; its answer text.
    QString sendListing()
    {
        MyHttpThread sender(MyDatabase::instance()->Session(), ZelSettings());
        // The spy is connected before the request goes out, so an answer given at once is not
        // missed.
        QSignalSpy answers(&sender, &MyHttpThread::httpBackValue);
        HttpInfo info;
        info.m_nMethod = 0;
        info.m_nHttpType = HT_CloudTree_Search;
        info.m_nHttpNum = ++m_httpNum;
        info.m_strURL = m_svc->baseUrl()
                        + QStringLiteral("/api/v2/folder/content_new/0?group_number=&disk_type=cloud&category=all"
                                         "&is_zel=true");
        sender.slot_From_myWindow(info);
        // "no answer" marks a timeout and differs from the empty text, which
        // oversizedAnswerIsAFailedRequest() expects as the answer to a failed request.
        if (!answers.wait(10000))
            return QStringLiteral("no answer");
        return answers.first().at(0).toString();
    }

    // One download of the queued worker; its result (-1: none in time), and
    // the refusals its session heard.
    int download(const QString& url, qint64 size, const QString& digest, QStringList* refusals)
    {
        ZelSession* session = &m_session;
        // Both spies are in place before the task is queued, because a refusal can be reported
        // while the task is being added.
        QSignalSpy refused(session, &ZelSession::connectionRefused);
        MyThreadDownloadFile worker(context());
        QSignalSpy done(&worker, &MyThreadDownloadFile::EndLoadState);
        DownloadFileInfo t;
        t.m_strURL = url;
        t.m_strDirPath = folder(QStringLiteral("cloud"));
        t.m_strFileName = QStringLiteral("doc.txt");
        t.m_strTempDir = folder(QStringLiteral("temp"));
        t.m_strDownSName = t.m_strFileName;
        t.m_nFileSize = size;
        // The expected size and digest come from the caller, taken from the service's model, so
        // the worker has something independent to compare the received bytes with.
        t.m_strMd5 = digest;
        t.m_strUserNum = m_user;
        t.m_nGroupNum = int(m_group);
        t.m_nTaskNum = ++m_httpNum;
        worker.slot_Add_DownFile_Task(t);
        // QSignalSpy::wait() waits for a further emission and does not count earlier ones. Without
        // the isEmpty() check, a result already delivered during the call above would end in a 20
        // second wait and -1. On -1 refusals is left as it was.
        if (done.isEmpty() && !done.wait(20000))
            return -1;
        *refusals = words(refused);
        // The result is the second argument of EndLoadState. Reading it as DownLoadType depends on
        // the type being registered in initTestCase().
        return int(done.first().at(1).value<DownLoadType>());
    }

    // The upload task of a new file as the engine builds it from the upload
    // address; the address request goes through a secured manager of the test.
    UpLoadFile_Info uploadTask(const EngineContext& c, const QString& name, const QByteArray& data)
    {
        // The file must be on disk and closed before the task is built, since its size goes into
        // the address request and its modification time into the task.
        const QString path = folder(QStringLiteral("cloud")) + QLatin1Char('/') + name;
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(data);
        f.close();
        const QUrl url(QStringLiteral("%1/api/v2/file/0?storage=plim&file_name=%2&byte=%3&disk_type=cloud"
                                      "&file_number=0&version=0")
                           .arg(m_svc->baseUrl(), name).arg(data.size()));
        QNetworkAccessManager nam;
        // Uses the test authority directly, not the tls_ca_file setting, so this helper can reach
        // a service that has the good certificate whatever the case has set for the clients.
        QNetworkRequest request = ZelTls::request(url, m_pki.caFile);
        request.setRawHeader("X-auth-token", m_accessToken.toUtf8());
        QNetworkReply* reply = nam.get(request);
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // A local event loop turns the asynchronous request into a blocking call. finished is
        // delivered from the event loop, so connecting after get() loses nothing.
        loop.exec();
        // A failed request or a body that is not JSON gives an empty object here, without an error
        // of its own. Callers that depend on the parts check m_nPartCount.
        const QJsonObject entity =
            QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("entity")).toObject();
        delete reply;
        UpLoadFile_Info t = TransferFixture::uploadTaskOf(entity);
        t.m_strFilePath = path;
        t.m_nFileSize = data.size();
        t.m_nHttpNum = ++m_httpNum;
        t.m_bNewFile = true;
        t.m_nGroupNum = int(m_group);
        // The same id goes into the staged row below, so the task and the row belong together.
        // With m_httpNum at 7 it reads client_temp_FileId_7.
        t.m_strFileId = QStringLiteral("client_temp_FileId_%1").arg(m_httpNum);
        t.m_strUserNum = m_user;
        t.m_strFileName = name;
        t.m_strParentNumber = QStringLiteral("0");
        t.m_nModifyTime = int(QFileInfo(path).lastModified().toSecsSinceEpoch());
        t.m_nClientSn = 5;
        // Needs the table made by context(true), so c must carry a store. The placeholders are
        // filled in column order: file id, user, group.
        if (!c.runner().ExecSql(QStringLiteral("insert into TSync_file_tempForClient_CtoS values (?, ?, ?)"),
                                {t.m_strFileId, m_user, m_group}))
            QTest::qFail("the staged row was not written", __FILE__, __LINE__);
        return t;
    }

    // One plain download of the earlier-version downloader (the updater's
    // too); its state and the refusals it reported.
    int downloadOldVersion(const QString& url, QList<int>* refusals)
    {
        MyThreadDownOldVersionFile worker{ ZelSettings() };
        QSignalSpy refused(&worker, &MyThreadDownOldVersionFile::sig_ConnectionRefused);
        QSignalSpy state(&worker, &MyThreadDownOldVersionFile::sig_DownFileState);
        FileDown_Info t;
        t.m_strURL = url;
        t.m_strDirPath = folder(QStringLiteral("history"));
        t.m_strFileName = QStringLiteral("doc.txt");
        t.m_nType = 3;
        t.m_nTaskNum = ++m_httpNum;
        worker.slot_Add_DownFile_Task(t);
        // As in download(), a state emitted while the task was being added has to be looked for
        // before waiting for the next one.
        if (state.isEmpty() && !state.wait(10000))
            return -1;
        // Read after the state has arrived, so a refusal signalled before it is included.
        for (const QList<QVariant>& args : refused)
            *refusals << args.at(0).toInt();
        return state.first().at(0).toInt();
    }

    // The updater's check with a package of one changed program file (its
    // address on packageBase, by default the service itself); its result.
    int runUpdater(QString packageBase = QString())
    {
        if (packageBase.isEmpty())
            packageBase = m_svc->baseUrl();
        const QString program = folder(QStringLiteral("program"));
        QFile client(program + QStringLiteral("/ZelSync"));
        // The installed program starts as "old" and the offered one is "new", so a caller can read
        // from the file afterwards whether the update was applied.
        if (client.open(QIODevice::WriteOnly))
            client.write("old");
        client.close();
        DevProgramFiles::clear();
        DevProgramFiles::put(QStringLiteral("ZelSync"), "new");
        // The package is set for both values of the test flag, so the outcome does not depend on
        // which of the two the updater asks for.
        for (bool test : {false, true}) {
            DevClientInfo info = m_svc->model().clientInfo(test);
            info.package = {DevProgramFiles::entry(packageBase, QStringLiteral("ZelSync"),
                                                   QStringLiteral("/ZelSync"))};
            m_svc->model().setClientInfo(info, test);
        }
        UpdaterOptions o;
        o.m_strApiBaseUrl = m_svc->baseUrl();
        o.m_strTlsCaFile = Tls_CaFile();
        o.m_strProgramFolder = program;
        o.m_strScratchFolder = folder(QStringLiteral("scratch"));
        o.m_listKnownFiles = QStringList{QStringLiteral("/ZelSync")};
        o.m_nRequestTimeoutMs = 5000;
        o.m_nSettleMs = 0;
        ZelUpdate worker(o);
        QSignalSpy result(&worker, &ZelUpdate::sig_ToMainWindow);
        worker.slot_fromMainWindow(UC_Start);
        // -1 stands for no report within ten seconds. The request timeout of 5000 ms set above is
        // shorter, so a single hanging request can still end and be reported in time.
        if (!result.wait(10000))
            return -1;
        return result.first().at(0).toInt();
    }

private slots:
    void initTestCase()
    {
        // Types carried by the spied signals are registered first, because QSignalSpy stores the
        // arguments as QVariant and the cases read them back with value().
        qRegisterMetaType<DownLoadType>("DownLoadType");
        qRegisterMetaType<DownloadFileInfo>("DownloadFileInfo");
        qRegisterMetaType<UpNewFile_BackInfo>("UpNewFile_BackInfo");
        qRegisterMetaType<UpEditFile_BackInfo>("UpEditFile_BackInfo");
        QVERIFY(m_tmp.isValid());
        QString error;
        QVERIFY2(m_pki.create(m_tmp.path(), &error), qPrintable(error));
        // These overrides hold for the whole program and are lifted in cleanupTestCase(). The
        // short delays keep the cases quick, and some waits below are chosen to match them: 200 ms
        // and 400 ms against a reconnect delay of 100 ms.
        ZelConfig::setOverride(QStringLiteral("transfer_slice_size"), QString::number(kSlice));
        ZelConfig::setOverride(QStringLiteral("download_watchdog_ms"), QStringLiteral("40"));
        ZelConfig::setOverride(QStringLiteral("download_end_delay_ms"), QStringLiteral("10"));
        ZelConfig::setOverride(QStringLiteral("download_move_delay_ms"), QStringLiteral("30"));
        ZelConfig::setOverride(QStringLiteral("upload_retry_delay_ms"), QStringLiteral("10"));
        ZelConfig::setOverride(QStringLiteral("weblogin_reconnect_ms"), QStringLiteral("100"));
        // Accepts the address without opening a browser. The approval comes from the service
        // itself, through autoApprove in startService().
        DesktopOpener::setHandler([](const QUrl&) { return true; });
    }

    // The CA file is set again for each case, because refusedCertificate() replaces it and an
    // override lasts until it is changed.
    void init()
    {
        ++m_round;
        ZelConfig::setOverride(QStringLiteral("tls_ca_file"), m_pki.caFile);
    }

    // QtTest calls this after a failed case too, so the service and any hook still set on it do
    // not reach the next case.
    void cleanup()
    {
        m_svc.reset();
    }

    void cleanupTestCase()
    {
        DesktopOpener::setHandler({});
        ZelConfig::clearOverrides();
    }

    // The service speaks only TLS with --tls: its addresses say so.
    void serviceAddressesAreSecure()
    {
        QString error;
        QVERIFY2(startService(m_pki.good, &error), qPrintable(error));
        QVERIFY(m_svc->baseUrl().startsWith(QStringLiteral("https://127.0.0.1:")));
        QVERIFY(m_svc->wsUrl().startsWith(QStringLiteral("wss://127.0.0.1:")));
        QVERIFY(dataUrl(node(QStringLiteral("A/doc.txt"))).startsWith(m_svc->baseUrl()));

        // Plain http to the TLS port gets no answer the client could take for one.
        QNetworkAccessManager nam;
        // Same host and port as the TLS service with just the scheme changed, so the plain request
        // arrives at a port where a handshake is expected.
        QUrl plain(m_svc->baseUrl());
        plain.setScheme(QStringLiteral("http"));
        plain.setPath(QStringLiteral("/api/v2/get_system_time"));
        QNetworkRequest request(plain);
        // Shorter than the 5000 ms wait below, so a connection that stays silent ends as a timeout
        // error of the reply and not as a failed wait.
        request.setTransferTimeout(3000);
        QNetworkReply* reply = nam.get(request);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(5000));
        // Either outcome will do: an error, or an end without a body. What must not happen is a
        // body that a client could read as an answer.
        QVERIFY(reply->error() != QNetworkReply::NoError || reply->readAll().isEmpty());
        delete reply;
        // Checked on the service's side as well: the plain bytes were not taken for a request.
        QCOMPARE(m_svc->faults().count(QStringLiteral("get_system_time")), 0);
    }

    void trustedAuthorityEveryClientWorks()
    {
        QString error;
        QVERIFY2(startService(m_pki.good, &error), qPrintable(error));

        // Sign-in in the browser, told over the wss push channel; the avatar comes over https.
        {
            // startService() has stored tokens in this session. They are cleared so that the token
            // compared below can only come from the sign-in.
            MyDatabase::instance()->Session()->clear();
            ZelWebLogin web(MyDatabase::instance(), ZelSettings());
            QSignalSpy reports(&web, &ZelWebLogin::sig_ToMyWindow_Mes);
            web.slot_Receive_Order(QStringLiteral("NotDefault_Login"));
            // Waits for the two reports of a complete sign-in; the comparison after it then fixes
            // their order, success first and avatar second.
            QTRY_COMPARE_WITH_TIMEOUT(reports.count(), 2, 10000);
            QCOMPARE(words(reports),
                     QStringList({QStringLiteral("WebLoginSuccess"), QStringLiteral("WebLogin_GetAvatar")}));
            QCOMPARE(m_svc->push().acceptedCount(), 1);
            QCOMPARE(MyDatabase::instance()->GetXToken(), m_svc->model().user(m_user)->accessToken);
            // The sign-in has given the user a new token. It is copied to the test and to the
            // workers' session, so the steps below run on the token that was signed in with.
            m_accessToken = MyDatabase::instance()->GetXToken();
            m_session.setTokens(m_accessToken, MyDatabase::instance()->GetRefreshToken());
        }

        // A listing through the request sender.
        const QJsonObject listing = QJsonDocument::fromJson(sendListing().toUtf8()).object();
        QCOMPARE(listing.value(QStringLiteral("status_code")).toInt(), 200);
        QVERIFY(!listing.value(QStringLiteral("entity")).toObject().value(QStringLiteral("search_file_number"))
                     .toString().isEmpty());

        // A download in slices.
        const DevNode doc = node(QStringLiteral("A/doc.txt"));
        QStringList refusals;
        // Compares with Down_Success and then reads the file as well, so both the reported result
        // and the stored bytes are checked.
        QCOMPARE(download(dataUrl(doc), doc.content.size(), doc.content.digest(), &refusals), int(Down_Success));
        QFile got(folder(QStringLiteral("cloud")) + QStringLiteral("/doc.txt"));
        QVERIFY(got.open(QIODevice::ReadOnly));
        QCOMPARE(got.readAll(), QByteArray("hello over tls"));
        QVERIFY(refusals.isEmpty());

        // An upload in three parts and its completion.
        {
            const EngineContext c = context(true);
            // 3 * 1024 - 7 = 3065 bytes: two full parts of 1024 and a last one of 1017, so the
            // case covers a last part that is shorter than a slice.
            QByteArray data(3 * kSlice - 7, 'u');
            const UpLoadFile_Info t = uploadTask(c, QStringLiteral("up.bin"), data);
            QCOMPARE(t.m_nPartCount, qint64(3));
            // Parts are numbered from 1. The address was handed out by the service, so this shows
            // that it names itself with https there too.
            QVERIFY(t.m_mapPartUrl.value(1).m_strURL.startsWith(QStringLiteral("https://")));
            MyHttpUpload_Files up(c);
            QSignalSpy done(&up, &MyHttpUpload_Files::sig_UpNew_File_Complete);
            up.Add_UpLoadFile_Task(t);
            QVERIFY(done.wait(10000));
            QVERIFY(!done.first().at(0).value<UpNewFile_BackInfo>().m_bFailed);
            // Read from the service's model and not from the answer, so it proves that the parts
            // were joined in the right order and length.
            QCOMPARE(node(QStringLiteral("up.bin")).content.bytes(), data);
            c.store->close();
        }

        // An earlier version through the plain downloader, and an update.
        QList<int> refused;
        // The same file address serves here, since the earlier-version downloader takes a plain
        // address and needs no store.
        QCOMPARE(downloadOldVersion(dataUrl(doc), &refused), 5);
        QVERIFY(refused.isEmpty());
        QCOMPARE(runUpdater(), int(UR_Replaced));
        QFile updated(folder(QStringLiteral("program")) + QStringLiteral("/ZelSync"));
        QVERIFY(updated.open(QIODevice::ReadOnly));
        QCOMPARE(updated.readAll(), QByteArray("new"));
    }

    // A handshake per file would cost more than a small file's transfer: a
    // worker keeps its connection from one file to the next, in both
    // directions (the service keeps a connection for 100 requests here, as
    // a production server does for more).
    void connectionKeptAcrossFiles()
    {
        QString error;
        QVERIFY2(startService(m_pki.good, &error, 100), qPrintable(error));
        // Sizes around the slice: one request, exactly one slice, three slices.
        const QList<qint64> sizes{14, qint64(kSlice), 3 * qint64(kSlice) - 5, 700};
        // Each file is filled with its own letter, from 'k' onwards, so content that ended up
        // under the wrong name would fail the comparison below.
        for (int i = 0; i < sizes.size(); ++i)
            QVERIFY(m_svc->model().writeFile(m_group, QStringLiteral("K/k%1.bin").arg(i),
                                             DevContent::filled(sizes.at(i), char('k' + i)), QStringLiteral("cloud"),
                                             QString())
                    > 0);

        // The counter runs for the life of the service, so the case compares the difference and
        // not the value itself.
        const long long beforeDown = m_svc->http().connections();
        MyThreadDownloadFile worker(context());
        QSignalSpy done(&worker, &MyThreadDownloadFile::EndLoadState);
        // The tasks are queued in one go before the event loop runs again. The worker thus has the
        // next file waiting when one ends, which is the situation where it can keep its
        // connection.
        for (int i = 0; i < sizes.size(); ++i) {
            const DevNode n = node(QStringLiteral("K/k%1.bin").arg(i));
            DownloadFileInfo t;
            t.m_strURL = dataUrl(n);
            t.m_strDirPath = folder(QStringLiteral("cloud"));
            t.m_strFileName = QStringLiteral("k%1.bin").arg(i);
            t.m_strTempDir = folder(QStringLiteral("temp"));
            t.m_strDownSName = t.m_strFileName;
            t.m_nFileSize = n.content.size();
            t.m_strMd5 = n.content.digest();
            t.m_strUserNum = m_user;
            t.m_nGroupNum = int(m_group);
            t.m_nTaskNum = ++m_httpNum;
            worker.slot_Add_DownFile_Task(t);
        }
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), sizes.size(), 20000);
        for (int i = 0; i < sizes.size(); ++i) {
            QCOMPARE(done.at(i).at(1).value<DownLoadType>(), Down_Success);
            QFile got(folder(QStringLiteral("cloud")) + QStringLiteral("/k%1.bin").arg(i));
            QVERIFY(got.open(QIODevice::ReadOnly));
            QCOMPARE(got.readAll(), QByteArray(int(sizes.at(i)), char('k' + i)));
        }
        // One term per file, in the order of sizes. More would mean a repeated or an empty slice
        // request, fewer a file that was not fetched in slices.
        QCOMPARE(m_svc->faults().count(QStringLiteral("files/data")), 1 + 1 + 3 + 1);
        QCOMPARE(m_svc->http().connections() - beforeDown, 1LL);

        // Uploads: the parts go over the part sender's connection, the
        // completions over the manager's; each is opened once.
        const EngineContext c = context(true);
        QList<UpLoadFile_Info> tasks;
        // Uses sizes from index 1 on, so the three files have 1024, 3067 and 700 bytes and letters
        // from 'u' onwards. The tasks are built before counting starts.
        for (int i = 0; i < 3; ++i)
            tasks << uploadTask(c, QStringLiteral("u%1.bin").arg(i), QByteArray(int(sizes.at(i + 1)), char('u' + i)));
        // Taken after the tasks are built, because uploadTask() uses a new network manager per
        // call and so opens connections that are not the uploader's.
        const long long beforeUp = m_svc->http().connections();
        MyHttpUpload_Files up(c);
        QSignalSpy uploaded(&up, &MyHttpUpload_Files::sig_UpNew_File_Complete);
        for (const UpLoadFile_Info& t : tasks)
            up.Add_UpLoadFile_Task(t);
        QTRY_COMPARE_WITH_TIMEOUT(uploaded.count(), tasks.size(), 20000);
        // The uploads are checked by name on the service, while the flag is checked per report, so
        // the case needs no link between a report's position and a file.
        for (int i = 0; i < tasks.size(); ++i) {
            QVERIFY(!uploaded.at(i).at(0).value<UpNewFile_BackInfo>().m_bFailed);
            QCOMPARE(node(QStringLiteral("u%1.bin").arg(i)).content.bytes(),
                     QByteArray(int(sizes.at(i + 1)), char('u' + i)));
        }
        QCOMPARE(m_svc->http().connections() - beforeUp, 2LL);
        c.store->close();
    }

    void refusedCertificate_data()
    {
        // server picks the certificate the service shows and caFile what the client is told to
        // trust: "ca" the test authority, "empty" a file without a certificate, and the empty text
        // no file at all. In the last two rows the certificate itself is fine and the refusal
        // comes from the client's side.
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("caFile");
        QTest::newRow("issued by an authority not trusted") << "untrusted" << "ca";
        QTest::newRow("expired") << "expired" << "ca";
        QTest::newRow("issued for another name") << "mismatch" << "ca";
        QTest::newRow("no CA file: the system's store only") << "good" << "";
        QTest::newRow("CA file that holds no certificate") << "good" << "empty";
    }
    void refusedCertificate()
    {
        QFETCH(QString, server);
        QFETCH(QString, caFile);
        const QMap<QString, TestPki::ServerFiles> servers{
            {"good", m_pki.good}, {"untrusted", m_pki.untrusted}, {"expired", m_pki.expired},
            {"mismatch", m_pki.mismatch}};
        // "ca" gives the test authority and anything else starts as no file; "empty" is then
        // replaced by a real path to a file that exists but holds no PEM block.
        QString ca = caFile == QLatin1String("ca") ? m_pki.caFile : QString();
        if (caFile == QLatin1String("empty")) {
            ca = folder(QStringLiteral("ca")) + QStringLiteral("/empty.pem");
            QFile f(ca);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("not a certificate\n");
        }
        // Replaces the value from init() before the first client is made, so the clients below
        // work with this row's CA file.
        ZelConfig::setOverride(QStringLiteral("tls_ca_file"), ca);
        QString error;
        QVERIFY2(startService(servers.value(server), &error), qPrintable(error));
        const QString certificateText = ZelTls::userText(ZelTls::Failure::Certificate);

        // The request sender answers with the refusal, not "unreachable".
        QCOMPARE(sendListing(), MyHttpThread::CertificateFailureText());

        // The web sign-in (and the storage poll, which carries the token) report it, once.
        {
            ZelWebLogin web(MyDatabase::instance(), ZelSettings());
            QSignalSpy reports(&web, &ZelWebLogin::sig_ToMyWindow_Mes);
            web.slot_Receive_Order(QStringLiteral("NotDefault_Login"));
            // Two orders run into the same refusal, yet one report is expected: the refusal is
            // told once per object, not once per request.
            web.slot_Receive_Order(QStringLiteral("OpenGetUseSpace"));
            QTRY_COMPARE_WITH_TIMEOUT(reports.count(), 1, 10000);
            // Twice the 100 ms reconnect delay, so a second report from a retry would have time to
            // arrive and fail the comparison below.
            QTest::qWait(200);
            QCOMPARE(words(reports), QStringList{QStringLiteral("WebLogin_CertificateError")});
            QCOMPARE(ZelWebLogin::RefusalOf(words(reports).first()), ZelTls::Failure::Certificate);
        }

        // Download, upload and the plain downloader tell the user through their owners.
        const DevNode doc = node(QStringLiteral("A/doc.txt"));
        QStringList refusals;
        // The case asks just for a result other than success; what it fixes is the text that the
        // session passes on to the user, and that no file appears in the target folder.
        QVERIFY(download(dataUrl(doc), doc.content.size(), doc.content.digest(), &refusals) != int(Down_Success));
        QVERIFY(!refusals.isEmpty());
        QCOMPARE(refusals.first(), certificateText);
        QVERIFY(!QFileInfo::exists(folder(QStringLiteral("cloud")) + QStringLiteral("/doc.txt")));
        {
            const EngineContext c = context(true);
            // Built by hand because uploadTask() would first ask the service for an address. With
            // a refused certificate that gives nothing, and in the rows with a good one it would
            // count as a received request and break the last check.
            UpLoadFile_Info t;
            t.m_mapPartUrl[1].m_strURL = m_svc->baseUrl() + QStringLiteral("/upload/part/00ff?partNumber=1");
            t.m_nPartCount = 1;
            t.m_strFilePath = folder(QStringLiteral("cloud")) + QStringLiteral("/up.bin");
            QFile f(t.m_strFilePath);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("abc");
            f.close();
            // The length of "abc" written above; with a slice of 1024 bytes it fits in the single
            // part.
            t.m_nFileSize = 3;
            t.m_nHttpNum = ++m_httpNum;
            t.m_bNewFile = true;
            t.m_nGroupNum = int(m_group);
            t.m_strFileId = QStringLiteral("client_temp_FileId_%1").arg(m_httpNum);
            t.m_strUserNum = m_user;
            t.m_strFileName = QStringLiteral("up.bin");
            t.m_nModifyTime = int(QFileInfo(t.m_strFilePath).lastModified().toSecsSinceEpoch());
            QSignalSpy refused(&m_session, &ZelSession::connectionRefused);
            MyHttpUpload_Files up(c);
            up.Add_UpLoadFile_Task(t);
            // Waits for the refusal on the session and not for the completion signal, because the
            // session is what brings the text to the user.
            QVERIFY(refused.wait(10000));
            QCOMPARE(refused.first().at(0).toString(), certificateText);
            c.store->close();
        }
        QList<int> refused;
        // 4 is the failed state; the list beside it tells why, with one entry of the Certificate
        // kind.
        QCOMPARE(downloadOldVersion(dataUrl(doc), &refused), 4);
        QCOMPARE(refused, QList<int>{int(ZelTls::Failure::Certificate)});

        // The updater's check says so instead of "check the network".
        QCOMPARE(runUpdater(), int(UR_CertificateRefused));

        // Nothing reached the service: no token, no temporary token, no data.
        QCOMPARE(received(), 0);
    }

    // The push channel on its own: a sign-in whose push address has a bad
    // certificate (the API's is good) reports the refusal and sends nothing more.
    void refusedPushChannel()
    {
        QString error;
        // A second service that serves just as the push address. It uses the expired certificate,
        // while the API service started below uses the good one, so a refusal can come only from
        // the push connection.
        DevService badPush;
        DevServiceOptions o;
        o.tlsCertFile = m_pki.expired.cert;
        o.tlsKeyFile = m_pki.expired.key;
        QVERIFY2(badPush.start(kSeed, o), qPrintable(badPush.errorString()));
        QVERIFY2(startService(m_pki.good, &error), qPrintable(error));
        // Set after startService(), which creates the service that holds the hook, and before the
        // order that asks for a push address.
        offerPushChannel(QStringLiteral("wss"), QString::number(badPush.wsPort()));
        ZelWebLogin web(MyDatabase::instance(), ZelSettings());
        QSignalSpy reports(&web, &ZelWebLogin::sig_ToMyWindow_Mes);
        web.slot_Receive_Order(QStringLiteral("NotDefault_Login"));
        QTRY_COMPARE_WITH_TIMEOUT(reports.count(), 1, 10000);
        // Reconnection keeps trying; the user is told once.
        QTest::qWait(400);
        // With the reconnect delay at 100 ms, the 400 ms above leave room for several further
        // attempts, and a report for each would show up here.
        QCOMPARE(words(reports), QStringList{QStringLiteral("WebLogin_CertificateError")});
        // No socket was accepted by the refused service, and the good one was not asked for a
        // login id: the sign-in stops at the push channel instead of going on without it.
        QCOMPARE(badPush.push().acceptedCount(), 0);
        QCOMPARE(m_svc->faults().count(QStringLiteral("third_login/get_login_id")), 0);
        m_svc->faults().setHook(nullptr);
    }

    void redirectToHttpIsRefused()
    {
        QString error;
        DevService plain;
        // Started without certificate files, so it speaks plain http. It stands ready to answer,
        // so an empty request list at the end means the clients held back and not that the target
        // was down.
        QVERIFY2(plain.start(kSeed), qPrintable(plain.errorString()));
        QVERIFY2(startService(m_pki.good, &error), qPrintable(error));
        // Kept as a string of its own, so the hook captures the text and holds no reference to the
        // service object.
        const QString target = plain.baseUrl();
        // Every request is sent on to the same path on plain http.
        m_svc->faults().setHook([target](const DevRequest& req, DevReply& rep) {
            // Returning true for each request makes the redirect the answer to whatever a client
            // asks, so one hook serves all the clients below.
            rep.text(302, QByteArray());
            rep.addHeader("Location", (target + req.path).toLatin1());
            return true;
        });
        const QString redirectText = ZelTls::userText(ZelTls::Failure::InsecureRedirect);

        QCOMPARE(sendListing(), MyHttpThread::InsecureRedirectText());
        {
            ZelWebLogin web(MyDatabase::instance(), ZelSettings());
            QSignalSpy reports(&web, &ZelWebLogin::sig_ToMyWindow_Mes);
            // The storage poll alone is enough here: it is a plain API request, so the push
            // channel need not be involved.
            web.slot_Receive_Order(QStringLiteral("OpenGetUseSpace"));
            QTRY_COMPARE_WITH_TIMEOUT(reports.count(), 1, 10000);
            QCOMPARE(words(reports), QStringList{QStringLiteral("WebLogin_InsecureRedirect")});
        }
        const DevNode doc = node(QStringLiteral("A/doc.txt"));
        QStringList refusals;
        // The first hop is a proper https request that the service answers. The refusal therefore
        // comes from the redirect's target and is told apart from a certificate failure by its
        // text.
        QVERIFY(download(dataUrl(doc), doc.content.size(), doc.content.digest(), &refusals) != int(Down_Success));
        QVERIFY(!refusals.isEmpty());
        QCOMPARE(refusals.first(), redirectText);
        QList<int> refused;
        QCOMPARE(downloadOldVersion(dataUrl(doc), &refused), 4);
        QCOMPARE(refused, QList<int>{int(ZelTls::Failure::InsecureRedirect)});
        // The updater has a result of its own for this, separate from UR_CertificateRefused, so
        // the two refusals cannot be mixed up in its report.
        QCOMPARE(runUpdater(), int(UR_RedirectRefused));
        m_svc->faults().setHook(nullptr);

        // The plain http service never heard of any of it.
        QCOMPARE(plain.faults().requests().size(), 0);
    }

    // Under an https API every address the service hands out must be
    // encrypted too: a plain one is refused before anything is sent to it,
    // and each client reports the refusal as the failure of its step.
    void plainAddressRefused_data()
    {
        QTest::addColumn<QString>("kind");
        // The row names double as the value that plainAddressRefused() compares with, so a new
        // kind needs both an entry here and a branch there; without the branch just the common
        // checks at the end would run.
        for (const char* kind : {"download", "earlier version", "upload part", "push channel", "avatar", "update package"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }
    void plainAddressRefused()
    {
        QFETCH(QString, kind);
        s_logged.clear();
        // qInstallMessageHandler takes a plain function pointer, so the lambda can capture
        // nothing. That is why s_logged is a static member.
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& msg) {
            s_logged += msg + QLatin1Char('\n');
        });
        // A failing QVERIFY or QCOMPARE returns from the function at once; the guard puts the
        // previous handler back on that path as well.
        const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
        QString error;
        DevService plain;
        QVERIFY2(plain.start(kSeed), qPrintable(plain.errorString()));
        QVERIFY2(startService(m_pki.good, &error), qPrintable(error));
        const QString plainText = ZelTls::userText(ZelTls::Failure::PlainAddress);
        QVERIFY(!plainText.isEmpty());
        // The same file on the plain service, with a token in its address.
        const DevNode doc = node(QStringLiteral("A/doc.txt"));
        // Path and token stay as the https service made them and just the base is exchanged, so
        // the address is well formed and differs from a good one in scheme and port alone.
        QString plainData = dataUrl(doc);
        plainData.replace(m_svc->baseUrl(), plain.baseUrl());
        QVERIFY(plainData.startsWith(QStringLiteral("http://127.0.0.1:")));

        if (kind == QLatin1String("download")) {
            QStringList refusals;
            // The refusal has its own exact result here, where the certificate and redirect cases
            // accept anything but success.
            QCOMPARE(download(plainData, doc.content.size(), doc.content.digest(), &refusals), int(Down_InvalidUrl));
            QCOMPARE(refusals, QStringList{plainText});
            QVERIFY(!QFileInfo::exists(folder(QStringLiteral("cloud")) + QStringLiteral("/doc.txt")));
        } else if (kind == QLatin1String("earlier version")) {
            QList<int> refused;
            QCOMPARE(downloadOldVersion(plainData, &refused), 4);
            QCOMPARE(refused, QList<int>{int(ZelTls::Failure::PlainAddress)});
        } else if (kind == QLatin1String("upload part")) {
            // Three parts, only the last one plain: none of them is sent.
            const EngineContext c = context(true);
            // uploadTask() still works normally over https and gives three good addresses; the
            // third is then turned plain by hand.
            UpLoadFile_Info t = uploadTask(c, QStringLiteral("up.bin"), QByteArray(3 * kSlice - 7, 'u'));
            QCOMPARE(t.m_nPartCount, qint64(3));
            t.m_mapPartUrl[3].m_strURL.replace(m_svc->baseUrl(), plain.baseUrl());
            QSignalSpy refused(&m_session, &ZelSession::connectionRefused);
            MyHttpUpload_Files up(c);
            QSignalSpy done(&up, &MyHttpUpload_Files::sig_UpNew_File_Complete);
            up.Add_UpLoadFile_Task(t);
            // The failure can be reported while the task is being added, so an emission already
            // recorded has to count.
            QVERIFY(!done.isEmpty() || done.wait(10000));
            QVERIFY(done.first().at(0).value<UpNewFile_BackInfo>().m_bFailed);
            QCOMPARE(words(refused), QStringList{plainText});
            // Parts 1 and 2 had good addresses, so a count of 0 shows that the addresses are
            // checked together before the first part goes out, not one by one as they are sent.
            QCOMPARE(m_svc->faults().count(QStringLiteral("upload/part")), 0);
            c.store->close();
        } else if (kind == QLatin1String("push channel")) {
            offerPushChannel(QStringLiteral("ws"), QString::number(plain.wsPort()));
            ZelWebLogin web(MyDatabase::instance(), ZelSettings());
            QSignalSpy reports(&web, &ZelWebLogin::sig_ToMyWindow_Mes);
            web.slot_Receive_Order(QStringLiteral("NotDefault_Login"));
            QTRY_COMPARE_WITH_TIMEOUT(reports.count(), 1, 10000);
            QCOMPARE(words(reports), QStringList{QStringLiteral("WebLogin_PlainAddress")});
            // RefusalOf() turns the reported word back into the failure kind; this checks that the
            // two agree for this refusal as well.
            QCOMPARE(ZelWebLogin::RefusalOf(words(reports).first()), ZelTls::Failure::PlainAddress);
            QCOMPARE(plain.push().acceptedCount(), 0);
            QCOMPARE(m_svc->faults().count(QStringLiteral("third_login/get_login_id")), 0);
            m_svc->faults().setHook(nullptr);
        } else if (kind == QLatin1String("avatar")) {
            // The sign-in itself goes through; only the plain avatar is refused.
            m_svc->model().setBaseUrl(plain.baseUrl());
            MyDatabase::instance()->Session()->clear();
            ZelWebLogin web(MyDatabase::instance(), ZelSettings());
            QSignalSpy reports(&web, &ZelWebLogin::sig_ToMyWindow_Mes);
            web.slot_Receive_Order(QStringLiteral("NotDefault_Login"));
            QTRY_COMPARE_WITH_TIMEOUT(reports.count(), 2, 10000);
            // The refused avatar is reported before the success. In
            // trustedAuthorityEveryClientWorks() the success comes first and the avatar after it.
            QCOMPARE(words(reports),
                     QStringList({QStringLiteral("WebLogin_PlainAddress"), QStringLiteral("WebLoginSuccess")}));
            // The sign-in did succeed and brought new tokens, so the test's copy and the workers'
            // session are brought up to date.
            m_accessToken = MyDatabase::instance()->GetXToken();
            m_session.setTokens(m_accessToken, MyDatabase::instance()->GetRefreshToken());
        } else if (kind == QLatin1String("update package")) {
            // The check itself runs over https; what is refused is the package address in its
            // answer. The program file must then still hold "old".
            QCOMPARE(runUpdater(plain.baseUrl()), int(UR_PlainAddressRefused));
            QFile kept(folder(QStringLiteral("program")) + QStringLiteral("/ZelSync"));
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), QByteArray("old"));
        }
        // Nothing went to the plain service: no file, no token, no socket.
        QCOMPARE(plain.faults().requests().size(), 0);
        QCOMPARE(plain.push().acceptedCount(), 0);
        // And the refused address's key reached no log line.
        const QString key = QUrlQuery(QUrl(plainData)).queryItemValue(QStringLiteral("token"));
        // Needed for the check below to mean something: a string contains the empty text by
        // definition, so an empty key would make it fail for no reason.
        QVERIFY(!key.isEmpty());
        QVERIFY2(!s_logged.contains(key), qPrintable(s_logged));
    }

    // A listing answer larger than any answer may be is a failed request,
    // dropped on its announced length, never taken whole (an answer without
    // a length is cut as it arrives: see the core tests).
    void oversizedAnswerIsAFailedRequest()
    {
        QString error;
        QVERIFY2(startService(m_pki.good, &error), qPrintable(error));
        // A limit of 1048576 bytes against an announced 268435456, so the answer is 256 times too
        // large.
        ZelConfig::setOverride(QStringLiteral("reply_max_bytes"), QString::number(1024 * 1024));
        const auto restore = qScopeGuard([] { ZelConfig::setOverride(QStringLiteral("reply_max_bytes"), QString()); });
        constexpr qint64 huge = 256LL * 1024 * 1024;
        // Shared by the test, the hook and the stream function, so it lives as long as the longest
        // of them. It is atomic so that it can be read while the service is still producing data.
        auto served = std::make_shared<std::atomic<qint64>>(0);
        m_svc->faults().setHook([served](const DevRequest& req, DevReply& rep) {
            if (req.kind != QLatin1String("folder/content_new"))
                return false;
            // A valid start of a listing that goes on and on.
            rep.setStream(huge, [served](qint64 offset, qint64 len) {
                *served = qMax<qint64>(*served, offset + len);
                QByteArray chunk(int(len), ' ');
                if (offset == 0)
                    chunk.replace(0, 9, "{\"entity\":");
                return chunk;
            }, "application/json");
            return true;
        });
        // The empty text is the sender's answer to a failed request; a timeout would have given
        // "no answer" from sendListing().
        QCOMPARE(sendListing(), QString());
        m_svc->faults().setHook(nullptr);
        // The bound is a quarter, 64 MiB, and not the limit of 1 MiB, because it measures what the
        // service produced, including data still in buffers on the way.
        QVERIFY2(*served < huge / 4, qPrintable(QString::number(*served)));
        // The next answer of normal size is read as ever.
        QCOMPARE(QJsonDocument::fromJson(sendListing().toUtf8()).object().value(QStringLiteral("status_code")).toInt(),
                 200);
    }

    // Which service addresses a client opens under an http and an https API.
    void serviceAddresses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("api");
        QTest::addColumn<bool>("socket");
        // The address expected to be opened, or empty text when there is none. refused then tells
        // the two empty outcomes apart: a plain address that is turned down, and a text that is no
        // usable address at all.
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("refused");
        const QString tls = QStringLiteral("https://127.0.0.1:8443");
        const QString clear = QStringLiteral("http://127.0.0.1:8080");
        QTest::newRow("https under https") << "https://127.0.0.1/f?token=t" << tls << false
                                           << "https://127.0.0.1/f?token=t" << false;
        QTest::newRow("http under https") << "http://127.0.0.1/f?token=t" << tls << false << "" << true;
        QTest::newRow("HTTP in capitals under https") << "HTTP://127.0.0.1/f" << tls << false << "" << true;
        // The base is written in capitals, so the row shows that the API's scheme is compared
        // without regard to case; otherwise the plain address would pass.
        QTest::newRow("http under an https base in capitals") << "http://127.0.0.1/f" << "HTTPS://127.0.0.1"
                                                               << false << "" << true;
        QTest::newRow("http under http") << "http://127.0.0.1/f" << clear << false << "http://127.0.0.1/f" << false;
        // A text without a scheme gives no address, but nothing plain was offered either, so the
        // failure stays None and the user is told of no refusal.
        QTest::newRow("no address under https: not a refusal") << "/f" << tls << false << "" << false;
        QTest::newRow("wss under https") << "wss://127.0.0.1:9502" << tls << true << "wss://127.0.0.1:9502" << false;
        QTest::newRow("ws under https") << "ws://127.0.0.1:9502" << tls << true << "" << true;
        QTest::newRow("ws under http") << "ws://127.0.0.1:9502" << clear << true << "ws://127.0.0.1:9502" << false;
        QTest::newRow("https is no socket address") << "https://127.0.0.1:9502" << tls << true << "" << false;
    }
    void serviceAddresses()
    {
        QFETCH(QString, text);
        QFETCH(QString, api);
        QFETCH(bool, socket);
        QFETCH(QString, url);
        QFETCH(bool, refused);
        // Starts at a value that no row expects, so the comparison below also proves that the
        // function sets it when there is nothing to refuse.
        ZelTls::Failure failure = ZelTls::Failure::Certificate;
        // The two functions take the same arguments and differ in the schemes they accept: ws and
        // wss for a socket, http and https for the web.
        const QUrl got = socket ? ZelTls::socketUrl(text, api, &failure) : ZelTls::webUrl(text, api, &failure);
        QCOMPARE(got.toString(), url);
        QCOMPARE(failure, refused ? ZelTls::Failure::PlainAddress : ZelTls::Failure::None);
    }

    // Addresses from the service are fetched only as given: no scheme is made up.
    void webAddresses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("url");
        QTest::newRow("https") << "https://127.0.0.1:8443/files/a?x=1" << "https://127.0.0.1:8443/files/a?x=1";
        QTest::newRow("http kept as given") << "http://127.0.0.1/a" << "http://127.0.0.1/a";
        // Blanks and line ends around the address are dropped before it is read.
        QTest::newRow("spaces around") << "  https://127.0.0.1/a \n" << "https://127.0.0.1/a";
        // Host and port without a scheme give no address; adding https here would be a guess about
        // what the service meant.
        QTest::newRow("no scheme") << "127.0.0.1:8443/files/a" << "";
        QTest::newRow("host only") << "files.invalid/a" << "";
        QTest::newRow("relative") << "/files/a" << "";
        QTest::newRow("other scheme") << "ftp://127.0.0.1/a" << "";
        QTest::newRow("local file") << "file:///etc/passwd" << "";
        QTest::newRow("empty") << "" << "";
    }
    void webAddresses()
    {
        QFETCH(QString, text);
        QFETCH(QString, url);
        // Called without an API address, so the rule about plain addresses under https does not
        // apply and http passes. An address that is not accepted compares equal to the empty text.
        QCOMPARE(ZelTls::webUrl(text).toString(), url);
    }
};

int main(int argc, char** argv)
{
    // The application object comes before the test object, because the network classes and timers
    // need its event loop; it is also destroyed after it. No window is opened, so the core
    // application is enough.
    QCoreApplication app(argc, argv);
    TestTls t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_tls.moc"
