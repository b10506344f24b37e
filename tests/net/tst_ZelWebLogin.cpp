// The web sign-in worker against the dev service: browser sign-in over the
// push channel, binding of a stored account, reconnection, storage poll, avatar.
#include "tst_ZelWebLogin.h"

#include <QBuffer>
#include <QColor>
#include <QCryptographicHash>
#include <QImage>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include "DevCipher.h"
#include "DevService.h"
#include "core/ZelConfig.h"
#include "net/ZelWebLogin.h"
#include "platform/DesktopOpener.h"
#include "platform/PlatformPaths.h"
#include "store/MyDatabase.h"

#include <sys/stat.h>

namespace {

const QString kUser = QStringLiteral("20231234");
// A real picture (4x3 PNG), as an avatar must be to be kept.
QByteArray pngBytes(int width, int height)
{
    // A new QImage holds undefined pixels, so the fill is needed before encoding. The buffer
    // writes straight into bytes, which holds the finished PNG once save returns.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(20, 120, 220));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}
const QByteArray kAvatarBytes = pngBytes(4, 3);

// Gives the permission bits of a path, or -1 when stat fails, so a missing file cannot match an
// expected mode. The mask drops the file type: a regular file with mode 0100600 gives 0600.
int modeOf(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 0777);
}

// Collects the first argument of each recorded signal in the order of emission. An empty spy gives
// an empty list, so callers that may look too early use value(0), which then yields an empty
// string.
QStringList words(const QSignalSpy& spy)
{
    QStringList out;
    for (const QList<QVariant>& args : spy)
        out << args.at(0).toString();
    return out;
}

// Encodes the text as UTF-8 and escapes everything outside the unreserved characters, so ':'
// becomes "%3A". The result is pure ASCII, which makes the Latin-1 conversion lossless.
QString enc(const QString& s)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(s));
}

// A check_login reply carrying the given user record, encrypted as the service does.
bool replyWithRecord(DevReply& rep, const QJsonObject& record)
{
    QJsonObject e;
    e.insert(QStringLiteral("encrypt_msg"),
             DevCipher::encryptToText(QJsonDocument(record).toJson(QJsonDocument::Compact)));
    // The result is constantly true, so a service hook can return this call directly to say that
    // it has answered the request.
    rep.ok(e);
    return true;
}

} // namespace

// Qt Test runs this before each test function and each data row, so request counts, opened pages
// and page results start from nothing every time. The service has to be started before its address
// can be used below.
void TestZelWebLogin::init()
{
    ZelConfig::clearOverrides();
    m_svc = new DevService;
    QVERIFY2(m_svc->start(QStringLiteral("A/a1:4")), qPrintable(m_svc->errorString()));
    DevUser u;
    u.userNumber = kUser;
    u.userName = QStringLiteral("zhang.san");
    u.name = QStringLiteral("张三");
    u.email = QStringLiteral("zhang.san@example.edu");
    u.userGroupNumber = 7;
    u.userType = 2;
    u.avatar = kAvatarBytes;
    m_svc->model().addUser(u);
    m_svc->model().setSignInUser(kUser);

    // Both overrides are in place before a test body creates its ZelWebLogin. The 100 ms reconnect
    // delay lets a dropped channel return well within the waiting time of the QTRY macros.
    ZelConfig::setOverride(QStringLiteral("api_baseurl"), m_svc->baseUrl());
    ZelConfig::setOverride(QStringLiteral("weblogin_reconnect_ms"), QStringLiteral("100"));

    m_browser = new QNetworkAccessManager;
    m_opened.clear();
    m_pageStatus.clear();
    m_autoBrowse = true;
    // Stands in for the desktop browser. The URL is recorded in any case; the page is fetched,
    // which plays the user signing in, while m_autoBrowse is set. The flag is read at each call,
    // so a test can clear it after init has run.
    DesktopOpener::setHandler([this](const QUrl& url) {
        m_opened << url;
        if (m_autoBrowse)
            browse(url);
        return true;
    });
    // The avatar folder outlives the service object, so a picture saved by an earlier test would
    // still be there. Removing the whole folder lets tests compare its exact contents.
    QDir(QFileInfo(avatarPath(kUser)).path()).removeRecursively();
}

void TestZelWebLogin::cleanup()
{
    // The handler goes first because its lambda captures this and uses m_browser, which is deleted
    // next.
    DesktopOpener::setHandler({});
    delete m_browser;
    m_browser = nullptr;
    delete m_svc;
    m_svc = nullptr;
    ZelConfig::clearOverrides();
}

// Starts the page request and returns at once; the status is added to m_pageStatus when the reply
// finishes. Without an HTTP answer the attribute is empty and toInt gives 0, which a test
// expecting 200 will notice.
void TestZelWebLogin::browse(const QUrl& url)
{
    QNetworkReply* reply = m_browser->get(QNetworkRequest(url));
    connect(reply, &QNetworkReply::finished, this, [this, reply]() {
        m_pageStatus << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // The reply is still emitting its own signal here, so it is deleted later from the event
        // loop and not on the spot.
        reply->deleteLater();
    });
}

