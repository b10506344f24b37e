// The dev service seen from outside: the sign-in flow over HTTP and the push
// channel, tokens, listings, file history, fault switches, strictness, and
// the digest it reports compared with the client's own.
#include "DevTestClient.h"

#include "DevContent.h"
#include "DevSeed.h"
#include "DevService.h"
#include "DevTransfers.h"
#include "TestPki.h"

#include "core/TokenCipher.h"
#include "core/ZelConfig.h"
#include "core/ZelFileUtil.h"
#include "core/ZelTls.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Turns a listing body of one JSON object per line into a list the tests index by position: 0 is
// the status line, 1 the header, 2 onwards the nodes. A line that does not parse becomes an empty
// object, so a later value("code").toInt() reads 0 and fails its comparison instead of crashing.
QList<QJsonObject> listingLines(const QByteArray& body)
{
    QList<QJsonObject> out;
    // A body ending in a line feed splits into one empty piece more than it has lines: "a\nb\n"
    // gives three. Skipping blank pieces keeps the exact line counts checked by the tests true.
    for (const QByteArray& line : body.split('\n'))
        if (!line.trimmed().isEmpty())
            out.append(QJsonDocument::fromJson(line).object());
    return out;
}

// Builds the sign of check_login: lower-case hex MD5 over the key, the timestamp in decimal and
// the client secret, joined in that order without separators. With key "ab:" and ts 1700000000 the
// hashed text starts "ab:1700000000". The key must still have its trailing colon, as
// pendingLogin() returns it.
QString signOf(const QString& key, qint64 ts)
{
    return QString::fromLatin1(QCryptographicHash::hash((key + QString::number(ts) + Client_Secret()).toUtf8(),
                                                        QCryptographicHash::Md5).toHex());
}

} // namespace

// Each test starts a service of its own on the stack and talks to it through DevTestClient and
// DevPushClient, while looking into the same service through model(), faults() and push(). A check
// can therefore compare what went over the wire with what the service holds. The two tests that
// run the separate program have no such view and depend on the seed file and the program's output.
class TestDevService : public QObject
{
    Q_OBJECT

private:
    // A running service with the default user signed in through the model.
    struct Env
    {
        // Tests declare their clients after the Env, so the clients are destroyed first and the
        // service stops last. Keep that order when adding a test.
        DevService svc;
        // Copies of the tokens as startEnv() issued them. A refresh over HTTP does not update
        // them, which tokenRefresh() uses to present the old pair again.
        QString token, refresh, user;
        // Group number of the user's personal space, the key for nearly all model calls in the
        // tests. It is 0 until startEnv() has succeeded.
        qint64 group = 0;
    };
    // Starts the service from a seed literal, a seed file path or an empty string, then has the
    // model issue tokens directly. No sign-in request and no push connection is involved, so the
    // request counters start untouched. Returns false when the start or the issuing fails, so
    // callers wrap it in QVERIFY.
    static bool startEnv(Env& env, const QString& seed)
    {
        if (!env.svc.start(seed))
            return false;
        env.user = env.svc.model().signInUser();
        env.group = env.svc.personalGroup();
        return env.svc.model().issueTokens(env.user, &env.token, &env.refresh);
    }
    // A pending sign-in on a live push connection: its key and fd.
    static bool pendingLogin(DevService& svc, DevTestClient& http, DevPushClient& push, QString* key, QString* loginKey)
    {
        // The fd becomes known with the type 1 message; before it push.fd() is -1 and the request
        // below would name no connection. An empty result means the message did not come in time.
        if (!push.open(svc.wsUrl()) || push.waitFor(QStringLiteral("{\"type\":1")).isEmpty())
            return false;
        // The fd is filled in first, then the two-string arg() sets %2 and %3 in one pass, so a
        // percent sign inside the client id could not be taken for the next marker.
        const DevAnswer id = http.get(QStringLiteral("/api/v2/third_login/get_login_id?fd=%1&client_id=%2&swoole_name=%3")
                                          .arg(push.fd()).arg(Client_Id(), svc.model().swooleName()));
        if (id.statusCode() != 200)
            return false;
        *loginKey = id.entity().value("encrypt_msg").toString();
        // The deciphered text starts with the key, which runs up to and including the first colon:
        // for "ab12:rest" indexOf gives 4 and left(5) gives "ab12:". Without a colon indexOf gives
        // -1, left(0) is empty, and the function returns false.
        const QString plain = QString::fromUtf8(AesDecryptFromText(id.entity().value("encrypt_uuid").toString()));
        *key = plain.left(plain.indexOf(QLatin1Char(':')) + 1);
        return !key->isEmpty();
    }

private slots:
    // QtTest calls init() before each test function and before each data row. Without it the
    // client id set in tokenRefresh() or the small slice size set in bodyLimits() would carry over
    // into the tests that follow.
    void init() { ZelConfig::clearOverrides(); }

    // QtTest pairs a slot named x_data with the slot x: the first fills a table, the second runs
    // once per row and reads its row with QFETCH. The names must match exactly, or the test runs
    // without its rows.
    void signInWalk_data();
    void signInWalk();
    void signInWalkAgainstProgram();
    void checkLoginRefusals_data();
    void checkLoginRefusals();
    void checkLoginIsOneTime();
    void getLoginIdRefusals_data();
    void getLoginIdRefusals();
    void bindUserFd_data();
    void bindUserFd();
    void tokenRefresh();
    void accessTokenExpiresByTime();
    void listing();
    void listingCarriesHostileNames();
    void listingNotReady_data();
    void listingNotReady();
    void listingRefusals();
    void strictness_data();
    void strictness();
    void faults_data();
    void faults();
    void stallUntilReleased_data();
    void stallUntilReleased();
    void hookInspectsAndReplaces();
    void digestMatchesClient_data();
    void digestMatchesClient();
    void fileHistory();
    void historyRefusals_data();
    void historyRefusals();
    void spaceFiguresAndGroups();
    void clientInfo_data();
    void clientInfo();
    void tempTokenPage();
    void pushChannel();
    void seedLiteral_data();
    void seedLiteral();
    void seedFile();
    void modelEditsAreLogged();
    void adminPaths();
    void restartKeepsModel();
    void uploadNames_data();
    void uploadNames();
    void unsafeNamesNeverEnterTheTree();
    void bodyLimits();
    void headLimits_data();
    void headLimits();
    void stateFileKeepsModel();
    void programResumesFromStateFile();
};

// ---- sign-in ------------------------------------------------------------------

void TestDevService::signInWalk_data()
{
    QTest::addColumn<bool>("openWebPage");
    QTest::addColumn<bool>("autoApprove");
    QTest::newRow("web page opened") << true << false;
    QTest::newRow("approved by itself") << false << true;
    // In this row two approvals compete for one sign-in, the page and the timer. It is the case in
    // which the success message could be pushed twice, which the count at the end of the test
    // rules out.
    QTest::newRow("page opened while approving by itself") << true << true;
}

// Runs the whole client walk against a service in the same process, then compares the deciphered
// record with the model's own user and uses what the record carries: the token on a request, the
// avatar address, and the fd for a bind.
void TestDevService::signInWalk()
{
    QFETCH(bool, openWebPage);
    QFETCH(bool, autoApprove);
    DevService svc;
    DevServiceOptions o;
    o.autoApprove = autoApprove;
    // Keep this delay shorter than the 100 ms wait before the pushed messages are counted. With a
    // longer delay a second success message could arrive after the count and go unnoticed.
    o.autoApproveDelayMs = 50;
    QVERIFY2(svc.start(QStringLiteral("A/a1:4"), o), qPrintable(svc.errorString()));
    DevTestClient http(svc.baseUrl());
    DevPushClient push;

    const DevSignInResult r = walkSignIn(http, push, openWebPage);
    QVERIFY2(r.ok, qPrintable(r.error));
    // The login key carries Base64 characters that must survive the page URL.
    QVERIFY(r.loginKey.contains(QLatin1Char('+')));

    // The user is copied after the walk because its tokens are issued during the sign-in. A copy
    // taken before would hold other token values and the comparisons below would fail.
    const DevUser u = *svc.model().user(svc.model().signInUser());
    QCOMPARE(r.record.value("user_number").toString(), u.userNumber);
    QCOMPARE(r.record.value("name").toString(), u.name);
    QCOMPARE(r.record.value("user_group_number").toInt(), int(u.userGroupNumber));
    // Checks the JSON type and not the value. toInt() would read a text value as 0 and hide that
    // the field had turned from a number into a string.
    QVERIFY(r.record.value("user_type").isDouble());
    const QString token = r.record.value("x_auth_token").toString();
    QCOMPARE(token, u.accessToken);
    QCOMPARE(r.record.value("refresh_token").toString(), u.refreshToken);
    // Equal strings alone would not show that the token is usable, so it is also sent on an
    // ordinary request.
    QCOMPARE(http.getWithToken(QStringLiteral("/api/v2/groups"), token).statusCode(), 200);

    // The avatar URL of the record serves image bytes.
    const DevAnswer avatar = http.getUrl(r.record.value("avatar").toString());
    QCOMPARE(avatar.httpStatus, 200);
    QVERIFY(avatar.body.startsWith("\x89PNG"));

    // Binding the push connection to the user, as a stored account does.
    QJsonObject bind;
    bind.insert("client_id", Client_Id());
    // The fd goes in quotes, as text. bindUserFd() has the counterpart: the same message with a
    // bare number is refused with 400.
    bind.insert("encrypt_msg", AesEncryptToText(QStringLiteral("{\"fd\":\"%1\",\"swoole_name\":\"%2\"}")
                                                    .arg(r.fd).arg(svc.model().swooleName()).toUtf8()));
    QCOMPARE(http.postJson(QStringLiteral("/api/v2/swoole/bind/user_fd"), bind, token).statusCode(), 200);
    QCOMPARE(svc.model().boundUser(r.fd), u.userNumber);
    // One check_login request is expected for the whole walk. A client that polled or repeated the
    // call would show up here even though the sign-in itself succeeded.
    QCOMPARE(svc.faults().count("third_login/check_login"), 1);
    // The success is pushed once, however the sign-in was approved.
    QTest::qWait(100);
    // Counts over the full message list, because waitFor() is satisfied by the first match and
    // could not reveal a second one.
    int pushed = 0;
    for (const QString& m : push.messages())
        pushed += m.startsWith(QLatin1String("{\"type\":4")) ? 1 : 0;
    QCOMPARE(pushed, 1);
}

// Does the same walk against the service as a separate process. There is no model to look into
// here, so the expected user number and name are literals that must agree with seed/default.json.
void TestDevService::signInWalkAgainstProgram()
{
    QProcess proc;
    // With the channels apart, the first line of standard output can be searched for the address,
    // and standard error stays available for the failure message below.
    proc.setProcessChannelMode(QProcess::SeparateChannels);
    // The port is given as 0 and the real one is read from the program's output, so parallel runs
    // do not collide on a fixed number. Approval must come from the program's own timer, since the
    // walk below does not open the web page.
    proc.start(QStringLiteral(ZEL_DEVSERVICE_PROGRAM),
               {"--port", "0", "--seed", QStringLiteral(ZEL_TEST_SOURCE_DIR "/devservice/seed/default.json"),
                "--auto-approve", "--approve-delay-ms", "50"});
    QVERIFY(proc.waitForStarted());
    // Ends on a line of output or on the end of the process, whichever comes first. A program that
    // dies at once thus fails the match below with its error text instead of using up the ten
    // seconds.
    QTRY_VERIFY_WITH_TIMEOUT(proc.canReadLine() || proc.state() != QProcess::Running, 10000);
    const QString line = QString::fromUtf8(proc.readLine());
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("(http://127\\.0\\.0\\.1:\\d+)")).match(line);
    QVERIFY2(m.hasMatch(), qPrintable(line + QString::fromUtf8(proc.readAllStandardError())));
    DevTestClient http(m.captured(1));
    DevPushClient push;
    const DevSignInResult r = walkSignIn(http, push, false);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.record.value("user_number").toString(), QStringLiteral("20230001"));
    QCOMPARE(r.record.value("name").toString(), QStringLiteral("张三"));
    QCOMPARE(http.get(QStringLiteral("/api/v2/not/there")).statusCode(), 404);
    // terminate() is a request and not a kill, so exit code 0 shows that the program shuts itself
    // down in order when asked to.
    proc.terminate();
    QVERIFY(proc.waitForFinished(5000));
    QCOMPARE(proc.exitCode(), 0);
}

void TestDevService::checkLoginRefusals_data()
{
    // The change column names the one thing that is altered in an otherwise valid request; empty
    // alters nothing. Each row thus has a single reason for its status.
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("approve");
    QTest::addColumn<int>("status");
    QTest::newRow("wrong sign") << "sign" << true << 4007;
    // The old timestamp is signed correctly, so the sign cannot be the cause of the refusal and
    // 4006 stands for age alone.
    QTest::newRow("stale timestamp, signed") << "stale" << true << 4006;
    QTest::newRow("unknown key") << "key" << true << 4005;
    QTest::newRow("empty key") << "emptykey" << true << 400;
    QTest::newRow("timestamp as text") << "tstext" << true << 400;
    QTest::newRow("no sign") << "nosign" << true << 400;
    QTest::newRow("other client") << "client" << true << 4001;
    QTest::newRow("not approved on the page") << "" << false << 4008;
    QTest::newRow("all right") << "" << true << 200;
}

