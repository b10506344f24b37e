/*
 * Answers a client's version check, hands out temporary web tokens, shows the page such a token
 * opens and serves avatars. Each handler takes its data from the shared DevModel and writes one
 * DevReply. A token links two of the routes: a signed-in request has the model issue it, and the
 * page route later has the model turn it back into the user. Both version routes run the same
 * function and differ in one flag.
 */
#include "ClientRoutes.h"

#include "DevHttp.h"
#include "DevModel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The file list travels as JSON encoded in Base64 three times over.
QString packageText(const QList<DevPackageFile>& files)
{
    QJsonArray arr;
    for (const DevPackageFile& f : files) {
        QJsonObject o;
        o.insert("file_path", f.path);
        o.insert("file_md5", f.md5);
        o.insert("file_download", f.downloadUrl);
        // A JSON number is written from a double, which holds a size exactly up to 2^53 bytes.
        o.insert("file_size", double(f.size));
        arr.append(o);
    }
    QJsonObject root;
    root.insert("client_package", arr);
    QByteArray t = QJsonDocument(root).toJson(QJsonDocument::Compact);
    // Each pass lengthens the text by about a third: 90 bytes of JSON become 120, then 160, then
    // 216 with padding. The result is plain ASCII, so fromLatin1 below loses nothing.
    for (int i = 0; i < 3; ++i)
        t = t.toBase64();
    return QString::fromLatin1(t);
}

void clientInfo(DevModel& model, bool test, const DevRequest& req, DevReply& rep)
{
    QJsonObject b;
    if (!DevHttp::requireJson(req, rep, {{"client_terminal_type", 's'}, {"client_version", 's'}}, &b))
        return;
    if (b.value("client_terminal_type").toString() != QLatin1String("windows_sync"))
        return rep.error(400, QStringLiteral("client_terminal_type unknown"));
    // One local copy serves the version check and the answer, so both come from the same state of
    // the model.
    const DevClientInfo info = model.clientInfo(test);
    // Refusal and success both send info.message, so the code, 4042 or 200, tells the two apart.
    if (info.unsupportedVersions.contains(b.value("client_version").toString()))
        return rep.json(4042, info.message);
    QJsonObject e;
    e.insert("current_version", info.currentVersion);
    e.insert("is_upgrade", info.isUpgrade);
    e.insert("client_package", packageText(info.package));
    e.insert("update_package", info.updatePackage);
    rep.json(200, info.message, e);
}

// A 1x1 PNG, served when a user has no avatar of their own.
const QByteArray& defaultAvatar()
{
    // Decoded once, on the first call; being static, it outlives the call and can be returned by
    // reference.
    static const QByteArray png = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==");
    return png;
}

} // namespace

// The handlers hold http and model by reference and run after this function has returned, so both
// must live as long as requests are served.
void registerClientRoutes(DevHttp& http, DevModel& model)
{
    http.route("POST", "/api/v2/client/info", "client/info",
               [&model](const DevRequest& req, DevReply& rep) { clientInfo(model, false, req, rep); });
    http.route("POST", "/api/v2/test/client/info", "test/client/info",
               [&model](const DevRequest& req, DevReply& rep) { clientInfo(model, true, req, rep); });

    http.route("GET", "/api/v2/temp/token", "temp/token",
               [&http, &model](const DevRequest& req, DevReply& rep) {
        QString user;
        if (!http.requireUser(req, rep, &user))
            return;
        QJsonObject e;
        e.insert("web_url", model.baseUrl() + QLatin1Char('/'));
        e.insert("temp_token", model.issueTempToken(user));
        rep.ok(e);
    });

    // The user page opened with a temporary token.
    http.route("GET", "/login_terminal", "login_terminal",
               [&model](const DevRequest& req, DevReply& rep) {
        const QString user = model.userOfTempToken(req.queryValue("token"));
        // An empty name means that the token stands for no user; the answer is then HTML too, like
        // the page itself.
        if (user.isEmpty()) {
            rep.text(404, "<!DOCTYPE html><html><body><h1>token invalid</h1></body></html>", "text/html; charset=utf-8");
            return;
        }
        // The name is escaped so that characters such as < show as text and cannot become markup.
        rep.text(200, QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head>"
                                     "<body><h1>用户中心</h1><p>%1</p></body></html>")
                          .arg(user.toHtmlEscaped()).toUtf8(),
                 "text/html; charset=utf-8");
    });

    // Avatar images; the extension in the URL does not change the bytes.
    http.route("GET", "/avatar/([^/.]+)\\.(jpg|jpeg|png)", "avatar",
               [&model](const DevRequest& req, DevReply& rep) {
        // The first capture is the user name: /avatar/ann.jpg looks up ann.
        const std::optional<DevUser> u = model.user(req.captures.value(0));
        if (!u)
            return rep.error(404, QStringLiteral("no such avatar"));
        rep.text(200, u->avatar.isEmpty() ? defaultAvatar() : u->avatar, "image/png");
    });
}