// Builds the expected place of a saved avatar, such as ZelCloud/Avatar/20231234.png in the
// documents folder. The number is inserted unchecked, so callers pass a plain one.
QString TestZelWebLogin::avatarPath(const QString& userNumber) const
{
    return PlatformPaths::documentsFolder() + QStringLiteral("/ZelCloud/Avatar/") + userNumber
           + QStringLiteral(".png");
}

void TestZelWebLogin::browserSignIn()
{
    // The test announces the connection number itself, in a spaced-out form.
    m_svc->push().setAnnounceFd(false);
    // The worker lives in the test's own thread and its slot is called directly. Its sockets and
    // timers therefore advance when the test spins the event loop, as the QTRY macros and qWait
    // do.
    ZelWebLogin web(MyDatabase::instance(), ZelSettings());
    QSignalSpy reports(&web, &ZelWebLogin::sig_ToMyWindow_Mes);
    web.slot_Receive_Order(QStringLiteral("NotDefault_Login"));

    QTRY_COMPARE(m_svc->push().acceptedCount(), 1);
    const int fd = m_svc->push().lastFd();
    QTRY_VERIFY(m_svc->push().isConnected(fd));
    // The channel is connected but has not been told its number. The count of 0 shows that the
    // login-key request waits for that message, since fd is one of its parameters.
    QCOMPARE(m_svc->faults().count(QStringLiteral("third_login/get_login_id")), 0);
    // The blanks and the line break are valid JSON, but a reader that searched for the compact
    // text would miss the message.
    m_svc->push().sendText(fd, QStringLiteral("{ \"type\" : 1 ,\n  \"fd\" : %1 , \"msg\" : \"connect success\" }").arg(fd));

    QTRY_COMPARE(reports.count(), 2);
    QCOMPARE(words(reports), QStringList({QStringLiteral("WebLoginSuccess"), QStringLiteral("WebLogin_GetAvatar")}));

    // The login-key request: fd, client_id, swoole_name, in that order, encoded.
    const DevRequest loginId = m_svc->faults().lastRequest(QStringLiteral("third_login/get_login_id"));
    // The last two values go in with one arg call, which replaces both places in a single pass.
    // Chained calls could damage them: an encoded ':' is "%3A", and a following arg would take its
    // "%3" for a placeholder.
    QCOMPARE(loginId.rawQuery, QStringLiteral("fd=%1&client_id=%2&swoole_name=%3")
                                   .arg(fd).arg(enc(Client_Id()), enc(m_svc->model().swooleName())));

    // The sign-on page: the key travels percent-encoded and arrives intact.
    QCOMPARE(m_opened.size(), 1);
    const QUrl page = m_opened.at(0);
    QCOMPARE(page.path(), QStringLiteral("/identity/other_login"));
    const QList<QPair<QString, QString>> items = QUrlQuery(page).queryItems(QUrl::FullyDecoded);
    QCOMPARE(items.size(), 3);
    QCOMPARE(items.at(0).first, QStringLiteral("client_id"));
    QCOMPARE(items.at(1).first, QStringLiteral("key"));
    QCOMPARE(items.at(2).first, QStringLiteral("swoole_name"));
    // Takes the second parameter of the still encoded query and drops the four characters of
    // "key=". Comparing it with the re-encoded decoded key shows that each reserved character was
    // escaped, and escaped once.
    const QString rawKey = page.query(QUrl::FullyEncoded).section(QLatin1Char('&'), 1, 1).mid(4);
    QCOMPARE(rawKey, enc(items.at(1).second));
    QTRY_COMPARE(m_pageStatus, QList<int>({200}));

    // The signed check: JSON with a numeric timestamp and the MD5 signature.
    const DevRequest check = m_svc->faults().lastRequest(QStringLiteral("third_login/check_login"));
    QCOMPARE(check.header("content-type"), QByteArray("application/json"));
    // No account is signed in yet at this point, so the request carries no token and is vouched
    // for by the signature in its body.
    QVERIFY(check.header("x-auth-token").isEmpty());
    bool ok = false;
    const QJsonObject body = check.jsonBody(&ok);
    QVERIFY(ok);
    // Qt reports JSON numbers as double, so a timestamp sent in quotes would fail here.
    QVERIFY(body.value(QStringLiteral("timestamp")).isDouble());
    QCOMPARE(body.value(QStringLiteral("client_id")).toString(), Client_Id());
    const QString key = body.value(QStringLiteral("key")).toString();
    QVERIFY(key.endsWith(QLatin1Char(':')));
    QCOMPARE(key.count(QLatin1Char(':')), 1);
    // The signature covers the timestamp as plain digits. Going through qint64 keeps them:
    // 1700000000 gives "1700000000", while formatting the double directly would give "1.7e+09".
    const QString ts = QString::number(qint64(body.value(QStringLiteral("timestamp")).toDouble()));
    QCOMPARE(body.value(QStringLiteral("sign")).toString(),
             QString::fromLatin1(QCryptographicHash::hash((key + ts + Client_Secret()).toUtf8(),
                                                          QCryptographicHash::Md5).toHex()));

    // The session holds the user record and the tokens the service issued.
    const AccountInfo acc = MyDatabase::instance()->GetCurrentAccount();
    // The expected values come from the service's own user entry, read after sign-in, because the
    // tokens do not exist before the service has issued them.
    const DevUser u = *m_svc->model().user(kUser);
    QCOMPARE(acc.m_strUserNum, kUser);
    QCOMPARE(acc.m_strUserName, u.userName);
    QCOMPARE(acc.m_strName, u.name);
    QCOMPARE(acc.m_strEmail, u.email);
    QCOMPARE(acc.m_strXToken, u.accessToken);
    QCOMPARE(acc.m_strRefreshToken, u.refreshToken);
    QCOMPARE(acc.m_nUserGroupId, 7);
    QCOMPARE(acc.m_nUserType, 2);
    // The user key is the user number followed directly by the group number: "20231234" and 7 give
    // "202312347".
    QCOMPARE(acc.m_strUserKey, kUser + QStringLiteral("7"));
    // The session keeps the remote address with its ".jpg" ending, although the local copy checked
    // below is named ".png".
    QVERIFY(acc.m_strAvatar.endsWith(QStringLiteral(".jpg")));

    // The avatar is saved under the user number with ".png", bytes as served.
    QCOMPARE(acc.m_strAvatarPath, avatarPath(kUser));
    QFile f(avatarPath(kUser));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), kAvatarBytes);

    // After sign-out a login push is not acted on.
    web.slot_Receive_Order(QStringLiteral("User_Exit"));
    m_svc->push().sendLoginSuccess(fd);
    // There is no event to wait for when nothing should happen, so the test gives a wrong reaction
    // 300 ms to show. The system time is asked for when a login push is accepted, and its count
    // must stay at the 1 from the sign-in above.
    QTest::qWait(300);
    QCOMPARE(m_svc->faults().count(QStringLiteral("get_system_time")), 1);
    QCOMPARE(reports.count(), 2);
}