// Prepares a real pending sign-in, spoils one field of the check_login request according to the
// row, and compares the status. The enciphered record may be present in the 200 case and in no
// other.
void TestDevService::checkLoginRefusals()
{
    QFETCH(QString, change);
    QFETCH(bool, approve);
    QFETCH(int, status);
    DevService svc;
    QVERIFY(svc.start());
    DevTestClient http(svc.baseUrl());
    DevPushClient push;
    QString key, loginKey;
    QVERIFY(pendingLogin(svc, http, push, &key, &loginKey));
    if (approve)
        QVERIFY(svc.approveLogin(loginKey));

    // The time comes from the service's model and not from the test's own clock, so an unaltered
    // row cannot be refused as stale.
    qint64 ts = svc.model().nowSec();
    if (change == "stale")
        ts -= 3600;
    QJsonObject b;
    b.insert("timestamp", double(ts));
    b.insert("client_id", change == "client" ? QStringLiteral("someone-else") : Client_Id());
    // The key "zzzz:" has the right shape but belongs to no sign-in and gives 4005, while the
    // empty one is a malformed request and gives 400.
    b.insert("key", change == "key" ? QStringLiteral("zzzz:") : change == "emptykey" ? QString() : key);
    // The sign is computed over the real key even in the unknown key row. That row expects 4005
    // and not 4007, so the key has to be looked up before the sign is judged. For the wrong sign
    // the timestamp is one second off, which leaves a well-formed MD5 that does not match.
    b.insert("sign", change == "sign" ? signOf(key, ts + 1) : signOf(key, ts));
    // insert() replaces the number set above under the same name. The text holds the same digits,
    // so the JSON type is the one difference, and it is refused with 400.
    if (change == "tstext")
        b.insert("timestamp", QString::number(ts));
    if (change == "nosign")
        b.remove("sign");
    const DevAnswer a = http.postJson(QStringLiteral("/api/v2/third_login/check_login"), b);
    QCOMPARE(a.statusCode(), status);
    QCOMPARE(a.entity().contains("encrypt_msg"), status == 200);
}

// Sends one approved sign-in three times: with a wrong sign, with the right one, and with the
// right one again. The last attempt gets 4005, the status of an unknown key, so a used key is
// treated like one that never existed.
void TestDevService::checkLoginIsOneTime()
{
    DevService svc;
    QVERIFY(svc.start());
    DevTestClient http(svc.baseUrl());
    DevPushClient push;
    QString key, loginKey;
    QVERIFY(pendingLogin(svc, http, push, &key, &loginKey));
    QVERIFY(svc.approveLogin(loginKey));
    const qint64 ts = svc.model().nowSec();
    // The sign is made for ts + 5 while the request says ts, so the key, the client and the
    // approval are all in order and only the sign is wrong.
    QJsonObject b{{"timestamp", double(ts)}, {"client_id", Client_Id()}, {"key", key}, {"sign", signOf(key, ts + 5)}};
    QCOMPARE(http.postJson(QStringLiteral("/api/v2/third_login/check_login"), b).statusCode(), 4007);
    // A refused attempt does not spend the sign-in; a successful one does.
    b.insert("sign", signOf(key, ts));
    QCOMPARE(http.postJson(QStringLiteral("/api/v2/third_login/check_login"), b).statusCode(), 200);
    QCOMPARE(http.postJson(QStringLiteral("/api/v2/third_login/check_login"), b).statusCode(), 4005);
}

void TestDevService::getLoginIdRefusals_data()
{
    QTest::addColumn<QString>("query");  // %1 fd, %2 client id, %3 swoole name
    QTest::addColumn<int>("status");
    // This query has no %1, so the replacement in the test leaves 999 in place, a number that no
    // connection of a freshly started service has.
    QTest::newRow("fd not connected") << "fd=999&client_id=%2&swoole_name=%3" << 4003;
    QTest::newRow("fd not a number") << "fd=abc&client_id=%2&swoole_name=%3" << 400;
    QTest::newRow("no fd") << "client_id=%2&swoole_name=%3" << 400;
    QTest::newRow("other swoole") << "fd=%1&client_id=%2&swoole_name=elsewhere" << 4002;
    QTest::newRow("other client") << "fd=%1&client_id=nobody&swoole_name=%3" << 4001;
    QTest::newRow("all right") << "fd=%1&client_id=%2&swoole_name=%3" << 200;
}

// Fills the row's query from a live push connection, so a refusal comes from the part the row
// alters and not from a missing connection.
void TestDevService::getLoginIdRefusals()
{
    QFETCH(QString, query);
    QFETCH(int, status);
    DevService svc;
    QVERIFY(svc.start());
    DevTestClient http(svc.baseUrl());
    DevPushClient push;
    QVERIFY(push.open(svc.wsUrl()));
    QVERIFY(!push.waitFor(QStringLiteral("{\"type\":1")).isEmpty());
    // replace() works in place and returns the same string, so query itself is changed. That does
    // no harm, as each row fetches its own copy.
    const QString q = query.replace("%1", QString::number(push.fd()))
                          .replace("%2", Client_Id())
                          .replace("%3", svc.model().swooleName());
    const DevAnswer a = http.get(QStringLiteral("/api/v2/third_login/get_login_id?") + q);
    QCOMPARE(a.statusCode(), status);
    // A refused request must not leave a sign-in behind. The model lists one pending login after
    // the 200 row and none after the others.
    QCOMPARE(svc.model().pendingLogins().size(), status == 200 ? 1 : 0);
}

// The plain text is written out as JSON so that a row can choose between a quoted and a bare fd.
// The row "!" skips the encryption and sends text that is not Base64.
void TestDevService::bindUserFd_data()
{
    QTest::addColumn<QString>("plain");   // %1 fd, %2 swoole name; "!" = not encrypted
    QTest::addColumn<QString>("tokenKind");  // valid, none, expired
    QTest::addColumn<int>("status");
    QTest::newRow("bound") << "{\"fd\":\"%1\",\"swoole_name\":\"%2\"}" << "valid" << 200;
    QTest::newRow("fd as a number") << "{\"fd\":%1,\"swoole_name\":\"%2\"}" << "valid" << 400;
    QTest::newRow("fd not connected") << "{\"fd\":\"777\",\"swoole_name\":\"%2\"}" << "valid" << 4003;
    QTest::newRow("not encrypted") << "!" << "valid" << 400;
    QTest::newRow("no token") << "{\"fd\":\"%1\",\"swoole_name\":\"%2\"}" << "none" << 401;
    QTest::newRow("expired token") << "{\"fd\":\"%1\",\"swoole_name\":\"%2\"}" << "expired" << 4011;
}

// Posts the binding message of a row under a valid, missing or expired token, then asks the model
// who is bound to the connection. The message is checked for its form as well as for its fd.
void TestDevService::bindUserFd()
{
    QFETCH(QString, plain);
    QFETCH(QString, tokenKind);
    QFETCH(int, status);
    Env env;
    QVERIFY(startEnv(env, QString()));
    DevTestClient http(env.svc.baseUrl());
    DevPushClient push;
    QVERIFY(push.open(env.svc.wsUrl()));
    QVERIFY(!push.waitFor(QStringLiteral("{\"type\":1")).isEmpty());
    // Expiry has to come after startEnv(), which issued the token. The service still recognises
    // the token and answers 4011; the row without a token gets 401.
    if (tokenKind == "expired")
        env.svc.model().expireAccessToken();
    // A copy is edited because replace() changes its string, and plain is compared with "!" again
    // below.
    const QString text = QString(plain).replace("%1", QString::number(push.fd()))
                                       .replace("%2", env.svc.model().swooleName());
    QJsonObject b{{"client_id", Client_Id()},
                  {"encrypt_msg", plain == "!" ? QStringLiteral("not base64 at all") : AesEncryptToText(text.toUtf8())}};
    const DevAnswer a = http.postJson(QStringLiteral("/api/v2/swoole/bind/user_fd"), b,
                                      tokenKind == "none" ? QString() : env.token);
    QCOMPARE(a.statusCode(), status);
    // Any status but 200 must leave the connection without a user, which the model reports as an
    // empty string.
    QCOMPARE(env.svc.model().boundUser(push.fd()), status == 200 ? env.user : QString());
}

// ---- tokens -------------------------------------------------------------------

void TestDevService::tokenRefresh()
{
    // The test works under a client id of its own, which later code picks up through Client_Id().
    // init() removes it again before the next test.
    ZelConfig::setOverride("client_id", "c0ffee00-0000-4000-8000-000000000001");
    Env env;
    QVERIFY(startEnv(env, QString()));
    DevTestClient http(env.svc.baseUrl());
    // This path spells its parameter clientid, without the underscore that the sign-in paths use.
    const QString refreshPath = QStringLiteral("/api/v2/user/refresh/token?clientid=") + Client_Id();

    // An expired token answers 4011 and not 401. The distinction matters to a client: the first
    // can be cured by a refresh, the second cannot.
    env.svc.model().expireAccessToken(env.user);
    QCOMPARE(http.getWithToken(QStringLiteral("/api/v2/groups"), env.token).statusCode(), 4011);

    // The refresh carries the expired access token; the answer is enciphered.
    const DevAnswer a = http.postJson(refreshPath, QJsonObject{{"refresh_token", env.refresh}}, env.token);
    QCOMPARE(a.statusCode(), 200);
    // The answer carries one enciphered string that holds a JSON object with both tokens. If
    // deciphering failed, the object would be empty and the two checks below would catch the empty
    // tokens.
    const QJsonObject t = QJsonDocument::fromJson(DecryptTokenString(a.entity().value("msg_encrypt").toString()).toUtf8()).object();
    const QString newAccess = t.value("x_auth_token").toString();
    const QString newRefresh = t.value("refresh_token").toString();
    QVERIFY(!newAccess.isEmpty() && newAccess != env.token);
    QVERIFY(!newRefresh.isEmpty() && newRefresh != env.refresh);
    QCOMPARE(http.getWithToken(QStringLiteral("/api/v2/groups"), newAccess).statusCode(), 200);
    // After the refresh the old access token is no longer known at all, so it now gets 401 where
    // it got 4011 before.
    QCOMPARE(http.getWithToken(QStringLiteral("/api/v2/groups"), env.token).statusCode(), 401);

    // A spent refresh token is refused as expired; so is an unknown or empty one.
    for (const QString& spent : {env.refresh, QStringLiteral("nonsense"), QString()})
        QCOMPARE(http.postJson(refreshPath, QJsonObject{{"refresh_token", spent}}, newAccess).statusCode(), 4018);
    // Another user's access token with this user's refresh token is refused.
    DevUser other;
    other.userNumber = "30000001";
    other.userGroupNumber = 3001;
    env.svc.model().addUser(other);
    QString otherAccess;
    // The second output pointer may be null when the caller has no use for the refresh token.
    QVERIFY(env.svc.model().issueTokens(other.userNumber, &otherAccess, nullptr));
    QCOMPARE(http.postJson(refreshPath, QJsonObject{{"refresh_token", newRefresh}}, otherAccess).statusCode(), 401);
    // Without the access token, or with one the service never issued, the
    // refresh is refused and the refresh token stays unspent.
    QCOMPARE(http.post(refreshPath, QJsonDocument(QJsonObject{{"refresh_token", newRefresh}}).toJson(),
                       {{"Content-Type", "application/json"}}).statusCode(), 401);
    QCOMPARE(http.postJson(refreshPath, QJsonObject{{"refresh_token", newRefresh}}, QStringLiteral("bogus")).statusCode(), 401);
    // Wrong client, and a body without the key.
    QCOMPARE(http.postJson(QStringLiteral("/api/v2/user/refresh/token?clientid=nobody"),
                           QJsonObject{{"refresh_token", newRefresh}}, newAccess).statusCode(), 4001);
    QCOMPARE(http.postJson(refreshPath, QJsonObject{}, newAccess).statusCode(), 400);
    // The same refresh token was sent in each refusal since the foreign user's attempt. That it
    // still works here proves that none of them spent it, so this line has to stay last.
    QCOMPARE(http.postJson(refreshPath, QJsonObject{{"refresh_token", newRefresh}}, newAccess).statusCode(), 200);
}

// Checks expiry by the clock, where tokenRefresh() forces it. Tokens are issued a second time
// because the pair from startEnv() dates from before the short lifetime was set.
void TestDevService::accessTokenExpiresByTime()
{
    Env env;
    QVERIFY(startEnv(env, QString()));
    env.svc.model().setAccessTokenTtlMs(300);
    QVERIFY(env.svc.model().issueTokens(env.user, &env.token, &env.refresh));
    DevTestClient http(env.svc.baseUrl());
    // The first request has to be answered within the 300 ms lifetime. Lowering that figure makes
    // this line fail on a slow machine.
    QCOMPARE(http.getWithToken(QStringLiteral("/api/v2/groups"), env.token).statusCode(), 200);
    // Repeats the request until the status turns to 4011. The requests themselves must not renew
    // the token, or the change would not come within the three seconds.
    QTRY_COMPARE_WITH_TIMEOUT(http.getWithToken(QStringLiteral("/api/v2/groups"), env.token).statusCode(), 4011, 3000);
}

