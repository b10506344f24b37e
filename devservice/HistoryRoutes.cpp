/*
 * Serves the earlier versions of a file: listing, deleting and restoring them, and downloading
 * one. The POST handlers start with readTarget(), which either yields a checked user, space and
 * file or has already filled the error reply. A download takes two requests: the POST checks that
 * the version exists and answers with an address carrying a temporary token, and the GET route
 * takes user and numbers from that address and serves the bytes.
 */
#include "HistoryRoutes.h"

#include "DevHttp.h"
#include "DevModel.h"
#include "SpaceRoutes.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

struct Target
{
    QString user;
    // Stays -1 until a space is resolved; readTarget() treats a negative result of resolveSpace()
    // as no access.
    qint64 group = -1;
    qint64 file = -1;
    int version = 0;
};

// Token, body keys, space and file of a history request; false with the
// error reply filled when something does not fit.
bool readTarget(DevHttp& http, DevModel& model, const DevRequest& req, DevReply& rep,
                bool withVersion, Target* t)
{
    if (!http.requireUser(req, rep, &t->user))
        return false;
    QList<QPair<QString, char>> keys{{"group_number", 's'}, {"file_id", 's'}};
    if (withVersion)
        keys.append({"version", 'n'});
    QJsonObject b;
    if (!DevHttp::requireJson(req, rep, keys, &b))
        return false;
    t->group = resolveSpace(model, t->user, b.value("group_number").toString());
    if (t->group < 0) {
        rep.error(403, QStringLiteral("no access to group %1").arg(b.value("group_number").toString()));
        return false;
    }
    bool ok = false;
    t->file = b.value("file_id").toString().toLongLong(&ok);
    // Text that is not a number skips the lookup and ends in the same 404 as an unknown number or
    // a folder.
    const std::optional<DevNode> n = ok ? model.node(t->group, t->file) : std::nullopt;
    if (!n || n->folder) {
        rep.error(404, QStringLiteral("file %1 not found").arg(b.value("file_id").toString()));
        return false;
    }
    if (withVersion) {
        const double v = b.value("version").toDouble();
        t->version = int(v);
        // JSON numbers are doubles: 3.5 becomes 3, differs from 3.5 and gets a 400, where a plain
        // cast would act on version 3.
        if (double(t->version) != v) {
            rep.error(400, QStringLiteral("version must be a whole number"));
            return false;
        }
    }
    return true;
}

} // namespace

// The handlers keep references to http and model, so both must outlive the registered routes.
void registerHistoryRoutes(DevHttp& http, DevModel& model)
{
    http.route("POST", "/api/v2/file_version_back/get_back_versions", "file_version_back/get_back_versions",
               [&http, &model](const DevRequest& req, DevReply& rep) {
        Target t;
        if (!readTarget(http, model, req, rep, false, &t))
            return;
        // Dereferenced without a test because readTarget() has just found this file.
        const DevNode n = *model.node(t.group, t.file);
        QJsonArray list;
        for (int i = n.history.size() - 1; i >= 0; --i) {  // newest first
            const DevVersion& v = n.history.at(i);
            QJsonObject o;
            o.insert("edit_time", v.editTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
            o.insert("edit_user_name", v.editUserName);
            o.insert("file_id", QString::number(n.number));
            o.insert("id", v.id);
            o.insert("version", v.version);
            // The size goes out as a JSON double, which is exact up to 2^53 bytes.
            o.insert("file_size", double(v.content.size()));
            list.append(o);
        }
        QJsonObject e;
        e.insert("version_list", list);
        rep.ok(e);
    });

    http.route("POST", "/api/v2/file_version_back/delete_back_version", "file_version_back/delete_back_version",
               [&http, &model](const DevRequest& req, DevReply& rep) {
        Target t;
        if (!readTarget(http, model, req, rep, true, &t))
            return;
        if (!model.deleteVersion(t.group, t.file, t.version))
            return rep.error(404, QStringLiteral("version %1 not found").arg(t.version));
        rep.ok();
    });

    http.route("POST", "/api/v2/file_version_back/opera", "file_version_back/opera",
               [&http, &model](const DevRequest& req, DevReply& rep) {
        Target t;
        if (!readTarget(http, model, req, rep, true, &t))
            return;
        if (!model.restoreVersion(t.group, t.file, t.version, t.user))
            return rep.error(404, QStringLiteral("version %1 not found").arg(t.version));
        rep.ok();
    });

    http.route("POST", "/api/v2/file_version_back/download_back_version", "file_version_back/download_back_version",
               [&http, &model](const DevRequest& req, DevReply& rep) {
        Target t;
        if (!readTarget(http, model, req, rep, true, &t))
            return;
        const DevNode n = *model.node(t.group, t.file);
        bool found = false;
        for (const DevVersion& v : n.history)
            found = found || v.version == t.version;
        // Checked before the address is built, so that no token is issued for a version the
        // history does not hold.
        if (!found)
            return rep.error(404, QStringLiteral("version %1 not found").arg(t.version));
        QJsonObject e;
        // The path order group, file, version must match the captures of the GET route: group 5,
        // file 42 and version 3 give /files/version/5/42/3.
        e.insert("download_url", QStringLiteral("%1/files/version/%2/%3/%4?token=%5")
                                     .arg(model.baseUrl()).arg(t.group).arg(t.file).arg(t.version)
                                     .arg(model.issueTempToken(t.user)));
        rep.ok(e);
    });

    // The bytes of an earlier version, for the address handed out above.
    http.route("GET", "/files/version/(\\d+)/(\\d+)/(\\d+)", "files/version",
               [&http, &model](const DevRequest& req, DevReply& rep) {
        // This route does not call requireUser(); the token in the query names the user.
        // issueTempToken() was given only that user, not the group, so access to the group in the
        // path is checked here.
        const QString user = model.userOfTempToken(req.queryValue("token"));
        const qint64 group = req.captures.value(0).toLongLong();
        if (user.isEmpty() || !model.mayAccess(user, group))
            return rep.error(403, QStringLiteral("download token refused"));
        const std::optional<DevNode> n = model.node(group, req.captures.value(1).toLongLong());
        const int version = req.captures.value(2).toInt();
        if (n)
            for (const DevVersion& v : n->history)
                if (v.version == version)
                    return http.serveContent(req, rep, v.content);
        // Reached for an unknown file as well as for an unknown version, since a match returns
        // from inside the loop.
        rep.error(404, QStringLiteral("version not found"));
    });
}