void TestZelWebLogin::loginPushFromElsewhereIsIgnored()
{
    // With automatic browsing off the page is opened but not fetched, so no genuine login push can
    // mix with the messages sent below.
    m_autoBrowse = false;
    ZelWebLogin web(MyDatabase::instance(), ZelSettings());
    QSignalSpy reports(&web, &ZelWebLogin::sig_ToMyWindow_Mes);
    web.slot_Receive_Order(QStringLiteral("NotDefault_Login"));
    // An opened page means that the worker knows its connection number and holds a login key, so
    // it is now ready to act on a login push.
    QTRY_COMPARE(m_opened.size(), 1);
    const int fd = m_svc->push().lastFd();

    // Not for this connection, not a success, not JSON at all.
    m_svc->push().sendText(fd, DevPush::loginSuccessText(fd + 7));
    // Each message breaks one condition: login_success is 0, the data object is missing, fd is a
    // text such as "x5", the text is no JSON, and the object lacks its two closing braces.
    m_svc->push().sendText(fd, QStringLiteral("{\"type\":4,\"fd\":%1,\"data\":{\"login_success\":0}}").arg(fd));
    m_svc->push().sendText(fd, QStringLiteral("{\"type\":4,\"fd\":%1}").arg(fd));
    m_svc->push().sendText(fd, QStringLiteral("{\"type\":4,\"fd\":\"x%1\",\"data\":{\"login_success\":1}}").arg(fd));
    m_svc->push().sendText(fd, QStringLiteral("hello"));
    m_svc->push().sendText(fd, QStringLiteral("{\"type\":4,\"fd\":%1,\"data\":{\"login_success\":1").arg(fd));
    QTest::qWait(300);
    // No request for the system time means that none of the six messages started a check, and the
    // channel has to survive them for the real push that follows.
    QCOMPARE(m_svc->faults().count(QStringLiteral("get_system_time")), 0);
    QCOMPARE(reports.count(), 0);

    // The user signs in on the page: this one is acted on.
    browse(m_opened.at(0));
    // value(0) gives an empty string until the first report arrives, so the macro can keep polling
    // without an index error.
    QTRY_COMPARE(words(reports).value(0), QStringLiteral("WebLoginSuccess"));
    QCOMPARE(m_svc->faults().count(QStringLiteral("get_system_time")), 1);
}

void TestZelWebLogin::repeatedPressReopensThePage()
{
    m_autoBrowse = false;
    ZelWebLogin web(MyDatabase::instance(), ZelSettings());
    web.slot_Receive_Order(QStringLiteral("NotDefault_Login"));
    QTRY_COMPARE(m_opened.size(), 1);

    // The first attempt is still waiting for its user. The second press asks for a push server
    // again, which makes two choose requests, but keeps the open channel and the login key it
    // already has.
    web.slot_Receive_Order(QStringLiteral("NotDefault_Login"));
    QTRY_COMPARE(m_opened.size(), 2);
    QCOMPARE(m_opened.at(1), m_opened.at(0));  // same page, same key
    QCOMPARE(m_svc->faults().count(QStringLiteral("swoole_conn/choose")), 2);
    QCOMPARE(m_svc->faults().count(QStringLiteral("third_login/get_login_id")), 1);
    QCOMPARE(m_svc->push().acceptedCount(), 1); // the channel was not opened again

    browse(m_opened.at(1));
    // Connecting the spy after browse loses nothing: browse merely starts a request, and its
    // effects cannot arrive before the event loop runs in the next line.
    QSignalSpy reports(&web, &ZelWebLogin::sig_ToMyWindow_Mes);
    QTRY_VERIFY(words(reports).contains(QStringLiteral("WebLoginSuccess")));
}