// ---- listings -------------------------------------------------------------------

void TestDevService::listing()
{
    Env env;
    // The literal shows the seed forms side by side: ":4" gives a size, "=hi" gives the text, and
    // a trailing slash makes an empty folder. Missing parents such as B/C are created on the way.
    QVERIFY(startEnv(env, QStringLiteral("A/a1:4, A/a2:4, B/b1:16, B/C/c1=hi, B/C/D/")));
    env.svc.model().writeFile(env.group, "Old/x.txt", DevContent::fromBytes("xx"), "backup");
    // The name has two dots on purpose. The listing splits at the last one, so the entry appears
    // below as "Report.v2" with the extension "PDF".
    env.svc.model().writeFile(env.group, "A/Report.v2.PDF", DevContent::fromBytes("pdf"));
    DevTestClient http(env.svc.baseUrl());

    // A listing takes two requests: content_new prepares it and returns a number, and
    // content_file/get reads it under that number. An empty group_number stands for the user's own
    // space.
    const DevAnswer first = http.getWithToken(
        QStringLiteral("/api/v2/folder/content_new/0?group_number=&disk_type=cloud&category=all&is_zel=true"), env.token);
    QCOMPARE(first.statusCode(), 200);
    const QString number = first.entity().value("search_file_number").toString();
    QVERIFY(!number.isEmpty());

    const DevAnswer got = http.getWithToken(QStringLiteral("/api/v2/folder/content_file/get?search_file_number=") + number, env.token);
    const QList<QJsonObject> lines = listingLines(got.body);
    QCOMPARE(lines.size(), 2 + 9);  // status, header, A a1 a2 Report.v2.PDF B b1 C c1 D
    QCOMPARE(lines.at(0).value("code").toInt(), 200);
    // The header line states up to which operation the listing is current, so it must equal the
    // last serial of the group's log.
    QCOMPARE(lines.at(1).value("operation_version").toInt(), int(env.svc.model().lastSerial(env.group)));
    QCOMPARE(lines.at(1).value("group_id").toInt(), int(env.group));

    // The map is keyed by the name without its extension, which works because these names are
    // unique in the seed. The loop starts at 2 to pass over the status and header lines.
    QMap<QString, QJsonObject> byName;
    for (int i = 2; i < lines.size(); ++i)
        byName.insert(lines.at(i).value("name").toString(), lines.at(i));
    const QString nB = QString::number(env.svc.model().numberOf(env.group, "B"));
    const QString nC = QString::number(env.svc.model().numberOf(env.group, "B/C"));
    const QJsonObject c1 = byName.value("c1");
    QCOMPARE(c1.value("type").toString(), QStringLiteral("file"));
    QCOMPARE(c1.value("parent_number").toString(), nC);
    // The parent path is the chain of folder numbers from the root and not of names. If B were 5
    // and C were 6, c1 would have the path "/5/6" and the parent number "6".
    QCOMPARE(c1.value("parent_path_number").toString(), "/" + nB + "/" + nC);
    QCOMPARE(c1.value("bytes").toDouble(), 2.0);
    QCOMPARE(c1.value("hash").toString(), QString::fromLatin1(QCryptographicHash::hash("hi", QCryptographicHash::Md5).toHex()));
    QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$").match(c1.value("last_update_date").toString()).hasMatch());
    // An item in the root has the path "/" and the parent number "0", as text like the other
    // numbers.
    QCOMPARE(byName.value("B").value("parent_path_number").toString(), QStringLiteral("/"));
    QCOMPARE(byName.value("B").value("parent_number").toString(), QStringLiteral("0"));
    QCOMPARE(byName.value("D").value("type").toString(), QStringLiteral("folder"));
    // A file's extension comes apart from its name, as it was written.
    QCOMPARE(byName.value("Report.v2").value("file_ext").toString(), QStringLiteral("PDF"));
    QCOMPARE(byName.value("a1").value("file_ext").toString(), QString());
    QVERIFY(!byName.contains("x"));  // the backup disk is listed apart

    // The backup disk.
    const DevAnswer b1 = http.getWithToken(
        QStringLiteral("/api/v2/folder/content_new/0?group_number=&disk_type=backup&category=all&is_zel=true"), env.token);
    const QList<QJsonObject> blines = listingLines(http.getWithToken(
        QStringLiteral("/api/v2/folder/content_file/get?search_file_number=") + b1.entity().value("search_file_number").toString(),
        env.token).body);
    // Four lines are the status, the header, the folder Old and the file in it. Nothing of the
    // cloud disk may appear here.
    QCOMPARE(blines.size(), 4);
    QCOMPARE(blines.at(3).value("disk_type").toString(), QStringLiteral("backup"));

    // Deleting the prepared listing: afterwards the number is unknown.
    QCOMPARE(http.getWithToken(QStringLiteral("/api/v2/folder/content_file/delete?search_file_number=") + number, env.token).statusCode(), 200);
    // Reading a deleted listing reports 404 in its first line, in the listing's own format.
    // value(0) yields an empty object for an empty list, so a missing line fails the comparison
    // and not the program.
    QCOMPARE(listingLines(http.getWithToken(QStringLiteral("/api/v2/folder/content_file/get?search_file_number=") + number,
                                            env.token).body).value(0).value("code").toInt(), 404);
    QCOMPARE(http.getWithToken(QStringLiteral("/api/v2/folder/content_file/delete?search_file_number=") + number, env.token).statusCode(), 404);
}

// Puts names into the model that a client must be able to refuse, and checks that the listing
// passes them on unaltered. The raw calls skip the name checks that the ordinary ones make, which
// the pair of rename() and renameRaw() shows on the same name.
void TestDevService::listingCarriesHostileNames()
{
    Env env;
    QVERIFY(startEnv(env, QStringLiteral("A/")));
    DevModel& m = env.svc.model();
    // The NUL is joined in as a QChar because a plain string constant would be cut off at it. The
    // last name consists of two spaces.
    const QStringList names{"..", "a/b", QStringLiteral("nul") + QChar(0) + ".txt", "x\\y.txt", "  "};
    for (const QString& n : names)
        QVERIFY(m.addNodeRaw(env.group, m.numberOf(env.group, "A"), n, false, DevContent::fromBytes("z")) > 0);
    QVERIFY(m.addNodeRaw(env.group, 0, "..", true) > 0);
    QCOMPARE(m.addNodeRaw(env.group, 0, "..", false), qint64(-1));  // the pair is taken
    QVERIFY(!m.rename(env.group, m.numberOf(env.group, "A"), "p/q"));  // ordinary edits stay sane
    QVERIFY(m.renameRaw(env.group, m.numberOf(env.group, "A"), "p/q"));

    DevTestClient http(env.svc.baseUrl());
    const QString number = http.getWithToken(
        QStringLiteral("/api/v2/folder/content_new/0?group_number=&disk_type=cloud&category=all&is_zel=true"), env.token)
        .entity().value("search_file_number").toString();
    const QList<QJsonObject> lines = listingLines(http.getWithToken(
        QStringLiteral("/api/v2/folder/content_file/get?search_file_number=") + number, env.token).body);
    // A file's full name is its name and, when there is one, its extension.
    QStringList listed;
    // Puts the full name together again: "x\y" with the extension "txt" becomes "x\y.txt". When
    // the extension is empty no dot is added, or each such name would gain one at its end.
    for (int i = 2; i < lines.size(); ++i) {
        const QString ext = lines.at(i).value("file_ext").toString();
        listed.append(lines.at(i).value("name").toString() + (ext.isEmpty() ? QString() : "." + ext));
    }
    for (const QString& n : names + QStringList{"p/q", ".."})
        QVERIFY2(listed.contains(n), qPrintable(n));
}

void TestDevService::listingNotReady_data()
{
    QTest::addColumn<int>("code");
    // Both codes tell the client that the listing is still being prepared. The service can send
    // either, so both are run through the same test.
    QTest::newRow("203") << 203;
    QTest::newRow("4017") << 4017;
}

void TestDevService::listingNotReady()
{
    QFETCH(int, code);
    Env env;
    QVERIFY(startEnv(env, QStringLiteral("A/a1:4")));
    // Set before the listing is prepared, because it applies to the next one: its first two reads
    // answer with the code and the third delivers the content.
    env.svc.model().setListingNotReady(2, code);
    DevTestClient http(env.svc.baseUrl());
    const QString number = http.getWithToken(
        QStringLiteral("/api/v2/folder/content_new/0?group_number=&disk_type=cloud&category=all&is_zel=true"), env.token)
        .entity().value("search_file_number").toString();
    const QString path = QStringLiteral("/api/v2/folder/content_file/get?search_file_number=") + number;
    // A reply that is not ready has a status line and nothing else, not even the header line.
    for (int i = 0; i < 2; ++i) {
        const QList<QJsonObject> l = listingLines(http.getWithToken(path, env.token).body);
        QCOMPARE(l.size(), 1);
        QCOMPARE(l.at(0).value("code").toInt(), code);
    }
    const QList<QJsonObject> l = listingLines(http.getWithToken(path, env.token).body);
    // Four lines again: the status, the header, A and a1.
    QCOMPARE(l.size(), 4);
    QCOMPARE(l.at(0).value("code").toInt(), 200);
    // Only the next listing was affected.
    const QString next = http.getWithToken(
        QStringLiteral("/api/v2/folder/content_new/0?group_number=&disk_type=cloud&category=all&is_zel=true"), env.token)
        .entity().value("search_file_number").toString();
    QCOMPARE(listingLines(http.getWithToken(QStringLiteral("/api/v2/folder/content_file/get?search_file_number=") + next,
                                            env.token).body).value(0).value("code").toInt(), 200);
}

void TestDevService::listingRefusals()
{
    Env env;
    // The literal is prepended with the source directory, which gives the path of the seed file.
    // This test needs the file and not a literal because it uses a second user and a shared group.
    QVERIFY(startEnv(env, QStringLiteral("seed/default.json").prepend(ZEL_TEST_SOURCE_DIR "/devservice/")));
    DevTestClient http(env.svc.baseUrl());
    // One pattern serves all spaces: a number names a group, and base.arg(QString()) leaves the
    // parameter empty, which means the personal space.
    const QString base = QStringLiteral("/api/v2/folder/content_new/0?group_number=%1&disk_type=cloud&category=all&is_zel=true");
    // The group space of a member, and one the user does not belong to.
    const DevAnswer g = http.getWithToken(base.arg(2001), env.token);
    QCOMPARE(g.statusCode(), 200);
    const QList<QJsonObject> gl = listingLines(http.getWithToken(
        QStringLiteral("/api/v2/folder/content_file/get?search_file_number=") + g.entity().value("search_file_number").toString(),
        env.token).body);
    QCOMPARE(gl.at(1).value("group_id").toInt(), 2001);
    QVERIFY(gl.size() > 2);
    QCOMPARE(http.getWithToken(base.arg(1002), env.token).statusCode(), 403);  // another user's personal space
    QCOMPARE(http.getWithToken(base.arg(4242), env.token).statusCode(), 403);
    // The folder number does not exist in the user's own space. The space may be entered, so the
    // answer is 404 and not 403.
    QCOMPARE(http.getWithToken(QStringLiteral("/api/v2/folder/content_new/987654?group_number=&disk_type=cloud&category=all&is_zel=true"),
                               env.token).statusCode(), 404);

    // Another user cannot read this user's prepared listing.
    QString otherToken;
    QVERIFY(env.svc.model().issueTokens("20230002", &otherToken, nullptr));
    const QString mine = http.getWithToken(base.arg(QString()), env.token).entity().value("search_file_number").toString();
    // A listing prepared by someone else answers 404, just like a deleted one in listing(), so the
    // reader does not learn that the number is in use.
    QCOMPARE(listingLines(http.getWithToken(QStringLiteral("/api/v2/folder/content_file/get?search_file_number=") + mine,
                                            otherToken).body).value(0).value("code").toInt(), 404);
    // An expired token is told in the listing's own status line.
    env.svc.model().expireAccessToken(env.user);
    QCOMPARE(listingLines(http.getWithToken(QStringLiteral("/api/v2/folder/content_file/get?search_file_number=") + mine,
                                            env.token).body).value(0).value("code").toInt(), 4011);
}

// ---- strictness -------------------------------------------------------------------

