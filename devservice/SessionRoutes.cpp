/*
 * Takes a client from knowing nothing to holding tokens and a bound push connection, then renews
 * those tokens. The client asks for the push address, connects, and gets a login for its fd; the
 * sign-on page approves that login, and check_login trades it for tokens once the signature and
 * the approval hold. With the access token the client can bind its fd, and with the refresh token
 * it gets a new pair. Logins, tokens and bindings live in the model, while the push server is
 * reached through http. The handlers capture both by reference, so both must outlive the routes.
 */
#include "SessionRoutes.h"

#include "DevCipher.h"
#include "DevHttp.h"
#include "DevModel.h"
#include "DevPush.h"

#include "core/ZelConfig.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Title and text are escaped here, so callers pass plain text. The two-argument arg() fills the
// markers in one pass, so a title that itself contains %2 is not filled a second time.
QByteArray htmlPage(const QString& title, const QString& text)
{
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1</title></head>"
                          "<body><h1>%1</h1><p>%2</p></body></html>")
        .arg(title.toHtmlEscaped(), text.toHtmlEscaped())
        .toUtf8();
}

// push() may be null. Every fd then counts as not connected, and the routes that need a live
// connection answer 4003 instead of dereferencing null.
bool fdLive(DevHttp& http, int fd)
{
    return http.push() && http.push()->isConnected(fd);
}

} // namespace