void TestZelWebLogin::userRecordVariants_data()
{
    // The decrypted user record as the service would send it (%1: avatar URL).
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("userKey");

    // The object is left open on purpose of the rows: each one appends its own ending, either a
    // plain brace or a group number and a brace.
    const QByteArray base = "{\"login_success\":1,\"user_number\":\"555\",\"username\":\"u\",\"name\":\"N\","
                            "\"avatar\":\"%1\",\"x_auth_token\":\"t1\",\"refresh_token\":\"r1\"";
    // A missing group number counts as 0, so the key is "555" followed by "0".
    QTest::newRow("no group number") << base + "}" << true << QStringLiteral("5550");
    // Bytes behind the closing brace have to be cut off before parsing, as a strict JSON parser
    // rejects them. The group number 12 in front of them must survive, giving "55512".
    QTest::newRow("bytes after the record") << base + ",\"user_group_number\":12}\x01\x02tail" << true
                                            << QStringLiteral("55512");
    // A fraction is treated like a missing number and not rounded: the key is "5550", neither
    // "5551" nor "5552".
    QTest::newRow("group number not whole") << base + ",\"user_group_number\":1.5}" << true
                                            << QStringLiteral("5550");
    QTest::newRow("login_success 0") << QByteArray("{\"login_success\":0,\"user_number\":\"555\"}") << false << QString();
    // The success mark must be a JSON number; the text "1" does not count as one.
    QTest::newRow("login_success as text") << QByteArray("{\"login_success\":\"1\",\"user_number\":\"555\"}") << false
                                           << QString();
    QTest::newRow("no closing brace") << QByteArray("{\"login_success\":1,\"user_number\":\"555\"") << false << QString();
    QTest::newRow("not JSON") << QByteArray("login ok") << false << QString();
}

void TestZelWebLogin::userRecordVariants()
{
    QFETCH(QByteArray, plain);
    QFETCH(bool, signedIn);
    QFETCH(QString, userKey);

    // A session is put in place first, so the refused rows can show that a bad record leaves the
    // present account untouched.
    MyDatabase::instance()->SetSignedInUser(QStringLiteral("before"), {}, {}, {}, {}, {}, {}, 0, 0);
    QByteArray record = plain;
    // Rows without the placeholder pass through unchanged. The address uses kUser, whom the
    // service knows, although the record itself names user 555.
    record.replace("%1", (m_svc->baseUrl() + QStringLiteral("/avatar/") + kUser + QStringLiteral(".jpg")).toUtf8());
    // The record is captured by value because the hook runs later, from the event loop. Returning
    // false leaves the other requests of the sign-in to the service's normal answers.
    m_svc->faults().setHook([record](const DevRequest& req, DevReply& rep) {
        if (req.kind != QLatin1String("third_login/check_login"))
            return false;
        QJsonObject e;
        // The bytes are encrypted as they stand. replyWithRecord takes a parsed object and could
        // not carry the rows with broken JSON or trailing bytes.
        e.insert(QStringLiteral("encrypt_msg"), DevCipher::encryptToText(record));
        rep.ok(e);
        return true;
    });

    ZelWebLogin web(MyDatabase::instance(), ZelSettings());
    QSignalSpy reports(&web, &ZelWebLogin::sig_ToMyWindow_Mes);
    web.slot_Receive_Order(QStringLiteral("NotDefault_Login"));
    QTRY_COMPARE(m_svc->faults().count(QStringLiteral("third_login/check_login")), 1);
    if (signedIn) {
        QTRY_COMPARE(words(reports).value(0), QStringLiteral("WebLoginSuccess"));
        // The account is read after the success report, by which time the session must already
        // hold the new record.
        const AccountInfo acc = MyDatabase::instance()->GetCurrentAccount();
        QCOMPARE(acc.m_strUserNum, QStringLiteral("555"));
        QCOMPARE(acc.m_strXToken, QStringLiteral("t1"));
        QCOMPARE(acc.m_strUserKey, userKey);
    } else {
        // The check has been received, but its reply may still be on the way, so the worker gets
        // time to handle it before the test looks for the absence of a report.
        QTest::qWait(200);
        QCOMPARE(reports.count(), 0);
        QCOMPARE(MyDatabase::instance()->GetCurrentAccount().m_strUserNum, QStringLiteral("before"));
    }
}