void TestDevService::strictness_data()
{
    // Each row breaks one rule of a path that is otherwise called correctly, or, in the last row,
    // none. The token column picks the header the test adds.
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("token");  // "valid", "none", "bogus"
    QTest::addColumn<int>("status");
    QTest::newRow("unknown path") << QByteArray("GET") << "/api/v2/nowhere" << QByteArray() << "valid" << 404;
    QTest::newRow("wrong method") << QByteArray("POST") << "/api/v2/groups" << QByteArray("{}") << "valid" << 405;
    // The query equals the one used for real listings except for the missing disk_type, so 400 can
    // be put down to that parameter.
    QTest::newRow("listing without disk_type") << QByteArray("GET")
        << "/api/v2/folder/content_new/0?group_number=&category=all&is_zel=true" << QByteArray() << "valid" << 400;
    QTest::newRow("listing of an unknown disk") << QByteArray("GET")
        << "/api/v2/folder/content_new/0?group_number=&disk_type=photos&category=all&is_zel=true" << QByteArray() << "valid" << 400;
    QTest::newRow("version check, body not JSON") << QByteArray("POST") << "/api/v2/client/info" << QByteArray("client_version=1") << "none" << 400;
    QTest::newRow("version check without version") << QByteArray("POST") << "/api/v2/client/info"
        << QByteArray("{\"client_terminal_type\": \"windows_sync\"}") << "none" << 400;
    QTest::newRow("version as a number") << QByteArray("POST") << "/api/v2/client/info"
        << QByteArray("{\"client_terminal_type\": \"windows_sync\",\"client_version\": 101}") << "none" << 400;
    QTest::newRow("groups without token") << QByteArray("GET") << "/api/v2/groups" << QByteArray() << "none" << 401;
    QTest::newRow("groups with a bogus token") << QByteArray("GET") << "/api/v2/groups" << QByteArray() << "bogus" << 401;
    QTest::newRow("space figures, body not JSON") << QByteArray("POST") << "/api/v2/group_capacit/get" << QByteArray("x") << "valid" << 400;
    QTest::newRow("space figures") << QByteArray("POST") << "/api/v2/group_capacit/get" << QByteArray("{}") << "valid" << 200;
}

// Sends the row's request and requires a refusal to say the same thing in two places: the HTTP
// status and the status_code of the JSON body. It must also have a message that is not empty.
void TestDevService::strictness()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(QString, token);
    QFETCH(int, status);
    Env env;
    QVERIFY(startEnv(env, QString()));
    DevTestClient http(env.svc.baseUrl());
    QList<QPair<QByteArray, QByteArray>> h{{"Content-Type", "application/json"}};
    if (token == "valid")
        h.append({"X-auth-token", env.token.toLatin1()});
    else if (token == "bogus")
        h.append(qMakePair(QByteArray("X-auth-token"), QByteArray("bogus")));
    // The method column is either GET or POST; anything other than GET is sent as a POST. A row
    // with a third method would need a branch here.
    const DevAnswer a = method == "GET" ? http.get(path, h) : http.post(path, body, h);
    QCOMPARE(a.statusCode(), status);
    if (status != 200) {
        QCOMPARE(a.httpStatus, status);
        QVERIFY(!a.json().value("message").toString().isEmpty());
    }
    // Requests for unknown paths are counted under the common kind "unknown", since they have no
    // kind of their own.
    if (status == 404)
        QCOMPARE(env.svc.faults().count("unknown"), 1);
}

// ---- faults -------------------------------------------------------------------------

void TestDevService::faults_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("target");
    // These rows show the three ways to name a target: the full path, the request kind, or a
    // prefix that ends in an asterisk. All of them hit the same request.
    QTest::newRow("status by path") << "status" << "/api/v2/get_system_time";
    QTest::newRow("status by kind") << "status" << "get_system_time";
    QTest::newRow("status by prefix") << "status" << "/api/v2/get_*";
    QTest::newRow("not JSON") << "raw" << "get_system_time";
    QTest::newRow("body cut short") << "cut" << "get_system_time";
    QTest::newRow("stalled") << "stall" << "get_system_time";
    // The control row: the fault is aimed at another path, so the tested request has to stay
    // unaffected.
    QTest::newRow("other path untouched") << "status" << "/api/v2/groups";
}

// Sets one fault for two requests, sends three, and checks that the first two show it and the
// third does not. All requests go to get_system_time; the row decides how they are disturbed.
void TestDevService::faults()
{
    QFETCH(QString, kind);
    QFETCH(QString, target);
    DevService svc;
    QVERIFY(svc.start());
    DevTestClient http(svc.baseUrl());
    const bool hits = target != "/api/v2/groups";
    if (kind == "status")
        svc.faults().forceStatus(target, 503, 2);
    else if (kind == "raw")
        svc.faults().forceRaw(target, "<html>busy</html>", 502, 2);
    else if (kind == "cut")
        svc.faults().cutBody(target, 10, 2);
    else if (kind == "stall")
        svc.faults().stall(target, 300, 2);

    for (int i = 0; i < 2; ++i) {
        QElapsedTimer t;
        t.start();
        const DevAnswer a = http.get(QStringLiteral("/api/v2/get_system_time"));
        // A stall delays a request but does not alter its answer, so it shares the 200 check with
        // the untouched row. The bound is 290 and not 300 ms to allow for timer rounding.
        if (!hits || kind == "stall") {
            QCOMPARE(a.statusCode(), 200);
            if (hits)
                QVERIFY(t.elapsed() >= 290);
        } else if (kind == "status") {
            QCOMPARE(a.statusCode(), 503);
            QCOMPARE(a.httpStatus, 503);
        } else if (kind == "raw") {
            // The raw fault replaces the body as it stands and sets the HTTP status by itself. No
            // JSON is wrapped around the text.
            QCOMPARE(a.body, QByteArray("<html>busy</html>"));
            QCOMPARE(a.httpStatus, 502);
        } else if (kind == "cut") {
            // At most ten bytes arrive, which is not a whole JSON object. statusCode() finds no
            // status_code in it and returns -1.
            QVERIFY(a.body.size() <= 10);
            QCOMPARE(a.statusCode(), -1);
        }
    }
    // Two times only: the third request is answered normally.
    QCOMPARE(http.get(QStringLiteral("/api/v2/get_system_time")).statusCode(), 200);
    // Requests answered with a fault are counted too, so two disturbed ones and a normal one make
    // 3.
    QCOMPARE(svc.faults().count("get_system_time"), 3);
}

void TestDevService::stallUntilReleased_data()
{
    QTest::addColumn<bool>("releasedEarly");
    QTest::newRow("released while held") << false;
    // A test releases as soon as it sees the request counted; the route may
    // not have begun to hold it yet. That release must not be lost.
    QTest::newRow("released once counted, before the hold") << true;
}

// A stall of -1 ms holds a request until releaseStalls() is called. One row releases before the
// hold begins, the other while it lasts, and both go on to check that an earlier release does not
// open a later stall.
void TestDevService::stallUntilReleased()
{
    QFETCH(bool, releasedEarly);
    DevService svc;
    QVERIFY(svc.start());
    DevTestClient http(svc.baseUrl());
    svc.faults().stall("get_system_time", -1);
    if (releasedEarly) {
        // The hook runs after the request is counted and before it is held.
        svc.faults().setHook([&svc](const DevRequest&, DevReply&) {
            // Returning false lets the request continue on its normal way, so it reaches the stall
            // after the release has already happened. If the release were forgotten, this request
            // would hang.
            svc.faults().releaseStalls();
            return false;
        });
        const DevAnswer a = http.get(QStringLiteral("/api/v2/get_system_time"));
        QVERIFY(!a.transportError);
        QCOMPARE(a.statusCode(), 200);
        // The hook has to go before the next part. Left in place it would release the later stall
        // at once, and the check for 250 ms would fail.
        svc.faults().setHook(nullptr);
    } else {
        // The timer belongs to this thread and fires while get() waits for its answer in the event
        // loop. The bound of 250 ms below leaves some room under the 300.
        QTimer::singleShot(300, [&svc] { svc.faults().releaseStalls(); });
        QElapsedTimer t;
        t.start();
        QCOMPARE(http.get(QStringLiteral("/api/v2/get_system_time")).statusCode(), 200);
        QVERIFY(t.elapsed() >= 250);
    }

    // A release ends the stalls of requests counted before it, not of later ones.
    svc.faults().stall("get_system_time", -1);
    QTimer::singleShot(300, [&svc] { svc.faults().releaseStalls(); });
    QElapsedTimer t;
    t.start();
    QCOMPARE(http.get(QStringLiteral("/api/v2/get_system_time")).statusCode(), 200);
    QVERIFY(t.elapsed() >= 250);
}

// The hook sees each request with its kind and headers before the route runs, and its return value
// decides who answers: true sends the reply it filled in, false leaves the request to the route.
void TestDevService::hookInspectsAndReplaces()
{
    Env env;
    QVERIFY(startEnv(env, QString()));
    QStringList seen;
    // The hook may be called on a thread of the service, so the list is guarded. The comparison
    // further down reads it without the lock, after both requests have been answered.
    QMutex seenMutex;
    env.svc.faults().setHook([&](const DevRequest& req, DevReply& rep) {
        QMutexLocker l(&seenMutex);
        seen.append(req.kind + QLatin1Char(' ') + QString::fromLatin1(req.header("X-auth-token")));
        if (req.kind == QLatin1String("groups")) {
            rep.json(200, "replaced", QJsonObject{{"datas", QJsonArray()}});
            return true;
        }
        return false;
    });
    DevTestClient http(env.svc.baseUrl());
    const DevAnswer a = http.getWithToken(QStringLiteral("/api/v2/groups"), env.token);
    QCOMPARE(a.json().value("message").toString(), QStringLiteral("replaced"));
    QCOMPARE(http.get(QStringLiteral("/api/v2/get_system_time")).statusCode(), 200);
    // The second entry ends in a space because that request was sent without a token and the
    // header value is empty. The list also fixes the order in which the hook saw the requests.
    QCOMPARE(seen, QStringList({"groups " + env.token, "get_system_time "}));
    // The request log keeps bodies for inspection.
    http.postJson(QStringLiteral("/api/v2/group_capacit/get"), QJsonObject(), env.token);
    QCOMPARE(env.svc.faults().lastRequest("group_capacit/get").body, QByteArray("{}"));
}

// ---- digest ---------------------------------------------------------------------------

void TestDevService::digestMatchesClient_data()
{
    // The sizes lie at and just past the points where the digest changes its method, as the row
    // names say. Both sides must switch at the same byte, so the rows with one byte more matter as
    // much as the round ones.
    QTest::addColumn<qint64>("size");
    QTest::addColumn<char>("fill");  // '\0': a sparse file of zeros; other: pattern bytes
    const qint64 MiB = 1024 * 1024, GiB = 1024 * MiB;
    QTest::newRow("1 byte") << qint64(1) << 'p';
    QTest::newRow("4 KiB") << 4 * 1024LL << 'p';
    QTest::newRow("64 MiB, one part") << 64 * MiB << '\0';
    // Arithmetic binds tighter than the shift operator, so 64 * MiB + 1 is computed first and then
    // streamed into the row as one value.
    QTest::newRow("64 MiB + 1, two parts") << 64 * MiB + 1 << '\0';
    QTest::newRow("1 GiB + 1, sampled") << GiB + 1 << '\0';
    QTest::newRow("2 GiB, two samples") << 2 * GiB << '\0';
    QTest::newRow("9 GiB + 5, three samples") << 9 * GiB + 5 << '\0';
}

// Writes a file for the client's Get_File_Md5(), builds the same bytes as a DevContent, and
// requires equal digests. The two implementations are thus held together by the bytes alone.
void TestDevService::digestMatchesClient()
{
    QFETCH(qint64, size);
    QFETCH(char, fill);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("f");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    DevContent c;
    // Zeros are used for the big sizes because both sides can have them cheaply: the file system
    // as a hole and DevContent as a fill byte. Written out, the largest row would take 9 GiB.
    if (fill == '\0') {
        QVERIFY(f.resize(size));  // sparse: no disk space used
        c = DevContent::filled(size, '\0');
    } else {
        const QByteArray bytes = DevSeed::patternContent("some/file.txt", size);
        f.write(bytes);
        c = DevContent::fromBytes(bytes);
    }
    // Closing flushes the written bytes. The client opens the file by its path, so data still in
    // the buffer would be missing from its digest.
    f.close();
    QString clientDigest;
    QCOMPARE(Get_File_Md5(path, size, clientDigest), 4);
    QCOMPARE(c.digest(), clientDigest);
}

// ---- file history ---------------------------------------------------------------------