void registerSessionRoutes(DevHttp& http, DevModel& model)
{
    // Address of the push server. No token: the client asks before sign-in.
    http.route("GET", "/api/v2/swoole_conn/choose", "swoole_conn/choose",
               [&model](const DevRequest&, DevReply& rep) {
        QJsonObject e;
        // The port is sent as a string, and the same text goes into websocket_url, so the two
        // cannot differ.
        const QString port = QString::number(model.pushPort());
        e.insert("ip", model.pushIp());
        e.insert("name", model.swooleName());
        e.insert("port", port);
        e.insert("websocket_url", QStringLiteral("%1://%2:%3")
                                      .arg(model.pushSecure() ? QStringLiteral("wss") : QStringLiteral("ws"),
                                           model.pushIp(), port));
        rep.ok(e);
    });

    // Login key for the web page, for one push connection.
    http.route("GET", "/api/v2/third_login/get_login_id", "third_login/get_login_id",
               [&http, &model](const DevRequest& req, DevReply& rep) {
        if (!DevHttp::requireQuery(req, rep, {"fd", "client_id", "swoole_name"}))
            return;
        // toInt clears isNum for empty, non-numeric and overflowing text, so "abc" is refused with
        // 400. 0 is a valid fd; only negatives are turned away.
        bool isNum = false;
        const int fd = req.queryValue("fd").toInt(&isNum);
        if (!isNum || fd < 0)
            return rep.error(400, QStringLiteral("fd must be a connection number"));
        if (req.queryValue("client_id") != Client_Id())
            return rep.error(4001, QStringLiteral("client_id unknown"));
        if (req.queryValue("swoole_name") != model.swooleName())
            return rep.error(4002, QStringLiteral("swoole_name unknown"));
        // Tested before createLogin, so a dead connection leaves no login behind in the model.
        if (!fdLive(http, fd))
            return rep.error(4003, QStringLiteral("fd %1 is not connected").arg(fd));
        const DevLogin li = model.createLogin(fd, req.queryValue("swoole_name"));
        QJsonObject e;
        // The login key goes out just as the model made it; only the uuid text passes through
        // DevCipher here.
        e.insert("encrypt_msg", li.loginKey);
        e.insert("encrypt_uuid", DevCipher::encryptToText(li.uuidText));
        rep.ok(e);
        // With automatic approval on, the push side is handed the key and the model's delay, so
        // the sign-in can go through without the sign-on page being opened.
        if (model.autoApprove() && http.push())
            http.push()->approveLater(li.loginKey, model.autoApproveDelayMs());
    });

    // The web sign-on page: opening it signs the sign-in user in (or the
    // user named by ?user=) and tells the client over the push channel.
    http.route("GET", "/identity/other_login", "identity/other_login",
               [&http, &model](const DevRequest& req, DevReply& rep) {
        if (!DevHttp::requireQuery(req, rep, {"client_id", "key", "swoole_name"}))
            return;
        // From here on refusals are HTML pages written with rep.text, because a browser shows
        // them; rep.error serves the client's own calls.
        if (req.queryValue("client_id") != Client_Id()) {
            rep.text(400, htmlPage(QStringLiteral("登录失败"), QStringLiteral("client_id unknown")), "text/html; charset=utf-8");
            return;
        }
        // An unknown key and a key whose login was made under another swoole_name get the same 404
        // page.
        const std::optional<DevLogin> li = model.loginByLoginKey(req.queryValue("key"));
        if (!li || li->swooleName != req.queryValue("swoole_name")) {
            rep.text(404, htmlPage(QStringLiteral("登录失败"), QStringLiteral("登录信息无效或已过期")),
                     "text/html; charset=utf-8");
            return;
        }
        bool first = false;
        // An empty result means the user could not be resolved. When the login comes back with
        // first still false, the page reports success again but nothing more is pushed.
        const std::optional<DevLogin> ok = model.approveLogin(li->loginKey, req.queryValue("user"), &first);
        if (!ok) {
            rep.text(404, htmlPage(QStringLiteral("登录失败"), QStringLiteral("no such user")), "text/html; charset=utf-8");
            return;
        }
        // The success is pushed once, whoever approved first.
        if (http.push() && first)
            http.push()->sendLoginSuccess(ok->fd);
        rep.text(200, htmlPage(QStringLiteral("登录成功"), QStringLiteral("请返回客户端")), "text/html; charset=utf-8");
    });

    // Uses the same model clock that check_login compares timestamps with, so a client can take
    // its timestamp from here and stay inside the window. The seconds are sent as a string.
    http.route("GET", "/api/v2/get_system_time", "get_system_time",
               [&model](const DevRequest&, DevReply& rep) {
        QJsonObject e;
        e.insert("system_time", QString::number(model.nowSec()));
        rep.ok(e);
    });

    // The signed check that completes a browser sign-in.
    http.route("POST", "/api/v2/third_login/check_login", "third_login/check_login",
               [&model](const DevRequest& req, DevReply& rep) {
        QJsonObject b;
        if (!DevHttp::requireJson(req, rep, {{"timestamp", 'n'}, {"client_id", 's'}, {"key", 's'}, {"sign", 's'}}, &b))
            return;
        // JSON numbers arrive as doubles. Casting and comparing back catches fractions: 12.5
        // becomes 12, which differs, so the answer is 400. The whole value matters because its
        // decimal text is part of what was signed.
        const double tsValue = b.value("timestamp").toDouble();
        const qint64 ts = qint64(tsValue);
        if (double(ts) != tsValue)
            return rep.error(400, QStringLiteral("timestamp must be a whole number"));
        if (b.value("client_id").toString() != Client_Id())
            return rep.error(4001, QStringLiteral("client_id unknown"));
        const QString key = b.value("key").toString();
        if (key.isEmpty())
            return rep.error(400, QStringLiteral("key is empty"));
        const std::optional<DevLogin> li = model.loginByKey(key);
        if (!li)
            return rep.error(4005, QStringLiteral("key unknown"));
        // The window reaches equally into past and future and includes its edge: with a window of
        // 300, a difference of 300 passes and 301 gives 4006.
        if (qAbs(model.nowSec() - ts) > model.signWindowSec())
            return rep.error(4006, QStringLiteral("timestamp out of range"));
        // The signed text is key, decimal timestamp and secret with no separators: key "ab" and
        // timestamp 12 give "ab12" followed by the secret. toHex yields lowercase, so a sign in
        // uppercase does not match.
        const QByteArray expected = QCryptographicHash::hash(
            (key + QString::number(ts) + Client_Secret()).toUtf8(), QCryptographicHash::Md5).toHex();
        if (b.value("sign").toString().toLatin1() != expected)
            return rep.error(4007, QStringLiteral("sign mismatch"));
        // Comes after the signature check and before anything is changed, so a client that gets
        // 4008 can ask again with the same key until the page has been opened.
        if (!li->approved)
            return rep.error(4008, QStringLiteral("sign-in not approved on the web page"));

        QString access, refresh;
        // Tokens come first and the login is consumed only afterwards, so an unknown user gets 404
        // with the login still in place.
        if (!model.issueTokens(li->userNumber, &access, &refresh))
            return rep.error(404, QStringLiteral("user unknown"));
        model.consumeLogin(key);
        // li is a copy and stays readable after consumeLogin. The dereference relies on
        // issueTokens having just succeeded for this same user.
        const DevUser u = *model.user(li->userNumber);
        QJsonObject rec;
        rec.insert("login_success", 1);
        rec.insert("user_number", u.userNumber);
        rec.insert("username", u.userName);
        rec.insert("name", u.name);
        rec.insert("avatar", model.baseUrl() + QStringLiteral("/avatar/%1.jpg").arg(u.userNumber));
        rec.insert("email", u.email);
        rec.insert("x_auth_token", access);
        rec.insert("refresh_token", refresh);
        rec.insert("user_group_number", double(u.userGroupNumber));
        rec.insert("user_type", u.userType);
        QJsonObject e;
        // The whole record, tokens included, is sent as encrypted compact JSON in this one field.
        e.insert("encrypt_msg", DevCipher::encryptToText(QJsonDocument(rec).toJson(QJsonDocument::Compact)));
        rep.ok(e);
    });

    // Tie a push connection to the signed-in user.
    http.route("POST", "/api/v2/swoole/bind/user_fd", "swoole/bind/user_fd",
               [&http, &model](const DevRequest& req, DevReply& rep) {
        QString user;
        if (!http.requireUser(req, rep, &user))
            return;
        QJsonObject b;
        if (!DevHttp::requireJson(req, rep, {{"client_id", 's'}, {"encrypt_msg", 's'}}, &b))
            return;
        if (b.value("client_id").toString() != Client_Id())
            return rep.error(4001, QStringLiteral("client_id unknown"));
        bool ok = false;
        const QByteArray plain = DevCipher::decryptFromText(b.value("encrypt_msg").toString(), &ok);
        if (!ok)
            return rep.error(400, QStringLiteral("encrypt_msg does not decrypt"));
        // Text that is not JSON, or not an object, gives an empty object here, so the string
        // checks below refuse it with 400.
        const QJsonObject m = QJsonDocument::fromJson(plain).object();
        if (!m.value("fd").isString() || !m.value("swoole_name").isString())
            return rep.error(400, QStringLiteral("encrypt_msg must hold fd and swoole_name as strings"));
        bool isNum = false;
        const int fd = m.value("fd").toString().toInt(&isNum);
        if (!isNum)
            return rep.error(400, QStringLiteral("fd is not a number"));
        if (m.value("swoole_name").toString() != model.swooleName())
            return rep.error(4002, QStringLiteral("swoole_name unknown"));
        if (!fdLive(http, fd))
            return rep.error(4003, QStringLiteral("fd %1 is not connected").arg(fd));
        // Binding is the last step, so a refused request changes no binding.
        model.bindFd(fd, model.swooleName(), user);
        rep.ok();
    });

    // New token pair for a refresh token. The refresh token is spent: a
    // second refresh with it is refused as expired.
    http.route("POST", "/api/v2/user/refresh/token", "user/refresh/token",
               [&model](const DevRequest& req, DevReply& rep) {
        // This route spells the parameter clientid, without the underscore the other routes use.
        if (!DevHttp::requireQuery(req, rep, {"clientid"}))
            return;
        if (req.queryValue("clientid") != Client_Id())
            return rep.error(4001, QStringLiteral("clientid unknown"));
        QJsonObject b;
        if (!DevHttp::requireJson(req, rep, {{"refresh_token", 's'}}, &b))
            return;
        // The access token the client still holds must come along; it may be
        // expired, but it must be known and not another user's.
        QString tokenUser;
        const QString access = QString::fromLatin1(req.header("X-auth-token"));
        switch (model.checkAccessToken(access, &tokenUser)) {
        case DevModel::TokenState::Missing:
            return rep.error(401, QStringLiteral("X-auth-token missing"));
        case DevModel::TokenState::Unknown:
            return rep.error(401, QStringLiteral("X-auth-token unknown"));
        case DevModel::TokenState::Valid:
        case DevModel::TokenState::Expired:
            break;
        }
        QString user, newAccess, newRefresh;
        // Finds the owner of the refresh token by scanning the users, and returns a copy. The
        // owner must be known before refreshTokens runs: a mismatch with the access token's user
        // is then refused while the refresh token is still unspent.
        const std::optional<DevUser> before = [&]() -> std::optional<DevUser> {
            for (const DevUser& u : model.users())
                if (u.refreshToken == b.value("refresh_token").toString())
                    return u;
            return std::nullopt;
        }();
        if (!before)
            return rep.error(4018, QStringLiteral("refresh token expired"));
        if (tokenUser != before->userNumber)
            return rep.error(401, QStringLiteral("X-auth-token belongs to another user"));
        if (!model.refreshTokens(b.value("refresh_token").toString(), &user, &newAccess, &newRefresh))
            return rep.error(4018, QStringLiteral("refresh token expired"));
        QJsonObject t;
        t.insert("x_auth_token", newAccess);
        t.insert("refresh_token", newRefresh);
        QJsonObject e;
        // The field is msg_encrypt here, whereas check_login answers with encrypt_msg.
        e.insert("msg_encrypt", DevCipher::encryptToText(QJsonDocument(t).toJson(QJsonDocument::Compact)));
        rep.ok(e);
    });
}