void TestZelWebLogin::systemTimeThatIsNotText()
{
    // A server time sent as a JSON number is read as 0; the service refuses
    // the check and nothing is signed in.
    m_svc->faults().setHook([](const DevRequest& req, DevReply& rep) {
        if (req.kind != QLatin1String("get_system_time"))
            return false;
        QJsonObject e;
        e.insert(QStringLiteral("system_time"), 1700000000);
        rep.ok(e);
        return true;
    });
    ZelWebLogin web(MyDatabase::instance(), ZelSettings());
    QSignalSpy reports(&web, &ZelWebLogin::sig_ToMyWindow_Mes);
    web.slot_Receive_Order(QStringLiteral("NotDefault_Login"));
    // The unusable time does not stop the sequence: check_login is still sent with timestamp 0,
    // and the missing report follows from the refusal of that request.
    QTRY_COMPARE(m_svc->faults().count(QStringLiteral("third_login/check_login")), 1);
    bool ok = false;
    const QJsonObject body = m_svc->faults().lastRequest(QStringLiteral("third_login/check_login")).jsonBody(&ok);
    QVERIFY(ok);
    QCOMPARE(body.value(QStringLiteral("timestamp")).toDouble(), 0.0);
    QTest::qWait(200);
    QCOMPARE(reports.count(), 0);
}

void TestZelWebLogin::signInAgainAfterSignOutReplacesRunningAvatar()
{
    // The first avatar download hangs until the second sign-in has replaced it.
    m_svc->faults().stall(QStringLiteral("avatar"), -1, 1);
    ZelWebLogin web(MyDatabase::instance(), ZelSettings());
    QSignalSpy reports(&web, &ZelWebLogin::sig_ToMyWindow_Mes);
    web.slot_Receive_Order(QStringLiteral("NotDefault_Login"));
    QTRY_COMPARE(words(reports), QStringList({QStringLiteral("WebLoginSuccess")}));
    // Waits until the download is really in progress; signing out earlier would leave no running
    // request to replace.
    QTRY_COMPARE(m_svc->faults().count(QStringLiteral("avatar")), 1);

    // Signing out between the two presses is what forces a new channel and a new page. A second
    // press without it reuses both, as repeatedPressReopensThePage shows.
    web.slot_Receive_Order(QStringLiteral("CloseGetUseSpace"));
    web.slot_Receive_Order(QStringLiteral("User_Exit"));
    web.slot_Receive_Order(QStringLiteral("NotDefault_Login"));
    QTRY_COMPARE(reports.count(), 3);
    QCOMPARE(words(reports), QStringList({QStringLiteral("WebLoginSuccess"), QStringLiteral("WebLoginSuccess"),
                                          QStringLiteral("WebLogin_GetAvatar")}));
    QCOMPARE(m_svc->push().acceptedCount(), 2); // a fresh connection told the new number
    QCOMPARE(m_opened.size(), 2);

    // The old answer may now be delivered late. The wait gives it the chance to add a fourth
    // report or overwrite the file, both of which the checks below would catch.
    m_svc->faults().releaseStalls();
    QTest::qWait(300);
    QCOMPARE(reports.count(), 3); // the replaced download reports nothing
    QFile f(avatarPath(kUser));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), kAvatarBytes);
    // The picture is readable and writable by its owner alone, and the folder can be entered by
    // its owner alone.
    QCOMPARE(modeOf(avatarPath(kUser)), 0600);
    QCOMPARE(modeOf(QFileInfo(avatarPath(kUser)).path()), 0700);
    const QStringList left = QDir(QFileInfo(avatarPath(kUser)).path()).entryList(QDir::Files);
    QCOMPARE(left, QStringList({kUser + QStringLiteral(".png")})); // no temporary files left
}

void TestZelWebLogin::avatarIsCheckedAndKeptOnFailure_data()
{
    QTest::addColumn<QString>("avatarUrl");   // %1: the service's base URL
    QTest::addColumn<QString>("userNumber");
    QTest::addColumn<bool>("requested");     // the avatar is asked for
    QTest::addColumn<QString>("served");     // what the avatar address answers ("" as the service does)

    // This row and the next two must be turned down from the record itself, before a request goes
    // out, hence false in the requested column.
    QTest::newRow("not http") << QStringLiteral("ftp://127.0.0.1/avatar/20231234.jpg") << kUser << false << QString();
    QTest::newRow("local file") << QStringLiteral("file:///etc/passwd") << kUser << false << QString();
    // Placed in the avatar path, this number climbs two folders:
    // ZelCloud/Avatar/../../20231234.png is 20231234.png directly in the documents folder.
    QTest::newRow("user number with a path") << QStringLiteral("%1/avatar/20231234.jpg")
                                             << QStringLiteral("../../20231234") << false << QString();
    QTest::newRow("service refuses") << QStringLiteral("%1/avatar/nosuchuser.jpg") << kUser << true << QString();
    // The remaining rows share one valid address, so what the server sends back decides their
    // outcome.
    const QString own = QStringLiteral("%1/avatar/20231234.jpg");
    QTest::newRow("not a picture") << own << kUser << true << QStringLiteral("text");
    QTest::newRow("truncated picture") << own << kUser << true << QStringLiteral("truncated");
    QTest::newRow("200 MiB announced") << own << kUser << true << QStringLiteral("huge");
    QTest::newRow("picture above the cap") << own << kUser << true << QStringLiteral("capped");
}