void TestDevService::fileHistory()
{
    Env env;
    // The seeded text is version 1 and the two writes make versions 2 and 3. The list of earlier
    // versions therefore has two entries, as the current one is not part of it.
    QVERIFY(startEnv(env, QStringLiteral("A/h.txt=one")));
    DevModel& m = env.svc.model();
    m.writeFile(env.group, "A/h.txt", DevContent::fromBytes("two!"));
    m.writeFile(env.group, "A/h.txt", DevContent::fromBytes("three"));
    const QString id = QString::number(m.numberOf(env.group, "A/h.txt"));
    DevTestClient http(env.svc.baseUrl());

    // In these calls group_number "0" stands for the personal space and the file id goes as text.
    // historyRefusals() shows that the id as a number is refused.
    const DevAnswer list = http.postJson(QStringLiteral("/api/v2/file_version_back/get_back_versions"),
                                         QJsonObject{{"group_number", "0"}, {"file_id", id}}, env.token);
    QCOMPARE(list.statusCode(), 200);
    const QJsonArray versions = list.entity().value("version_list").toArray();
    QCOMPARE(versions.size(), 2);
    QCOMPARE(versions.at(0).toObject().value("version").toInt(), 2);  // newest first
    QCOMPARE(versions.at(0).toObject().value("file_size").toDouble(), 4.0);
    QCOMPARE(versions.at(1).toObject().value("version").toInt(), 1);
    QCOMPARE(versions.at(1).toObject().value("file_id").toString(), id);
    QVERIFY(versions.at(1).toObject().value("id").isDouble());

    // Download address of version 1, whole and in a range.
    const DevAnswer dl = http.postJson(QStringLiteral("/api/v2/file_version_back/download_back_version"),
                                       QJsonObject{{"group_number", "0"}, {"file_id", id}, {"version", 1}}, env.token);
    // The entity must have a single entry, and its value is the address whatever its name is. The
    // size is checked first because begin() on an empty object must not be dereferenced.
    QCOMPARE(dl.entity().size(), 1);
    const QString url = dl.entity().begin().value().toString();
    QCOMPARE(http.getUrl(url).body, QByteArray("one"));
    // The content is "one", three bytes long. A range from byte 1 to the end gives "ne", and
    // Content-Range names the first byte, the last byte and the total: "bytes 1-2/3".
    const DevAnswer part = http.getUrl(url, {{"Range", "bytes=1-"}});
    QCOMPARE(part.httpStatus, 206);
    QCOMPARE(part.body, QByteArray("ne"));
    QCOMPARE(part.header("Content-Range"), QByteArray("bytes 1-2/3"));
    // Byte 5 lies past the end of a three-byte file, so there is nothing to send and the status is
    // 416.
    QCOMPARE(http.getUrl(url, {{"Range", "bytes=5-"}}).httpStatus, 416);
    // With this switch the service behaves like a server without range support and sends the whole
    // file, a case that a client resuming a download must notice.
    env.svc.faults().ignoreRange("files/version");
    QCOMPARE(http.getUrl(url, {{"Range", "bytes=1-"}}).body, QByteArray("one"));

    // Making version 1 current keeps the others as earlier versions.
    QCOMPARE(http.postJson(QStringLiteral("/api/v2/file_version_back/opera"),
                           QJsonObject{{"group_number", "0"}, {"file_id", id}, {"version", 1}}, env.token).statusCode(), 200);
    // Restoring version 1 does not turn the count back. The old content becomes version 4, and
    // versions 1, 2 and 3 are all in the history.
    const DevNode n = *m.node(env.group, id.toLongLong());
    QCOMPARE(n.content.bytes(), QByteArray("one"));
    QCOMPARE(n.version, 4);
    QCOMPARE(n.history.size(), 3);

    // Deleting an earlier version, then once more.
    const QJsonObject del{{"group_number", "0"}, {"file_id", id}, {"version", 2}};
    QCOMPARE(http.postJson(QStringLiteral("/api/v2/file_version_back/delete_back_version"), del, env.token).statusCode(), 200);
    QCOMPARE(http.postJson(QStringLiteral("/api/v2/file_version_back/delete_back_version"), del, env.token).statusCode(), 404);
    QCOMPARE(m.node(env.group, id.toLongLong())->history.size(), 2);
}

void TestDevService::historyRefusals_data()
{
    QTest::addColumn<QString>("body");  // %1: the file's id
    QTest::addColumn<int>("status");
    // The bodies are written as text because their JSON types are what is being tested. The second
    // row leaves out the quotes around %1 so that the id goes as a number.
    QTest::newRow("version as text") << "{\"group_number\":\"0\",\"file_id\":\"%1\",\"version\":\"1\"}" << 400;
    QTest::newRow("file id as number") << "{\"group_number\":\"0\",\"file_id\":%1,\"version\":1}" << 400;
    QTest::newRow("unknown file") << "{\"group_number\":\"0\",\"file_id\":\"99999\",\"version\":1}" << 404;
    QTest::newRow("a folder") << "{\"group_number\":\"0\",\"file_id\":\"FOLDER\",\"version\":1}" << 404;
    QTest::newRow("foreign group") << "{\"group_number\":\"1002\",\"file_id\":\"%1\",\"version\":1}" << 403;
    QTest::newRow("unknown version") << "{\"group_number\":\"0\",\"file_id\":\"%1\",\"version\":7}" << 404;
    QTest::newRow("own group number") << "{\"group_number\":\"1001\",\"file_id\":\"%1\",\"version\":1}" << 200;
}

// Fills the row's body with numbers from the model and sends it unaltered to the download path.
// Every refusal here must come before an address is handed out.
void TestDevService::historyRefusals()
{
    QFETCH(QString, body);
    QFETCH(int, status);
    Env env;
    QVERIFY(startEnv(env, QStringLiteral(ZEL_TEST_SOURCE_DIR "/devservice/seed/default.json")));
    DevModel& m = env.svc.model();
    // The seeded file needs a second write, as version 1 can be fetched as an earlier version only
    // once a newer one exists.
    m.writeFile(env.group, "文档/计划.txt", DevContent::fromBytes("v2"));
    body.replace("%1", QString::number(m.numberOf(env.group, "文档/计划.txt")));
    body.replace("FOLDER", QString::number(m.numberOf(env.group, "文档")));
    DevTestClient http(env.svc.baseUrl());
    const DevAnswer a = http.post(QStringLiteral("/api/v2/file_version_back/download_back_version"), body.toUtf8(),
                                  {{"Content-Type", "application/json"}, {"X-auth-token", env.token.toLatin1()}});
    QCOMPARE(a.statusCode(), status);
}

// ---- account figures, version check, web page ------------------------------------------

void TestDevService::spaceFiguresAndGroups()
{
    Env env;
    QVERIFY(startEnv(env, QStringLiteral(ZEL_TEST_SOURCE_DIR "/devservice/seed/default.json")));
    DevTestClient http(env.svc.baseUrl());
    // The file is 3 GiB, more than a signed 32-bit number can hold, so a figure cut to that width
    // would be noticed. As a fill it needs no such amount of memory.
    env.svc.model().writeFile(2001, "big.bin", DevContent::filled(3LL * 1024 * 1024 * 1024, 'z'));
    const QJsonObject e = http.postJson(QStringLiteral("/api/v2/group_capacit/get"), QJsonObject(), env.token).entity();
    QCOMPARE(qint64(e.value("self_used_space").toDouble()), env.svc.model().usedBytes(env.group));
    QCOMPARE(qint64(e.value("self_total_space").toDouble()), 10737418240LL);
    QCOMPARE(qint64(e.value("group_total_space").toDouble()), 53687091200LL);
    // The sum is the file written above plus 4216 bytes that the seed already put into the group.
    // The personal space does not count towards it.
    QCOMPARE(qint64(e.value("group_used_space").toDouble()), 3LL * 1024 * 1024 * 1024 + 4096 + 120);

    const QJsonArray groups = http.getWithToken(QStringLiteral("/api/v2/groups"), env.token).entity().value("datas").toArray();
    QCOMPARE(groups.size(), 1);
    // Compares whole JSON values, so the group number must be the text "2001". A number 2001 would
    // fail.
    QCOMPARE(groups.at(0).toObject().value("group_number"), QJsonValue(QStringLiteral("2001")));
    QCOMPARE(groups.at(0).toObject().value("group_name").toString(), QStringLiteral("课题组"));
}

void TestDevService::clientInfo_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("current");
    QTest::newRow("current") << "/api/v2/client/info" << "windows_sync1.0.1" << 200 << "windows_sync1.0.2";
    QTest::newRow("unsupported") << "/api/v2/client/info" << "windows_sync0.9.0" << 4042 << "";
    QTest::newRow("test channel") << "/api/v2/test/client/info" << "windows_sync1.0.1" << 200 << "windows_sync1.1.0";
}

// Stores two settings in the model, one for each channel, and posts a version check to the path of
// the row. The package list is then unpacked the way a client has to do it.
void TestDevService::clientInfo()
{
    QFETCH(QString, path);
    QFETCH(QString, version);
    QFETCH(int, status);
    QFETCH(QString, current);
    DevService svc;
    QVERIFY(svc.start());
    DevClientInfo info;
    info.currentVersion = "windows_sync1.0.2";
    info.message = "有新版本";
    info.unsupportedVersions = QStringList{"windows_sync0.9.0"};
    DevPackageFile pf;
    pf.path = "bin\\ZelUpdate";
    pf.md5 = "d41d8cd98f00b204e9800998ecf8427e-0";
    pf.downloadUrl = svc.baseUrl() + "/pkg/ZelUpdate";
    info.package.append(pf);
    svc.model().setClientInfo(info);
    info.currentVersion = "windows_sync1.1.0";
    // The second argument selects the test channel. The same object is passed again with another
    // version, so the rows can tell by the version alone which of the two was answered.
    svc.model().setClientInfo(info, true);
    DevTestClient http(svc.baseUrl());
    // The body exactly as the client pastes it.
    const QByteArray body = QStringLiteral("{\"client_terminal_type\": \"windows_sync\",\"client_version\": \"%1\"}").arg(version).toUtf8();
    const DevAnswer a = http.post(path, body, {{"Content-Type", "application/json"}});
    QCOMPARE(a.statusCode(), status);
    // The message is present in the refusal as well, so this check stands before the early return
    // for unsupported versions.
    QCOMPARE(a.json().value("message").toString(), QStringLiteral("有新版本"));
    if (status != 200)
        return;
    QCOMPARE(a.entity().value("current_version").toString(), current);
    QVERIFY(a.entity().value("is_upgrade").isBool());
    QByteArray pkg = a.entity().value("client_package").toString().toLatin1();
    // The package list is a JSON text put into Base64 three times. Three decodings bring back an
    // object that has a client_package key of its own.
    for (int i = 0; i < 3; ++i)
        pkg = QByteArray::fromBase64(pkg);
    const QJsonArray files = QJsonDocument::fromJson(pkg).object().value("client_package").toArray();
    QCOMPARE(files.size(), 1);
    QCOMPARE(files.at(0).toObject().value("file_path").toString(), QStringLiteral("bin\\ZelUpdate"));
    QVERIFY(files.at(0).toObject().value("file_size").isDouble());
}

// A temporary token is fetched with the access token and then opens the web page without any
// header. A made-up one gets 404, and without an access token none is issued.
void TestDevService::tempTokenPage()
{
    Env env;
    QVERIFY(startEnv(env, QString()));
    DevTestClient http(env.svc.baseUrl());
    const QJsonObject e = http.getWithToken(QStringLiteral("/api/v2/temp/token"), env.token).entity();
    // The page name is appended to this address directly, so the trailing slash is part of what
    // the client relies on.
    QVERIFY(e.value("web_url").toString().endsWith('/'));
    const DevAnswer page = http.getUrl(e.value("web_url").toString() + "login_terminal?token=" + e.value("temp_token").toString());
    QCOMPARE(page.httpStatus, 200);
    QCOMPARE(http.getUrl(e.value("web_url").toString() + "login_terminal?token=forged").httpStatus, 404);
    QCOMPARE(http.get(QStringLiteral("/api/v2/temp/token")).statusCode(), 401);
}

// ---- push channel -------------------------------------------------------------------------

void TestDevService::pushChannel()
{
    DevService svc;
    QVERIFY(svc.start());
    DevPushClient push;
    QVERIFY(push.open(svc.wsUrl()));
    // An empty prefix takes whatever comes first, which proves that the announcement is the very
    // first message. Waiting for type 1 would skip over anything sent before it.
    const QString hello = push.waitFor(QString());
    QVERIFY2(hello.startsWith(QStringLiteral("{\"type\":1,\"fd\":%1,").arg(push.fd())), qPrintable(hello));
    const int fd = push.fd();
    QVERIFY(svc.push().isConnected(fd));

    push.socket().sendTextMessage("hello");
    push.socket().sendTextMessage("hello");
    // Each "hello" counts as one heartbeat of that connection. The count is polled because the
    // messages arrive some time after they were sent.
    QTRY_COMPARE(svc.push().heartbeats(fd), 2);

    // The server drops the connection; a new one gets a new number.
    QSignalSpy gone(&push.socket(), &QWebSocket::disconnected);
    // The spy is set up before the connection is closed, so the signal cannot slip by. The fd was
    // copied earlier and still names the old connection for the check on the server's side.
    svc.push().closeConnection(fd);
    QVERIFY(gone.wait(3000));
    QTRY_VERIFY(!svc.push().isConnected(fd));
    DevPushClient again;
    QVERIFY(again.open(svc.wsUrl()));
    QVERIFY(!again.waitFor(QStringLiteral("{\"type\":1")).isEmpty());
    // The new number has to be greater and not merely different, so a number is not handed out
    // again to a later connection.
    QVERIFY(again.fd() > fd);

    // Without the announcement the client hears nothing.
    svc.push().setAnnounceFd(false);
    DevPushClient silent;
    QVERIFY(silent.open(svc.wsUrl()));
    QVERIFY(silent.waitFor(QString(), 300).isEmpty());
    // The silent client does not know its own fd, which is still -1, so the service is asked for
    // the last number it gave out. The message that follows shows that the connection was alive
    // all along.
    svc.push().sendLoginSuccess(svc.push().lastFd());
    QVERIFY(silent.waitFor(QString()).startsWith(QStringLiteral("{\"type\":4,\"fd\":")));
}

// ---- seeds and the model ---------------------------------------------------------------------