void TestZelWebLogin::avatarIsCheckedAndKeptOnFailure()
{
    QFETCH(QString, avatarUrl);
    QFETCH(QString, userNumber);
    QFETCH(bool, requested);
    QFETCH(QString, served);

    // An earlier image stays until a complete new one has arrived.
    QVERIFY(QDir().mkpath(QFileInfo(avatarPath(kUser)).path()));
    {
        // The inner block ends the life of the file object, which flushes and closes it. "OLD" is
        // thus on disk before the worker runs.
        QFile old(avatarPath(kUser));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("OLD");
    }
    // Rows with a complete address have no placeholder, and QString::arg prints a warning when it
    // finds none.
    const QString url = avatarUrl.contains(QLatin1String("%1")) ? avatarUrl.arg(m_svc->baseUrl()) : avatarUrl;
    // The limit is one byte below the size of the picture the service sends, so a perfectly valid
    // image is refused for its length alone.
    if (served == QLatin1String("capped"))
        ZelConfig::setOverride(QStringLiteral("avatar_max_bytes"), QString::number(kAvatarBytes.size() - 1));
    m_svc->faults().setHook([url, userNumber, served](const DevRequest& req, DevReply& rep) {
        if (req.kind == QLatin1String("avatar") && served == QLatin1String("text")) {
            // The header claims a PNG, so the content itself has to be examined to reject these
            // bytes.
            rep.text(200, QByteArray(5000, 'x'), "image/png");
            return true;
        }
        if (req.kind == QLatin1String("avatar") && served == QLatin1String("truncated")) {
            // Sixty bytes still include the PNG signature and the header chunk, 8 + 25 = 33 bytes,
            // but not the end of the image. A test of the first bytes would accept it; decoding
            // the whole does not.
            rep.text(200, pngBytes(64, 64).left(60), "image/png");
            return true;
        }
        if (req.kind == QLatin1String("avatar") && served == QLatin1String("huge")) {
            // Announces 200 * 1048576 = 209715200 bytes and produces them in pieces of at most
            // 65536, so the test need not hold the body in memory.
            rep.setStream(qint64(200) << 20, [](qint64, qint64 maxLen) { return QByteArray(int(qMin<qint64>(maxLen, 65536)), 'z'); },
                          "image/png");
            return true;
        }
        // Avatar requests with an empty served column also end up here and get false, which leaves
        // them to the service.
        if (req.kind != QLatin1String("third_login/check_login"))
            return false;
        QJsonObject rec;
        rec.insert(QStringLiteral("login_success"), 1);
        rec.insert(QStringLiteral("user_number"), userNumber);
        rec.insert(QStringLiteral("username"), QStringLiteral("u"));
        rec.insert(QStringLiteral("name"), QStringLiteral("U"));
        rec.insert(QStringLiteral("avatar"), url);
        rec.insert(QStringLiteral("x_auth_token"), QStringLiteral("t"));
        rec.insert(QStringLiteral("refresh_token"), QStringLiteral("r"));
        return replyWithRecord(rep, rec);
    });

    ZelWebLogin web(MyDatabase::instance(), ZelSettings());
    QSignalSpy reports(&web, &ZelWebLogin::sig_ToMyWindow_Mes);
    web.slot_Receive_Order(QStringLiteral("NotDefault_Login"));
    QTRY_COMPARE(words(reports), QStringList({QStringLiteral("WebLoginSuccess")}));
    if (requested)
        QTRY_COMPARE(m_svc->faults().count(QStringLiteral("avatar")), 1);
    // The sign-in has succeeded by now, whatever becomes of the picture. After the wait the list
    // must still hold that single report, without WebLogin_GetAvatar.
    QTest::qWait(200);
    QCOMPARE(words(reports), QStringList({QStringLiteral("WebLoginSuccess")}));
    QCOMPARE(m_svc->faults().count(QStringLiteral("avatar")), requested ? 1 : 0);

    QFile f(avatarPath(kUser));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("OLD"));
    // This is where the user number with "../../" would have put its file.
    QVERIFY(!QFile::exists(PlatformPaths::documentsFolder() + QStringLiteral("/20231234.png")));
    QCOMPARE(QDir(QFileInfo(avatarPath(kUser)).path()).entryList(QDir::Files).size(), 1);
}

void TestZelWebLogin::storedAccountBindingHeartbeatAndReconnection()
{
    ZelConfig::setOverride(QStringLiteral("weblogin_heartbeat_ms"), QStringLiteral("100"));
    QString access, refresh;
    QVERIFY(m_svc->model().issueTokens(kUser, &access, &refresh));
    // The tokens are stored without a browser sign-in, as if left from an earlier session; the
    // bind request below has to take its token from there.
    MyDatabase::instance()->SetTokens(access, refresh);

    // The service names a host and port that cannot be reached beside its
    // WebSocket address; only the latter may be used.
    const QString wsUrl = m_svc->wsUrl();
    const QString swoole = m_svc->model().swooleName();
    // The address and name are fetched beforehand and captured by value, so the hook can repeat
    // them when the client chooses a server again after the drop.
    m_svc->faults().setHook([wsUrl, swoole](const DevRequest& req, DevReply& rep) {
        if (req.kind != QLatin1String("swoole_conn/choose"))
            return false;
        QJsonObject e;
        e.insert(QStringLiteral("ip"), QStringLiteral("nohost.invalid"));
        e.insert(QStringLiteral("port"), QStringLiteral("1"));
        e.insert(QStringLiteral("name"), swoole);
        e.insert(QStringLiteral("websocket_url"), wsUrl);
        rep.ok(e);
        return true;
    });

    ZelWebLogin web(MyDatabase::instance(), ZelSettings());
    web.slot_Receive_Order(QStringLiteral("Default_Login"));
    QTRY_COMPARE(m_svc->push().acceptedCount(), 1);
    const int fd1 = m_svc->push().lastFd();
    QTRY_COMPARE(m_svc->model().boundUser(fd1), kUser);
    const DevRequest bind = m_svc->faults().lastRequest(QStringLiteral("swoole/bind/user_fd"));
    QCOMPARE(bind.header("x-auth-token"), access.toLatin1());
    // Two heartbeats prove a repeating timer; one could be a single greeting after connecting.
    QTRY_VERIFY(m_svc->push().heartbeats(fd1) >= 2);

    // The server drops the connection: the client comes back on its own.
    m_svc->push().closeConnection(fd1);
    QTRY_COMPARE(m_svc->push().acceptedCount(), 2);
    const int fd2 = m_svc->push().lastFd();
    QTRY_VERIFY(m_svc->push().isConnected(fd2));
    QTRY_VERIFY(m_svc->push().heartbeats(fd2) >= 1);
    // Binding belongs to the Default_Login order and not to the connection. The reconnected
    // channel sends heartbeats, yet the service has no user for its number.
    QCOMPARE(m_svc->faults().count(QStringLiteral("swoole/bind/user_fd")), 1); // not repeated
    QCOMPARE(m_svc->model().boundUser(fd2), QString());
    QCOMPARE(m_svc->faults().count(QStringLiteral("third_login/get_login_id")), 0);

    // After a sign-out the stored account binds again on the next connection.
    web.slot_Receive_Order(QStringLiteral("User_Exit"));
    // The exit clears the finished binding, so the same order now leads to a second bind request,
    // sent for a new connection number.
    web.slot_Receive_Order(QStringLiteral("Default_Login"));
    QTRY_COMPARE(m_svc->faults().count(QStringLiteral("swoole/bind/user_fd")), 2);
    const int fd3 = m_svc->push().lastFd();
    QVERIFY(fd3 != fd2);
    QTRY_COMPARE(m_svc->model().boundUser(fd3), kUser);
}

void TestZelWebLogin::storageSpacePoll()
{
    QString access, refresh;
    QVERIFY(m_svc->model().issueTokens(kUser, &access, &refresh));
    MyDatabase::instance()->SetTokens(access, refresh);
    const qint64 group = m_svc->model().personalGroupOf(kUser);
    m_svc->model().writeFile(group, QStringLiteral("f.bin"), DevContent::fromBytes(QByteArray(1536, 'x')));

    ZelWebLogin web(MyDatabase::instance(), ZelSettings());
    QSignalSpy reports(&web, &ZelWebLogin::sig_ToMyWindow_Mes);
    // Closing without a running poll must be harmless, and the second open must not start another
    // one: a single request is counted after the wait.
    web.slot_Receive_Order(QStringLiteral("CloseGetUseSpace")); // nothing running: nothing happens
    web.slot_Receive_Order(QStringLiteral("OpenGetUseSpace"));
    web.slot_Receive_Order(QStringLiteral("OpenGetUseSpace"));
    QTRY_COMPARE(words(reports), QStringList({QStringLiteral("WebLogin_GetUseTip")}));
    QTest::qWait(200);
    QCOMPARE(m_svc->faults().count(QStringLiteral("group_capacit/get")), 1);
    const DevRequest req = m_svc->faults().lastRequest(QStringLiteral("group_capacit/get"));
    QCOMPARE(req.method, QStringLiteral("POST"));
    // The request body is an empty JSON object; the account is identified by the token header.
    QCOMPARE(req.body, QByteArray("{}"));
    QCOMPARE(req.header("x-auth-token"), access.toLatin1());

    // percent starts at -1, so the 0 expected below must have been written by GetPersonalSpace.
    qint64 total = 0, used = 0, percent = -1;
    QString text;
    MyDatabase::instance()->GetPersonalSpace(total, used, text, percent);
    QCOMPARE(used, qint64(1536));
    QCOMPARE(total, m_svc->model().space(group)->totalSpace);
    // The text is the used size, a slash and the total. 1536 / 1024 = 1.5 gives "1.50KB", and as a
    // share of the total it is below one percent, which is cut to 0.
    QCOMPARE(text, QStringLiteral("1.50KB/") + ZelWebLogin::SizeToText(quint64(total)));
    QCOMPARE(percent, qint64(0));

    // A group space of size 0 gives 0 percent instead of failing.
    m_svc->faults().setHook([](const DevRequest& r, DevReply& rep) {
        if (r.kind != QLatin1String("group_capacit/get"))
            return false;
        QJsonObject e;
        // The personal figures give 1 * 100 / 3 = 33 after cutting the fraction. The group figures
        // have used space but a total of 0, which would otherwise be a division by zero.
        e.insert(QStringLiteral("self_total_space"), 3);
        e.insert(QStringLiteral("self_used_space"), 1);
        e.insert(QStringLiteral("group_total_space"), 0);
        e.insert(QStringLiteral("group_used_space"), 5);
        rep.ok(e);
        return true;
    });
    web.slot_Receive_Order(QStringLiteral("CloseGetUseSpace"));
    web.slot_Receive_Order(QStringLiteral("OpenGetUseSpace")); // a new poll asks at once
    QTRY_COMPARE(reports.count(), 2);
    MyDatabase::instance()->GetPersonalSpace(total, used, text, percent);
    QCOMPARE(text, QStringLiteral("1字节/3字节"));
    QCOMPARE(percent, qint64(33));
    MyDatabase::instance()->GetGroupSpace(total, used, text, percent);
    QCOMPARE(text, QStringLiteral("5字节/0字节"));
    QCOMPARE(total, qint64(0));
    QCOMPARE(percent, qint64(0));

    // A refused request leaves the figures and reports nothing.
    m_svc->faults().setHook({});
    m_svc->faults().forceStatus(QStringLiteral("group_capacit/get"), 4011);
    web.slot_Receive_Order(QStringLiteral("CloseGetUseSpace"));
    web.slot_Receive_Order(QStringLiteral("OpenGetUseSpace"));
    // The count includes the request answered by the hook: one normal, one hooked and one refused
    // make 3.
    QTRY_COMPARE(m_svc->faults().count(QStringLiteral("group_capacit/get")), 3);
    QTest::qWait(200);
    QCOMPARE(reports.count(), 2);
    MyDatabase::instance()->GetPersonalSpace(total, used, text, percent);
    QCOMPARE(text, QStringLiteral("1字节/3字节"));
}