void TestDevService::seedLiteral_data()
{
    QTest::addColumn<QString>("literal");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QByteArray>("head");
    // Pattern content starts with the file's own path, so four bytes of the file A/a1 are exactly
    // "A/a1".
    QTest::newRow("pattern") << "A/a1:4" << true << "A/a1" << qint64(4) << QByteArray("A/a1");
    QTest::newRow("text") << "A/t.txt=hi there" << true << "A/t.txt" << qint64(8) << QByteArray("hi there");
    QTest::newRow("text with colon") << "A/t.txt=a:b" << true << "A/t.txt" << qint64(3) << QByteArray("a:b");
    QTest::newRow("fill") << "big:2G*x" << true << "big" << 2LL * 1024 * 1024 * 1024 << QByteArray("xxxx");
    QTest::newRow("empty file") << "E/e:0" << true << "E/e" << qint64(0) << QByteArray();
    // Sizes count bytes and not characters. Three bytes of the pattern are the first Chinese
    // character of the path, which takes three bytes in UTF-8.
    QTest::newRow("Chinese and spaces") << "文件夹/说明 文件.txt:3" << true << "文件夹/说明 文件.txt" << qint64(3) << QByteArray("文");
    QTest::newRow("bad size") << "x:abc" << false << "" << qint64(0) << QByteArray();
    QTest::newRow("no size") << "x" << false << "" << qint64(0) << QByteArray();
    // Pattern bytes are not made in this size; a file of 1 GiB has to name a fill byte, as the row
    // "2G*x" does.
    QTest::newRow("big without fill") << "y:1G" << false << "" << qint64(0) << QByteArray();
    QTest::newRow("fill of two bytes") << "z:1K*ab" << false << "" << qint64(0) << QByteArray();
}

// Loads each literal into a bare model without a service. Success and an empty error text must go
// together, so a failed load without an explanation fails the test too.
void TestDevService::seedLiteral()
{
    QFETCH(QString, literal);
    QFETCH(bool, ok);
    QFETCH(QString, path);
    QFETCH(qint64, size);
    QFETCH(QByteArray, head);
    DevModel m;
    QString error;
    QCOMPARE(DevSeed::load(m, literal, &error), ok);
    QCOMPARE(error.isEmpty(), ok);
    if (!ok)
        return;
    const std::optional<DevNode> n = m.nodeByPath(m.personalGroupOf(DevSeed::defaultUserNumber()), path);
    QVERIFY(n);
    QCOMPARE(n->content.size(), size);
    // Reads just the first bytes and not the whole content, since one row describes a file of 2
    // GiB.
    QCOMPARE(n->content.read(0, head.size()), head);
}

// Ties the literals used in other tests to the seed file: the users, their access to the groups,
// the trees of both disks and the unsupported version. Editing default.json means keeping these in
// step.
void TestDevService::seedFile()
{
    DevModel m;
    QString error;
    QVERIFY2(DevSeed::load(m, QStringLiteral(ZEL_TEST_SOURCE_DIR "/devservice/seed/default.json"), &error), qPrintable(error));
    QCOMPARE(m.users().size(), 2);
    QCOMPARE(m.signInUser(), QStringLiteral("20230001"));
    QVERIFY(m.mayAccess("20230002", 2001));
    QVERIFY(!m.mayAccess("20230002", 1001));
    // Folders appear in the tree with a trailing slash, which is how an empty folder can be told
    // from a file.
    QVERIFY(m.tree(1001).contains(QStringLiteral("空文件夹/")));
    QVERIFY(m.tree(1001, "backup").contains(QStringLiteral("备份/old.txt")));
    QCOMPARE(m.nodeByPath(1001, "文档/计划.txt")->content.bytes(), QStringLiteral("第一季度计划").toUtf8());
    QVERIFY(m.clientInfo().unsupportedVersions.contains("windows_sync0.9.0"));
    QVERIFY(!DevSeed::load(m, QStringLiteral("{\"users\": [{\"name\": \"no number\"}]}"), &error));
}

// Mixes edits that succeed with edits that must fail, then reads the operation log. The log must
// show the successful ones in order and hold no trace of the refused ones.
void TestDevService::modelEditsAreLogged()
{
    DevModel m;
    QVERIFY(DevSeed::load(m, QStringLiteral("A/a:1, B/"), nullptr));
    const qint64 g = m.personalGroupOf(DevSeed::defaultUserNumber());
    const qint64 start = m.lastSerial(g);
    // The numbers are taken before the edits because an item keeps its number through renames and
    // moves, while its path changes with each of them.
    const qint64 a = m.numberOf(g, "A/a"), A = m.numberOf(g, "A"), B = m.numberOf(g, "B");
    QVERIFY(m.rename(g, a, "b"));
    QVERIFY(m.move(g, a, B));
    QVERIFY(m.appendFile(g, "B/b", "++"));
    QVERIFY(!m.move(g, A, A));                    // into itself
    QVERIFY(m.makeFolder(g, "A/Deep") > 0);
    QVERIFY(!m.move(g, A, m.numberOf(g, "A/Deep")));  // below itself
    QVERIFY(!m.rename(g, B, "A"));                 // name taken
    QVERIFY(!m.rename(g, B, "x/y"));
    // A still contains the folder Deep, and the log has one entry for each removed item. That is
    // why the expected kinds end in two deletes.
    QVERIFY(m.remove(g, A));

    const QList<DevOp> ops = m.opsAfter(g, start);
    QStringList kinds;
    for (int i = 0; i < ops.size(); ++i) {
        kinds.append(ops.at(i).kind);
        // Serials run on without a gap from the value after seeding: the first operation has start
        // + 1, the sixth start + 6. A refused edit that used up a serial would break this.
        QCOMPARE(ops.at(i).serial, start + 1 + i);
    }
    QCOMPARE(kinds, QStringList({"rename", "move", "edit", "mkdir", "delete", "delete"}));
    QCOMPARE(ops.at(0).nameBefore, QStringLiteral("a"));
    QCOMPARE(ops.at(1).parentBefore, A);
    QCOMPARE(ops.at(1).parentAfter, B);
    QVERIFY(!m.nodeByPath(g, "A/a"));
    QVERIFY(!m.nodeByPath(g, "B/a"));
    // The file had one byte and "++" adds two. The version is 2 because appending changes the
    // content, while renaming and moving do not raise it.
    QCOMPARE(m.nodeByPath(g, "B/b")->content.size(), 3);
    QCOMPARE(m.nodeByPath(g, "B/b")->version, 2);
    QVERIFY(!m.nodeByPath(g, "A"));
    QCOMPARE(m.tree(g).keys(), QStringList({"B/", "B/b"}));
    // A name freed by a rename or removal can be taken again by a new item.
    const qint64 again = m.writeFile(g, "A/a", DevContent::fromBytes("new"));
    // The path A/a existed before, but the new file is a new item with a number of its own and
    // starts at version 1. The old item lives on as B/b under its first number.
    QVERIFY(again > 0 && again != a);
    QCOMPARE(m.nodeByPath(g, "A/a")->version, 1);
    QCOMPARE(m.nodeByPath(g, "B/b")->number, a);
}

// Drives the control paths under /__dev/ over HTTP and checks each effect either on a normal
// request or in the model. They let a separate process be controlled in the way these tests
// control a service in their own.
void TestDevService::adminPaths()
{
    Env env;
    QVERIFY(startEnv(env, QStringLiteral("A/a:1")));
    DevTestClient http(env.svc.baseUrl());
    // The call carries no token: the control paths do not ask for one. The status alone is
    // returned, as the effects are checked elsewhere.
    auto admin = [&http](const QString& path, const QJsonObject& body) {
        return http.postJson(QStringLiteral("/__dev/") + path, body).statusCode();
    };
    QCOMPARE(admin("fault", {{"type", "status"}, {"target", "get_system_time"}, {"status", 503}, {"times", 1}}), 200);
    QCOMPARE(http.get(QStringLiteral("/api/v2/get_system_time")).statusCode(), 503);
    QCOMPARE(http.get(QStringLiteral("/api/v2/get_system_time")).statusCode(), 200);
    // With times set to -1 the fault stays until it is cleared, so the clear_faults call below is
    // needed before the path works again.
    QCOMPARE(admin("fault", {{"type", "raw"}, {"target", "get_system_time"}, {"body", "oops"}, {"times", -1}}), 200);
    QCOMPARE(http.get(QStringLiteral("/api/v2/get_system_time")).body, QByteArray("oops"));
    QCOMPARE(admin("clear_faults", {}), 200);
    QCOMPARE(http.get(QStringLiteral("/api/v2/get_system_time")).statusCode(), 200);
    QCOMPARE(admin("fault", {{"type", "sideways"}, {"target", "x"}}), 400);

    // Without a user number the sign-in user is meant, which is the user that startEnv() issued
    // tokens to.
    QCOMPARE(admin("expire_token", {}), 200);
    QCOMPARE(http.getWithToken(QStringLiteral("/api/v2/groups"), env.token).statusCode(), 4011);

    QCOMPARE(admin("edit", {{"op", "write"}, {"path", "N/new.txt"}, {"text", "abc"}}), 200);
    QCOMPARE(env.svc.model().nodeByPath(env.group, "N/new.txt")->content.bytes(), QByteArray("abc"));
    QCOMPARE(admin("edit", {{"op", "rename"}, {"path", "N/new.txt"}, {"new_name", "old.txt"}}), 200);
    QCOMPARE(admin("edit", {{"op", "move"}, {"path", "N/old.txt"}, {"to", "A"}}), 200);
    QVERIFY(env.svc.model().nodeByPath(env.group, "A/old.txt"));
    // An edit that the model cannot carry out, here on a path that does not exist, is reported as
    // 409.
    QCOMPARE(admin("edit", {{"op", "delete"}, {"path", "N/missing"}}), 409);

    // Another member's edit of a group space is that member's operation; a
    // user who is not a member, or no user at all, is refused.
    DevUser other;
    other.userNumber = QStringLiteral("20239001");
    other.name = QStringLiteral("李四");
    other.userGroupNumber = 1901;
    env.svc.model().addUser(other);
    // Both groups contain the sign-in user, but the other user belongs to 7001 alone. The same
    // request can thus succeed in one and be refused with 403 in the other.
    env.svc.model().addGroup(7001, QStringLiteral("G"), {env.svc.model().signInUser(), other.userNumber});
    env.svc.model().addGroup(7002, QStringLiteral("H"), {env.svc.model().signInUser()});
    QCOMPARE(admin("edit", {{"op", "mkdir"}, {"group", 7001}, {"user_number", other.userNumber}, {"path", "M"}}), 200);
    QCOMPARE(env.svc.model().opsAfter(7001, 0).last().userNumber, other.userNumber);
    QCOMPARE(admin("edit", {{"op", "mkdir"}, {"group", 7002}, {"user_number", other.userNumber}, {"path", "M"}}), 403);
    QCOMPARE(admin("edit", {{"op", "mkdir"}, {"group", 7001}, {"user_number", "20230999"}, {"path", "M2"}}), 404);
    // Looks into the model after the refusals, since a status alone would not show that nothing
    // was created.
    QVERIFY(!env.svc.model().nodeByPath(7002, "M"));
    QVERIFY(!env.svc.model().nodeByPath(7001, "M2"));

    QCOMPARE(admin("client_info", {{"current_version", "windows_sync2.0.0"}, {"is_upgrade", true}}), 200);
    QCOMPARE(env.svc.model().clientInfo().currentVersion, QStringLiteral("windows_sync2.0.0"));
    QVERIFY(env.svc.model().clientInfo().isUpgrade);
    QCOMPARE(admin("approve", {}), 404);  // nothing pending

    // The state dump names users and trees but never a token.
    const DevAnswer state = http.get(QStringLiteral("/__dev/state"));
    QCOMPARE(state.statusCode(), 200);
    // Finding the renamed file first shows that the dump is filled, so the absence of the tokens
    // below means something.
    QVERIFY(state.body.contains("old.txt"));
    QVERIFY(!state.body.contains(env.token.toLatin1()));
    QVERIFY(!state.body.contains(env.refresh.toLatin1()));
}

// Stops and restarts one service object. Its address, tokens and tree must survive, because a
// client under test keeps using the address it was given.
void TestDevService::restartKeepsModel()
{
    Env env;
    QVERIFY(startEnv(env, QStringLiteral("A/a:1")));
    const QString base = env.svc.baseUrl();
    DevTestClient http(base);
    env.svc.stop();
    // While the service is stopped the request fails on the way and has no HTTP status at all,
    // which DevAnswer reports as a transport error.
    QVERIFY(http.get(QStringLiteral("/api/v2/get_system_time")).transportError);
    QVERIFY2(env.svc.restart(), qPrintable(env.svc.errorString()));
    QCOMPARE(env.svc.baseUrl(), base);
    QCOMPARE(http.getWithToken(QStringLiteral("/api/v2/groups"), env.token).statusCode(), 200);
    QVERIFY(env.svc.model().nodeByPath(env.group, "A/a"));
    DevPushClient push;
    QVERIFY(push.open(env.svc.wsUrl()));
}

namespace {

// Asks for an upload address of a new file in the root; the answer's status.
DevAnswer askUpload(DevTestClient& http, const QString& token, const QString& name, qint64 size)
{
    // The encoded name contains percent signs, so both values must go in through one arg() call.
    // With two calls in a row, "a/b" encoded as "a%2Fb" would offer its "%2" as a marker, and the
    // size would land inside the name.
    return http.getWithToken(QStringLiteral("/api/v2/file/0?storage=plim&file_name=%1&byte=%2&disk_type=cloud"
                                            "&file_number=0&version=0")
                                 .arg(QString::fromLatin1(QUrl::toPercentEncoding(name)), QString::number(size)),
                             token);
}

// Sends a request by hand and returns the status line and headers of the answer.
QByteArray rawExchange(int port, const QByteArray& head, const QList<QByteArray>& bodyParts)
{
    // The blocking waits of this socket run no event loop, so the function depends on the service
    // answering from another thread.
    QTcpSocket sock;
    sock.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    if (!sock.waitForConnected(5000))
        return QByteArray();
    sock.write(head);
    for (const QByteArray& part : bodyParts) {
        sock.write(part);
        sock.waitForBytesWritten(2000);
        // A service that refuses a request by its head answers while the body is still going out.
        // Writing on would risk losing that answer to a reset connection.
        if (sock.bytesAvailable() > 0 || sock.state() != QAbstractSocket::ConnectedState)
            break;  // answered (or closed) before the whole body went out
    }
    QByteArray answer;
    QElapsedTimer t;
    t.start();
    while (!answer.contains("\r\n\r\n") && t.elapsed() < 10000) {
        // The loop is left when nothing is buffered, the wait brought nothing and the connection
        // is gone. Data that arrived before the close is still read, and a mere pause on an open
        // connection just starts another round, up to ten seconds.
        if (sock.bytesAvailable() == 0 && !sock.waitForReadyRead(500) && sock.state() != QAbstractSocket::ConnectedState)
            break;
        answer += sock.readAll();
    }
    answer += sock.readAll();
    return answer;
}

} // namespace

// Covers characters that path handling treats specially, control characters, and the length limit.
// The accepted rows with dots show that a dot is refused not as such but when the whole name is
// "." or "..".
void TestDevService::uploadNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("status");
    QTest::newRow("dot") << QStringLiteral(".") << 400;
    QTest::newRow("dot dot") << QStringLiteral("..") << 400;
    // The length is given because the NUL would otherwise end the text after its first character,
    // and the row would test the harmless name "a".
    QTest::newRow("NUL inside") << QString::fromUtf8("a\0b", 3) << 400;
    QTest::newRow("line break") << QStringLiteral("a\nb") << 400;
    QTest::newRow("tab") << QStringLiteral("a\tb") << 400;
    QTest::newRow("DEL") << QStringLiteral("a\x7f") << 400;
    QTest::newRow("backslash climb") << QStringLiteral("..\\..\\x") << 400;
    QTest::newRow("backslash") << QStringLiteral("a\\b") << 400;
    QTest::newRow("slash") << QStringLiteral("a/b") << 400;
    QTest::newRow("empty") << QString() << 400;
    QTest::newRow("plain") << QStringLiteral("report.txt") << 200;
    QTest::newRow("Chinese with spaces") << QStringLiteral("报告 第二版.docx") << 200;
    QTest::newRow("leading dot") << QStringLiteral(".hidden") << 200;
    QTest::newRow("dots inside a name") << QStringLiteral("a..b") << 200;
    QTest::newRow("three dots") << QStringLiteral("...") << 200;
    // A name a file system holds: at most 255 bytes of UTF-8.
    QTest::newRow("255 bytes") << QString(255, QLatin1Char('n')) << 200;
    QTest::newRow("256 bytes") << QString(256, QLatin1Char('n')) << 400;
    // The limit counts bytes and not characters: 85 characters of three bytes each make 255 and
    // pass, while the 86 of the next row make 258 and fail.
    QTest::newRow("85 Chinese characters: 255 bytes") << QString(85, QChar(0x4e2d)) << 200;
    QTest::newRow("86 Chinese characters: 258 bytes") << QString(86, QChar(0x4e2d)) << 400;
    QTest::newRow("304 bytes") << QString(304, QLatin1Char('n')) << 400;
}

// Asks for an upload under the name of the row. A refused name must leave no upload behind; an
// accepted one is carried through all the steps, put and complete, until the file is in the tree
// with its bytes.
void TestDevService::uploadNames()
{
    QFETCH(QString, name);
    QFETCH(int, status);
    Env env;
    QVERIFY(startEnv(env, QString()));
    DevTestClient http(env.svc.baseUrl());
    const DevAnswer a = askUpload(http, env.token, name, 3);
    QCOMPARE(a.statusCode(), status);
    if (status != 200) {
        QVERIFY(DevTransfers::of(env.svc.model()).uploads().isEmpty());
        return;
    }
    // A safe name goes all the way into the tree.
    const QString token = a.entity().value("upload_token").toString();
    // The upload parameters are a list of parts, and each part is a list of named values, the
    // first of which holds the address to put to. Three bytes make a single part.
    const QString part = a.entity().value("upload_params").toArray().first().toArray().first().toObject().value("value").toString();
    QCOMPARE(http.putUrl(part, "abc").httpStatus, 200);
    QCOMPARE(http.postJson(QStringLiteral("/api/v2/file/complete"), QJsonObject{{"upload_token", token}}, env.token).statusCode(), 200);
    QCOMPARE(env.svc.model().nodeByPath(env.group, name)->content.bytes(), QByteArray("abc"));
}

// Tries the ordinary edits of the model with bad names, at the end of a path as well as in its
// middle. Neither the tree nor the operation serial may change through any of them.
void TestDevService::unsafeNamesNeverEnterTheTree()
{
    Env env;
    QVERIFY(startEnv(env, QStringLiteral("A/a:1")));
    DevModel& m = env.svc.model();
    const qint64 before = m.lastSerial(env.group);
    QCOMPARE(m.writeFile(env.group, "A/../x", DevContent::fromBytes("x")), qint64(-1));
    QCOMPARE(m.writeFile(env.group, "A/a\\b", DevContent::fromBytes("x")), qint64(-1));
    QCOMPARE(m.makeFolder(env.group, "./B"), qint64(-1));
    // The first folder C has a valid name, but the path as a whole is refused. The tree is
    // compared further down, so a C left behind would be noticed.
    QCOMPARE(m.makeFolder(env.group, QStringLiteral("C/line\nbreak")), qint64(-1));
    QVERIFY(!m.rename(env.group, m.numberOf(env.group, "A/a"), ".."));
    QVERIFY(!m.rename(env.group, m.numberOf(env.group, "A/a"), QString::fromUtf8("a\0b", 3)));
    // Nor a name longer than 255 bytes, whatever creates it.
    const QString overlong(256, QLatin1Char('l'));
    QCOMPARE(m.writeFile(env.group, "A/" + overlong, DevContent::fromBytes("x")), qint64(-1));
    QCOMPARE(m.makeFolder(env.group, overlong + "/B"), qint64(-1));
    // Well below 255 characters, yet 102 times three bytes are over the limit.
    QVERIFY(!m.rename(env.group, m.numberOf(env.group, "A/a"), QString(102, QChar(0x4e2d))));  // 306 bytes
    QCOMPARE(m.lastSerial(env.group), before);
    QCOMPARE(m.tree(env.group).keys(), (QStringList{"A/", "A/a"}));
    // The edit path of the program refuses them as well.
    DevTestClient http(env.svc.baseUrl());
    const DevAnswer a = http.post(QStringLiteral("/__dev/edit"),
                                  QJsonDocument(QJsonObject{{"op", "write"}, {"path", "..\\..\\x"}, {"text", "x"}}).toJson(),
                                  {{"Content-Type", "application/json"}});
    QVERIFY(a.statusCode() != 200);
    QCOMPARE(m.lastSerial(env.group), before);
    // Hostile names stay possible on purpose for the client's own tests.
    QVERIFY(m.addNodeRaw(env.group, 0, "..", false, DevContent::fromBytes("x")) > 0);
}

// Lowers the limit for bodies to 64 KiB and the part size to 256 KiB, so that both bounds can be
// crossed with little data. The part size is the larger one, which lets the last section show that
// part uploads follow a limit of their own.
void TestDevService::bodyLimits()
{
    ZelConfig::setOverride("transfer_slice_size", QString::number(256 * 1024));
    Env env;
    QVERIFY(startEnv(env, QString()));
    env.svc.http().setMaxBody(64 * 1024);
    DevTestClient http(env.svc.baseUrl());
    const int port = env.svc.httpPort();
    const QByteArray big(100 * 1024, 'x');

    // A body over the limit is refused with 413, whether its length is
    // announced, far too large to read (2.6 GiB), or sent in chunks.
    const DevAnswer over = http.post(QStringLiteral("/api/v2/client/info"), big, {{"Content-Type", "application/json"}});
    QCOMPARE(over.httpStatus, 413);
    QCOMPARE(over.statusCode(), 413);
    // The refusal comes before the request is counted or handed to a route, so the counter is
    // still 0.
    QCOMPARE(env.svc.faults().count("client/info"), 0);
    // The announced length does not fit into a signed 32-bit number, whose largest value is
    // 2147483647, and just 4 KiB are really sent. The answer has to come from the announcement and
    // not from counting what arrives.
    const QByteArray huge = rawExchange(port,
                                        "POST /api/v2/client/info HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                        "Content-Type: application/json\r\nContent-Length: 2800000000\r\n\r\n",
                                        {QByteArray(4096, 'x')});
    QVERIFY2(huge.startsWith("HTTP/1.1 413"), huge.constData());
    QList<QByteArray> chunks;
    // Forty chunks of 0x1000 bytes make 160 KiB, and the closing chunk of size 0 is left out. The
    // service must therefore refuse in the middle of the stream, since the body never comes to an
    // end.
    for (int i = 0; i < 40; ++i)
        chunks.append("1000\r\n" + QByteArray(0x1000, 'x') + "\r\n");
    const QByteArray chunked = rawExchange(port,
                                           "POST /api/v2/client/info HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                           "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
                                           chunks);
    QVERIFY2(chunked.startsWith("HTTP/1.1 413"), chunked.constData());
    // The same on methods whose body nobody expects (GET, OPTIONS): refused
    // on the head alone, without waiting for (or reading) any of the body.
    for (const QByteArray& method : {QByteArray("GET"), QByteArray("OPTIONS")}) {
        // The lengths are chosen at the edges: 2147483648 is one more than a signed 32-bit number
        // holds, and 65537 is one more than the limit of 65536. A chunked body has no length to
        // check, so the header itself is enough for the refusal.
        for (const QByteArray& length : {QByteArray("Content-Length: 2147483648"), QByteArray("Content-Length: 65537"),
                                         QByteArray("Transfer-Encoding: chunked")}) {
            const QByteArray answer = rawExchange(port,
                                                  method + " /api/v2/get_system_time HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                      + length + "\r\n\r\n",
                                                  {});
            QVERIFY2(answer.startsWith("HTTP/1.1 413"), (method + " " + length + ": " + answer).constData());
        }
    }
    QCOMPARE(env.svc.faults().count("get_system_time"), 0);
    // A small body on a GET is no reason to refuse it.
    const QByteArray getSmall = rawExchange(port,
                                            "GET /api/v2/get_system_time HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                            "Content-Length: 2\r\n\r\n",
                                            {QByteArray("{}")});
    QVERIFY2(getSmall.startsWith("HTTP/1.1 200"), getSmall.constData());
    // The service goes on answering.
    QCOMPARE(http.post(QStringLiteral("/api/v2/client/info"),
                       R"({"client_terminal_type":"windows_sync","client_version":"windows_sync1.0.1"})",
                       {{"Content-Type", "application/json"}}).statusCode(), 200);

    // A part upload may be as long as the part size, beyond the usual limit,
    // but not longer.
    const qint64 size = 256 * 1024 + 10;
    // The size is 262154 bytes, which is one full part of 262144 and a rest of 10, so two
    // addresses are expected below.
    const DevAnswer a = askUpload(http, env.token, QStringLiteral("big.bin"), size);
    QCOMPARE(a.statusCode(), 200);
    const QJsonArray params = a.entity().value("upload_params").toArray();
    QCOMPARE(params.size(), 2);
    const QString part1 = params.at(0).toArray().first().toObject().value("value").toString();
    const QString part2 = params.at(1).toArray().first().toObject().value("value").toString();
    // One byte over the part size is refused, and the same address then accepts a part of the
    // right size. A refused attempt does not use up the address.
    QCOMPARE(http.putUrl(part1, QByteArray(256 * 1024 + 1, 'p')).httpStatus, 413);
    QCOMPARE(http.putUrl(part1, QByteArray(256 * 1024, 'p')).httpStatus, 200);
    QCOMPARE(http.putUrl(part2, QByteArray(10, 'q')).httpStatus, 200);
    QCOMPARE(http.postJson(QStringLiteral("/api/v2/file/complete"),
                           QJsonObject{{"upload_token", a.entity().value("upload_token").toString()}}, env.token).statusCode(),
             200);
    QCOMPARE(env.svc.model().nodeByPath(env.group, "big.bin")->content.size(), size);
}

void TestDevService::headLimits_data()
{
    // The count includes the Host header, so the test adds one header less than the number given
    // here.
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("length");  // of each header's value
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("refused");
    QTest::newRow("100 headers") << 100 << 20 << false << false;
    QTest::newRow("101 headers") << 101 << 20 << false << true;
    QTest::newRow("endless headers") << 1000000 << 1 << false << true;
    // The rows with 4000-byte values stay far below 100 headers and test the total size instead.
    // Fourteen added lines come to about 56,100 bytes, under 65,536; the seventeen of the next row
    // come to about 68,100, over it.
    QTest::newRow("56 KiB of headers") << 15 << 4000 << false << false;
    QTest::newRow("over 64 KiB of headers") << 18 << 4000 << false << true;
    QTest::newRow("endless headers over TLS") << 1000000 << 1 << true << true;
    QTest::newRow("100 headers over TLS") << 100 << 20 << true << false;
}