void TestZelWebLogin::storageSpacePollRepeatsUntilClosed()
{
    // Set before the worker is created, so that several polls fit into the test.
    ZelConfig::setOverride(QStringLiteral("space_poll_ms"), QStringLiteral("100"));
    QString access, refresh;
    QVERIFY(m_svc->model().issueTokens(kUser, &access, &refresh));
    MyDatabase::instance()->SetTokens(access, refresh);

    ZelWebLogin web(MyDatabase::instance(), ZelSettings());
    web.slot_Receive_Order(QStringLiteral("OpenGetUseSpace"));
    QTRY_VERIFY(m_svc->faults().count(QStringLiteral("group_capacit/get")) >= 3);
    web.slot_Receive_Order(QStringLiteral("CloseGetUseSpace"));
    // The close order was a direct call and no event loop has run since, so this count is final if
    // the timer has stopped. The 400 ms that follow would hold about four more polls.
    const int asked = m_svc->faults().count(QStringLiteral("group_capacit/get"));
    QTest::qWait(400);
    QCOMPARE(m_svc->faults().count(QStringLiteral("group_capacit/get")), asked);
}

void TestWebLoginFigures::sizeText_data()
{
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<QString>("text");
    // The 64-bit type carries through the products below. 10 * K * K * K is 10737418240, which
    // would overflow a 32-bit int.
    const quint64 K = 1024;
    QTest::newRow("zero") << quint64(0) << QStringLiteral("0字节");
    QTest::newRow("one byte") << quint64(1) << QStringLiteral("1字节");
    // The unit changes at exactly 1024: 1023 is still written in bytes without decimals, and the
    // next value up is "1.00KB".
    QTest::newRow("below 1 KB") << quint64(1023) << QStringLiteral("1023字节");
    QTest::newRow("1 KB") << K << QStringLiteral("1.00KB");
    QTest::newRow("1.5 KB") << quint64(1536) << QStringLiteral("1.50KB");
    QTest::newRow("1 MB") << K * K << QStringLiteral("1.00MB");
    QTest::newRow("10 GB") << 10 * K * K * K << QStringLiteral("10.00GB");
    QTest::newRow("1 TB") << K * K * K * K << QStringLiteral("1.00TB");
    // TB is the largest unit, so the number grows past 1023 here instead of moving on to another
    // one.
    QTest::newRow("1024 TB stays TB") << K * K * K * K * K << QStringLiteral("1024.00TB");
}

void TestWebLoginFigures::sizeText()
{
    QFETCH(quint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(ZelWebLogin::SizeToText(bytes), text);
}

void TestWebLoginFigures::usedPercent()
{
    QCOMPARE(ZelWebLogin::UsedPercent(1, 3), quint64(33));
    // A total of 0 gives 0 percent whatever the used size is, so no division takes place.
    QCOMPARE(ZelWebLogin::UsedPercent(5, 0), quint64(0));
    QCOMPARE(ZelWebLogin::UsedPercent(0, 0), quint64(0));
    // Multiplying this value by 100 first would wrap around in 64 bits, so the calculation has to
    // reach 100 another way.
    const quint64 huge = std::numeric_limits<quint64>::max();
    QCOMPARE(ZelWebLogin::UsedPercent(huge, huge), quint64(100));
    // huge / 2 drops the remainder of an odd number, leaving slightly less than half. The exact
    // share is just below 50 percent and is cut to 49.
    QCOMPARE(ZelWebLogin::UsedPercent(huge / 2, huge), quint64(49));
}