// The request head is bounded too: more header lines or bytes than the
// service takes end the connection with 400 before they fill its memory,
// over plain HTTP and TLS alike, and the service goes on answering.
void TestDevService::headLimits()
{
    QFETCH(int, count);
    QFETCH(int, length);
    QFETCH(bool, tls);
    QFETCH(bool, refused);
    QTemporaryDir dir;
    TestPki pki;
    DevServiceOptions o;
    // The certificate and key are created for this run in the temporary directory, which has to
    // outlive the service that reads them.
    if (tls) {
        QString error;
        QVERIFY2(pki.create(dir.path(), &error), qPrintable(error));
        o.tlsCertFile = pki.good.cert;
        o.tlsKeyFile = pki.good.key;
    }
    DevService svc;
    QVERIFY2(svc.start(QString(), o), qPrintable(svc.errorString()));
    QByteArray head = "GET /api/v2/get_system_time HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const QByteArray value(length, 'v');
    // Sent in pieces of 64 KiB; an endless head stops at 4 MiB, far past any bound.
    QList<QByteArray> parts;
    QByteArray chunk;
    // Starts from count - 1 because the Host line in head is already one of the headers.
    for (int i = 0; i < count - 1; ++i) {
        chunk += "X-" + QByteArray::number(i) + ": " + value + "\r\n";
        if (chunk.size() >= 64 * 1024) {
            parts.append(chunk);
            chunk.clear();
        }
        // 64 pieces of at least 64 KiB each are about 4 MiB. Without this stop the row with a
        // million headers would build them all in memory first.
        if (parts.size() >= 64)
            break;
    }
    // The empty line ends the head. Without it the service would go on waiting for headers in the
    // rows that should be answered with 200.
    parts.append(chunk + "\r\n");
    QSslSocket sock;
    if (tls) {
        sock.setSslConfiguration(ZelTls::configuration(pki.caFile));
        sock.connectToHostEncrypted(QStringLiteral("127.0.0.1"), quint16(svc.httpPort()));
        QVERIFY(sock.waitForEncrypted(5000));
    } else {
        sock.connectToHost(QStringLiteral("127.0.0.1"), quint16(svc.httpPort()));
        QVERIFY(sock.waitForConnected(5000));
    }
    sock.write(head);
    for (const QByteArray& part : qAsConst(parts)) {
        sock.write(part);
        // Pushes each piece out completely before the next, so a connection closed by the service
        // is noticed early and the rest is not sent. The state is tested as well, because bytes
        // can stay unsent for good on a closed connection.
        while (sock.bytesToWrite() > 0 && sock.state() == QAbstractSocket::ConnectedState)
            sock.waitForBytesWritten(2000);
        if (sock.state() != QAbstractSocket::ConnectedState)
            break;
    }
    QByteArray answer;
    QElapsedTimer t;
    t.start();
    while (!answer.contains("\r\n\r\n") && t.elapsed() < 10000) {
        if (sock.bytesAvailable() == 0 && !sock.waitForReadyRead(500) && sock.state() != QAbstractSocket::ConnectedState)
            break;
        answer += sock.readAll();
    }
    if (refused) {
        // An empty answer is accepted too: when the service closes while data is still on its way,
        // the reset can reach this side before the 400 has been read. The counter below then
        // proves that the request did not get through.
        QVERIFY2(answer.isEmpty() || answer.startsWith("HTTP/1.1 400"), answer.left(200).constData());
        QCOMPARE(svc.faults().count("get_system_time"), 0);
    } else {
        QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.left(200).constData());
        QCOMPARE(svc.faults().count("get_system_time"), 1);
    }
    // Others are still served.
    QNetworkAccessManager nam;
    // The check goes over a new connection and a different client, so it depends on the state of
    // the service and not on that of the socket above.
    QNetworkRequest request = ZelTls::request(QUrl(svc.baseUrl() + QStringLiteral("/api/v2/get_system_time")), pki.caFile);
    QNetworkReply* reply = nam.get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    QVERIFY(finished.wait(5000));
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    delete reply;
}

// Runs three services after one another on the same state file: one fills it, a pair competes for
// it, and the last one has to find all that the first one left. The inner blocks matter, since
// leaving them ends a service and frees the file.
void TestDevService::stateFileKeepsModel()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("devservice.db"));
    DevServiceOptions o;
    o.stateFile = file;
    // These values are carried from the first run to the last and so are declared outside the
    // block that ends the first service.
    QString access, refresh;
    qint64 group = 0, edited = 0, gone = 0;
    DevModel::State before;
    {
        DevService svc;
        QVERIFY2(svc.start(QStringLiteral("A/a:4, A/big:3G*x, B/"), o), qPrintable(svc.errorString()));
        // The mask 0x0077 covers the permission bits of the group and of others in Qt's layout.
        // None of them may be set, because the file holds tokens.
        QCOMPARE(QFile::permissions(file) & 0x0077, QFileDevice::Permissions());  // owner only
        DevModel& m = svc.model();
        group = svc.personalGroup();
        m.addGroup(7001, QStringLiteral("项目组"), {m.signInUser()});
        QVERIFY(m.writeFile(7001, "G/g.txt", DevContent::fromBytes("group")) > 0);
        QVERIFY(m.issueTokens(m.signInUser(), &access, &refresh));
        // The seeded file is version 1, this write makes version 2 and the next version 3.
        // Deleting version 2 leaves version 1 as the whole history, a gap that the reload has to
        // keep.
        edited = m.writeFile(group, "A/a", DevContent::fromBytes("second"));
        QVERIFY(m.writeFile(group, "A/a", DevContent::fromBytes("third")) == edited);
        QVERIFY(m.deleteVersion(group, edited, 2));
        gone = m.numberOf(group, "B");
        QVERIFY(m.remove(group, gone));
        // This rename is the last edit of the run on purpose, as the reloaded operation log is
        // checked by its last entry.
        QVERIFY(m.rename(group, m.numberOf(group, "A/big"), QStringLiteral("大文件.bin")));
        QVERIFY2(svc.saveState(), qPrintable(svc.errorString()));
        // The snapshot is taken after the last edit, so its serial is the one from which the next
        // run must go on.
        before = m.state();
    }

    // One service at a time uses the file; another runs from memory.
    {
        DevService first;
        QVERIFY(first.start(QString(), o));
        DevService second;
        // The file is held by the first service, so the second starts without it and uses its own
        // seed. It still starts, accepts edits and reports its save as done.
        QVERIFY2(second.start(QStringLiteral("Q/q:1"), o), qPrintable(second.errorString()));
        QVERIFY(second.model().nodeByPath(second.personalGroup(), "Q/q"));
        QVERIFY(second.model().writeFile(second.personalGroup(), "Q/r", DevContent::fromBytes("r")) > 0);
        QVERIFY(second.saveState());
    }

    // The next run starts from the file, not from its (different) seed.
    DevService svc;
    QVERIFY2(svc.start(QStringLiteral("Z/z:1"), o), qPrintable(svc.errorString()));
    DevModel& m = svc.model();
    QVERIFY(!m.nodeByPath(group, "Z/z"));
    // This comparison covers three things: the removed folder B stays away, the rename is kept,
    // and nothing of the second service's Q has reached the file.
    QCOMPARE(m.tree(group).keys(), (QStringList{"A/", "A/a", "A/大文件.bin"}));
    const DevNode a = *m.nodeByPath(group, "A/a");
    QCOMPARE(a.number, edited);
    QCOMPARE(a.content.bytes(), QByteArray("third"));
    QCOMPARE(a.version, 3);
    QCOMPARE(a.history.size(), 1);
    QCOMPARE(a.history.first().version, 1);
    QCOMPARE(a.history.first().content.bytes(), DevSeed::patternContent("A/a", 4));
    const DevNode big = *m.nodeByPath(group, "A/大文件.bin");
    // The 3 GiB file must come back as a fill and not as stored bytes, which would make the state
    // file as big as the content.
    QVERIFY(big.content.isFill());
    QCOMPARE(big.content.size(), 3LL * 1024 * 1024 * 1024);
    QCOMPARE(m.nodeByPath(7001, "G/g.txt")->content.bytes(), QByteArray("group"));
    QVERIFY(m.mayAccess(m.signInUser(), 7001));
    // The operation log and the running numbers go on where they were.
    QCOMPARE(m.lastSerial(group), before.spaces.first().opSerial);
    const QList<DevOp> ops = m.opsAfter(group, 0);
    QCOMPARE(ops.last().kind, QStringLiteral("rename"));
    QCOMPARE(ops.last().nameBefore, QStringLiteral("big"));
    // A new item gets a number above the earlier one, so the numbering continues after a reload
    // and does not start again among numbers in use.
    QVERIFY(m.writeFile(group, "C/new", DevContent::fromBytes("n")) > edited);
    // The tokens of the last run still work, the refresh token included.
    DevTestClient http(svc.baseUrl());
    QCOMPARE(http.getWithToken(QStringLiteral("/api/v2/groups"), access).statusCode(), 200);
    ZelConfig::setOverride("client_id", "c0ffee00-0000-4000-8000-000000000001");
    QCOMPARE(http.postJson(QStringLiteral("/api/v2/user/refresh/token?clientid=") + Client_Id(),
                           QJsonObject{{"refresh_token", refresh}}, access).statusCode(), 200);
}

// Checks the state file with the real program in two runs. One file is written early and must be
// saved while the program is running; the other is written just before the end and must be saved
// by the shutdown.
void TestDevService::programResumesFromStateFile()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("devservice.db"));
    // Starts the program on the shared state file and reads its address from the first line of
    // output. It polls with short waits so that a program that ends early is noticed, and returns
    // false when no address was found.
    auto start = [&file](QProcess& proc, QString* base) {
        proc.start(QStringLiteral(ZEL_DEVSERVICE_PROGRAM),
                   {"--port", "0", "--seed", QStringLiteral(ZEL_TEST_SOURCE_DIR "/devservice/seed/default.json"),
                    "--state", file});
        if (!proc.waitForStarted())
            return false;
        QElapsedTimer t;
        t.start();
        while (!proc.canReadLine() && proc.state() == QProcess::Running && t.elapsed() < 10000)
            proc.waitForReadyRead(200);
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("(http://127\\.0\\.0\\.1:\\d+)")).match(QString::fromUtf8(proc.readLine()));
        *base = m.captured(1);
        return m.hasMatch();
    };
    QString base;
    {
        QProcess proc;
        QVERIFY(start(proc, &base));
        // Held by a pointer so that it can be dropped before the program is asked to end, while
        // the process object lives on in the same block.
        auto http = std::make_unique<DevTestClient>(base);
        QCOMPARE(http->postJson(QStringLiteral("/__dev/edit"), {{"op", "write"}, {"path", "Kept/k.txt"}, {"text", "kept"}})
                     .statusCode(),
                 200);
        // Saved within a second, without waiting for the end.
        auto saved = [&file] {
            bool found = false;
            {
                // The database handle and the query live in a block of their own, because a
                // connection may be removed only after all objects using it are gone. The name
                // "probe" is free again afterwards for the next round of polling.
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("probe"));
                db.setDatabaseName(file);
                // Opened for reading only, so the probe neither creates the file nor changes it
                // while the program is using it.
                db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
                QSqlQuery q(db);
                found = db.open() && q.exec(QStringLiteral("select count(*) from nodes where name = 'k.txt'")) && q.next()
                        && q.value(0).toInt() == 1;
            }
            QSqlDatabase::removeDatabase(QStringLiteral("probe"));
            return found;
        };
        // The size is tested first so that the probe does not run before anything has been
        // written. Both are repeated until the row appears or five seconds are over.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(file).size() > 0 && saved(), 5000);
        QCOMPARE(http->postJson(QStringLiteral("/__dev/edit"), {{"op", "write"}, {"path", "Kept/last.txt"}, {"text", "x"}})
                     .statusCode(),
                 200);
        http.reset();  // no open connection keeps the server's end waiting
        proc.terminate();
        QVERIFY(proc.waitForFinished(10000));
        // An exit code of 0 shows that the shutdown ran to its end, which the file written last
        // depends on.
        QCOMPARE(proc.exitCode(), 0);
    }
    QProcess proc;
    // The second run picks a new port, so base is filled again and a new client is made for it.
    // The seed is the same as before and does not contain the two files, so they can only come
    // from the state file.
    QVERIFY(start(proc, &base));
    DevTestClient http(base);
    const QJsonObject state = http.get(QStringLiteral("/__dev/state")).json();
    const QByteArray dump = QJsonDocument(state).toJson();
    QVERIFY2(dump.contains("Kept/k.txt") && dump.contains("Kept/last.txt"), dump.constData());
    proc.terminate();
    QVERIFY(proc.waitForFinished(10000));
}

// Runs the tests with a core application and no display. The event loop it provides is what the
// sockets, the timers and the network manager of the tests depend on.
QTEST_GUILESS_MAIN(TestDevService)
#include "test_devservice.moc"
