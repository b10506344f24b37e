/*
 * Moves file contents in both directions. For a download, the client posts file ids, receives an
 * address with its own token for each file found, and fetches the bytes there. For an upload, it
 * asks for an upload address, puts the parts under the upload token, and completes the upload as a
 * new file or as an edit; only completion writes to the model. Uploads in progress are held by the
 * DevTransfers that belongs to the model, files and their history by the model itself. Versions
 * and names are checked at the start and again at completion.
 */
#include "TransferRoutes.h"

#include "SpaceRoutes.h"

#include "DevHttp.h"
#include "DevModel.h"
#include "DevTransfers.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QThread>
#include <QUrl>

namespace {

// Download addresses carry a token of their own, not the access token.
QString dataUrl(DevModel& model, qint64 group, qint64 number, int version, const QString& user)
{
    // Every call issues a new temporary token. The version is part of the address, so the link
    // keeps naming that version after the file has been edited.
    return QStringLiteral("%1/files/data/%2/%3/%4?token=%5")
        .arg(model.baseUrl()).arg(group).arg(number).arg(version).arg(model.issueTempToken(user));
}

QString partUrl(DevModel& model, const QString& token, int part)
{
    // Only the host is replaced when a part host is set; scheme, port and path stay those of the
    // base address. The upload token in the path tells storePart which upload the bytes belong to.
    QUrl base(model.baseUrl());
    const QString host = DevTransfers::of(model).partHost();
    if (!host.isEmpty())
        base.setHost(host);
    return QStringLiteral("%1/upload/part/%2?partNumber=%3&sig=dev")
        .arg(base.toString(QUrl::StripTrailingSlash)).arg(token).arg(part);
}

// Splits at the last dot: "a.tar.gz" gives "a.tar" and "gz". A leading dot does not count, so
// ".profile" is all base with an empty extension, just like a name without a dot.
void splitName(const QString& name, QString* base, QString* ext)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) {
        *base = name.left(dot);
        *ext = name.mid(dot + 1);
    } else {
        *base = name;
        ext->clear();
    }
}

// The answer to a completed upload: the file as it now stands.
QJsonObject completedFile(const DevNode& n)
{
    // The number is sent as a string but the version as a JSON number, and the name is split into
    // base and extension.
    QString base, ext;
    splitName(n.name, &base, &ext);
    QJsonObject e;
    e.insert(QStringLiteral("number"), QString::number(n.number));
    e.insert(QStringLiteral("file_name"), base);
    e.insert(QStringLiteral("file_ext"), ext);
    e.insert(QStringLiteral("hash"), n.content.digest());
    e.insert(QStringLiteral("version"), n.version);
    return e;
}

// The upload a token names, when it belongs to the user.
std::optional<DevUpload> ownUpload(DevTransfers& transfers, const QString& token, const QString& user)
{
    // Another user's token looks exactly like an unknown one to the callers. The result is a copy,
    // so changes go through DevTransfers by token.
    std::optional<DevUpload> up = transfers.upload(token);
    if (up && up->user != user)
        up.reset();
    return up;
}

// An empty folder means the top folder; without this case the path would begin with a slash.
QString joinPath(const QString& folder, const QString& name)
{
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

// The space and node a file id names, if the user may reach it.
bool findFile(DevModel& model, const QString& user, const QString& id, qint64* group, DevNode* node)
{
    // The space is looked up from the node number, so callers need not know it. Folders are
    // refused, and group and node are written only on success, so callers must not read them after
    // false.
    bool ok = false;
    const qint64 number = id.toLongLong(&ok);
    if (!ok)
        return false;
    const qint64 g = model.groupOfNode(number);
    if (g < 0 || !model.mayAccess(user, g))
        return false;
    const std::optional<DevNode> n = model.node(g, number);
    if (!n || n->folder)
        return false;
    *group = g;
    *node = *n;
    return true;
}

// Serves both download routes. An id that cannot be reached gets its own entry with code 404 and
// an empty address inside a successful answer, whereas a list element that is not a string fails
// the whole request.
void answerDownloadList(DevHttp& http, DevModel& model, const DevRequest& req, DevReply& rep)
{
    QString user;
    if (!http.requireUser(req, rep, &user))
        return;
    QJsonObject body;
    if (!DevHttp::requireJson(req, rep, {{QStringLiteral("files_list"), 'a'}}, &body))
        return;
    QJsonObject entity;
    for (const QJsonValue& v : body.value(QStringLiteral("files_list")).toArray()) {
        if (!v.isString())
            return rep.error(400, QStringLiteral("files_list holds a non-string"));
        const QString id = v.toString();
        qint64 group = 0;
        DevNode n;
        QJsonObject info;
        QJsonObject item;
        if (findFile(model, user, id, &group, &n)) {
            info.insert(QStringLiteral("version"), n.version);
            info.insert(QStringLiteral("file_name"), n.name);
            info.insert(QStringLiteral("file_size"), double(n.content.size()));
            info.insert(QStringLiteral("hash"), n.content.digest());
            info.insert(QStringLiteral("code"), 200);
            item.insert(QStringLiteral("download_url"), dataUrl(model, group, n.number, n.version, user));
        } else {
            info.insert(QStringLiteral("code"), 404);
            item.insert(QStringLiteral("download_url"), QString());
        }
        item.insert(QStringLiteral("file_info"), info);
        // Entries are keyed by the id as sent, so an id listed twice yields one entry, the later
        // one replacing the earlier.
        entity.insert(id, item);
    }
    rep.ok(entity);
}

} // namespace

void registerTransferRoutes(DevHttp& http, DevModel& model)
{
    // Registering the routes starts with an empty transfer state: uploads left over for this model
    // are dropped, and their tokens stop working.
    DevTransfers::of(model).clear();

    // ---- downloads ----------------------------------------------------------
    http.route("POST", "/api/v2/download_new", "download_new",
               [&http, &model](const DevRequest& req, DevReply& rep) { answerDownloadList(http, model, req, rep); });
    http.route("POST", "/api/v2/download", "download",
               [&http, &model](const DevRequest& req, DevReply& rep) { answerDownloadList(http, model, req, rep); });

    // The bytes of a file version, honouring Range.
    http.route("GET", "/files/data/(\\d+)/(\\d+)/(\\d+)", "files/data",
               [&http, &model](const DevRequest& req, DevReply& rep) {
        // The user comes from the token in the address, not from the access token header. Access
        // to the space is tested again on each fetch, so a link stops working once its user loses
        // access.
        const QString user = model.userOfTempToken(req.queryValue(QStringLiteral("token")));
        const qint64 group = req.captures.value(0).toLongLong();
        if (user.isEmpty() || !model.mayAccess(user, group))
            return rep.error(403, QStringLiteral("download token refused"));
        const std::optional<DevNode> n = model.node(group, req.captures.value(1).toLongLong());
        const int version = req.captures.value(2).toInt();
        if (!n || n->folder)
            return rep.error(404, QStringLiteral("file not found"));
        DevContent content;
        // The current version is tried first, and the history is searched only if that fails. The
        // found flag keeps the first match.
        bool found = n->version == version;
        if (found)
            content = n->content;
        for (const DevVersion& v : n->history) {
            if (!found && v.version == version) {
                content = v.content;
                found = true;
            }
        }
        if (!found)
            return rep.error(404, QStringLiteral("version %1 not found").arg(version));
        // Must run before the stall code below, which wraps the stream this call may have set.
        http.serveContent(req, rep, content);
        quint64 generation = 0;
        // A negative offset means no stall is pending. Otherwise the stream is cut at that offset:
        // with stallAt 1000, a read of 300 bytes at 900 returns at most 100, and the next read at
        // 1000 waits and then returns nothing.
        const qint64 stallAt = DevTransfers::of(model).takeDataStall(&generation);
        if (stallAt >= 0 && rep.stream) {
            DevTransfers* transfers = &DevTransfers::of(model);
            // The original stream has to be copied before rep.stream is replaced, otherwise the
            // new function would end up calling itself.
            auto source = rep.stream;
            rep.stream = [source, stallAt, transfers, generation](qint64 off, qint64 len) {
                if (off >= stallAt) {
                    transfers->waitDataStall(generation);
                    return QByteArray(); // the connection ends short
                }
                return source(off, qMin(len, stallAt - off));
            };
        }
    });

    // ---- uploads --------------------------------------------------------------
    // Upload address: GET /api/v2/file/<parent>?storage=plim&file_name=&byte=&disk_type=cloud&file_number=&version=
    // [&group_number=] (the space of a new file in a top folder; personal without it)
    http.route("GET", "/api/v2/file/([^/]+)", "file/upload_url",
               [&http, &model](const DevRequest& req, DevReply& rep) {
        QString user;
        if (!http.requireUser(req, rep, &user))
            return;
        if (!DevHttp::requireQuery(req, rep, {QStringLiteral("storage"), QStringLiteral("file_name"),
                                              QStringLiteral("byte"), QStringLiteral("disk_type"),
                                              QStringLiteral("file_number"), QStringLiteral("version")}))
            return;
        bool ok = false;
        // The pattern accepts any word as parent, so a non-numeric one reaches this check and gets
        // a clear 400.
        const qint64 parent = req.captures.value(0).toLongLong(&ok);
        if (!ok)
            return rep.error(400, QStringLiteral("parent id must be a number: %1").arg(req.captures.value(0)));
        // A size of 0 is allowed; an empty file is a valid upload.
        const qint64 size = req.queryValue(QStringLiteral("byte")).toLongLong(&ok);
        if (!ok || size < 0)
            return rep.error(400, QStringLiteral("byte must be a non-negative number"));
        const QString name = req.queryValue(QStringLiteral("file_name"));
        if (!DevModel::isSafeName(name))
            return rep.error(400, QStringLiteral("file_name must be one safe name"));
        const int version = req.queryValue(QStringLiteral("version")).toInt(&ok);
        if (!ok)
            return rep.error(400, QStringLiteral("version must be a number"));

        DevUpload up;
        up.user = user;
        up.name = name;
        up.size = size;
        up.parent = parent;
        up.partSize = DevTransfers::partSize();
        // Rounds up, with at least one part. With a part size of 10, 25 bytes give 34 / 10 = 3
        // parts, 20 bytes give 29 / 10 = 2, and 0 bytes give 0, raised to 1.
        up.parts = int(qMax<qint64>(1, (size + up.partSize - 1) / up.partSize));
        const QString fileNumber = req.queryValue(QStringLiteral("file_number"));
        if (fileNumber == QLatin1String("0") || fileNumber.isEmpty()) {
            up.newFile = true;
            // A new file of a space's top folder: the space named by the
            // optional group_number (a group's), else the personal one.
            const QString groupWord = req.queryValue(QStringLiteral("group_number"));
            // A parent other than 0 decides the space by itself, and group_number is then ignored.
            // A negative result from any of these lookups ends in the 404 below.
            up.group = parent != 0 ? model.groupOfNode(parent)
                                   : (groupWord.isEmpty() ? model.personalGroupOf(user) : resolveSpace(model, user, groupWord));
            if (up.group < 0 || !model.mayAccess(user, up.group))
                return rep.error(404, QStringLiteral("parent folder %1 not found").arg(parent));
            // 0 stands for the top folder and is not looked up as a node; any other parent must
            // exist and be a folder.
            if (parent != 0) {
                const std::optional<DevNode> p = model.node(up.group, parent);
                if (!p || !p->folder)
                    return rep.error(404, QStringLiteral("parent folder %1 not found").arg(parent));
            }
            const QString path = joinPath(model.pathOf(up.group, parent), name);
            // Refuses a taken name before any bytes are sent. file/complete repeats the test,
            // since the name may be taken while the parts are under way.
            if (model.numberOf(up.group, path) >= 0)
                return rep.json(5010, QStringLiteral("a file of that name exists"));
        } else {
            // For an existing file the space comes from the file itself, and group_number is not
            // read.
            qint64 group = 0;
            DevNode n;
            if (!findFile(model, user, fileNumber, &group, &n))
                return rep.error(404, QStringLiteral("file %1 not found").arg(fileNumber));
            // The refusal names the current version and its digest.
            if (n.version != version)
                return rep.json(5010, QStringLiteral("version %1 is not the current %2").arg(version).arg(n.version),
                                QJsonObject{ { QStringLiteral("file_number"), QString::number(n.number) },
                                             { QStringLiteral("version"), n.version },
                                             { QStringLiteral("hash"), n.content.digest() } });
            up.newFile = false;
            up.group = group;
            up.fileNumber = n.number;
            up.version = n.version;
        }
        // begin() takes the finished description and returns the token that later requests use to
        // name this upload.
        const QString token = DevTransfers::of(model).begin(up);
        QJsonArray params;
        // Parts are numbered from 1, and the addresses are listed in that order. Each entry is a
        // pair of key/value objects, one for the address and one for the method.
        for (int p = 1; p <= up.parts; ++p) {
            QJsonObject url;
            url.insert(QStringLiteral("key"), QStringLiteral("url"));
            url.insert(QStringLiteral("value"), partUrl(model, token, p));
            QJsonObject method;
            method.insert(QStringLiteral("key"), QStringLiteral("method"));
            method.insert(QStringLiteral("value"), QStringLiteral("PUT"));
            params.append(QJsonArray{url, method});
        }
        QJsonObject e;
        e.insert(QStringLiteral("upload_token"), token);
        // A new file has no number yet, so the client gets "0" back, the same word that asks for a
        // new file.
        e.insert(QStringLiteral("file_number"), up.newFile ? QStringLiteral("0") : QString::number(up.fileNumber));
        e.insert(QStringLiteral("version"), up.version);
        e.insert(QStringLiteral("upload_params"), params);
        rep.ok(e);
    });

    // One part, stored under its upload token (storage: no access token).
    // A part may be as long as the part size, beyond the usual body limit.
    http.route("PUT", "/upload/part/([0-9a-f]+)", "upload/part",
               [&model](const DevRequest& req, DevReply& rep) {
        bool ok = false;
        const int part = req.queryValue(QStringLiteral("partNumber")).toInt(&ok);
        if (!ok)
            return rep.error(400, QStringLiteral("partNumber missing"));
        QString why;
        // storePart decides whether token and part are acceptable and supplies the text of the
        // refusal.
        if (!DevTransfers::of(model).storePart(req.captures.value(0), part, req.body, &why))
            return rep.error(400, why);
        rep.text(200, QByteArray());
        // The tag is the part number in quotes, as HTTP entity tags are written: part 3 answers
        // "3".
        rep.addHeader("ETag", QByteArray("\"") + QByteArray::number(part) + "\"");
    }, [] { return DevTransfers::partSize(); });

    http.route("POST", "/api/v2/file/complete", "file/complete",
               [&http, &model](const DevRequest& req, DevReply& rep) {
        QString user;
        if (!http.requireUser(req, rep, &user))
            return;
        QJsonObject body;
        if (!DevHttp::requireJson(req, rep, {{QStringLiteral("upload_token"), 's'}}, &body))
            return;
        const QString token = body.value(QStringLiteral("upload_token")).toString();
        DevTransfers& transfers = DevTransfers::of(model);
        const std::optional<DevUpload> up = ownUpload(transfers, token, user);
        if (!up)
            return rep.error(400, QStringLiteral("unknown upload token"));
        // An edit has to go through edit_complete, which checks the version; finishing it here
        // would skip that check.
        if (!up->newFile)
            return rep.error(400, QStringLiteral("upload of an edit completed as a new file"));
        QString why;
        // The parts are joined before anything is written, so an upload that cannot be joined
        // leaves the model untouched and reports why.
        const std::optional<DevContent> content = transfers.joined(token, &why);
        if (!content)
            return rep.error(400, why);
        const QString path = joinPath(model.pathOf(up->group, up->parent), up->name);
        if (model.numberOf(up->group, path) >= 0)
            return rep.json(5010, QStringLiteral("a file of that name exists"));
        // A negative number means nothing was stored. The handler then returns before
        // markCompleted, so the upload is not recorded as finished.
        const qint64 number = model.writeFile(up->group, path, *content, QStringLiteral("cloud"), user);
        if (number < 0)
            return rep.error(500, QStringLiteral("file could not be written"));
        transfers.markCompleted(token);
        // The dereference relies on the write having just returned this number.
        rep.ok(completedFile(*model.node(up->group, number)));
    });

    http.route("POST", "/api/v2/file/edit_complete", "file/edit_complete",
               [&http, &model](const DevRequest& req, DevReply& rep) {
        QString user;
        if (!http.requireUser(req, rep, &user))
            return;
        QJsonObject body;
        if (!DevHttp::requireJson(req, rep, {{QStringLiteral("file_id"), 's'}, {QStringLiteral("upload_token"), 's'},
                                             {QStringLiteral("group_number"), 's'}, {QStringLiteral("version"), 'n'}},
                                  &body))
            return;
        const QString token = body.value(QStringLiteral("upload_token")).toString();
        DevTransfers& transfers = DevTransfers::of(model);
        const std::optional<DevUpload> up = ownUpload(transfers, token, user);
        if (!up)
            return rep.error(400, QStringLiteral("unknown upload token"));
        // The ids are compared as text, so "07" does not match file 7. Uploads begun as new files
        // are refused here.
        if (up->newFile || QString::number(up->fileNumber) != body.value(QStringLiteral("file_id")).toString())
            return rep.error(400, QStringLiteral("file_id does not match the upload"));
        // The file may have been deleted while the parts were being sent, which is answered with
        // 410.
        const std::optional<DevNode> n = model.node(up->group, up->fileNumber);
        if (!n)
            return rep.error(410, QStringLiteral("file is gone"));
        // Tested against the version current now, not the one stored when the upload began, so an
        // edit made in between is not silently overwritten.
        if (n->version != body.value(QStringLiteral("version")).toInt())
            return rep.json(5010, QStringLiteral("version %1 is not the current %2")
                                      .arg(body.value(QStringLiteral("version")).toInt()).arg(n->version));
        QString why;
        const std::optional<DevContent> content = transfers.joined(token, &why);
        if (!content)
            return rep.error(400, why);
        // The new version must land on the very file the upload was for.
        if (model.writeFile(up->group, model.pathOf(up->group, up->fileNumber), *content, n->disk, user)
            != up->fileNumber)
            return rep.error(500, QStringLiteral("file could not be written"));
        transfers.markCompleted(token);
        // The node is read again because n was taken before the write and still holds the old
        // version and content.
        rep.ok(completedFile(*model.node(up->group, up->fileNumber)));
    });

    http.route("POST", "/api/v2/file/swift/batch/delete", "file/swift/batch/delete",
               [&http, &model](const DevRequest& req, DevReply& rep) {
        QString user;
        if (!http.requireUser(req, rep, &user))
            return;
        QJsonObject body;
        if (!DevHttp::requireJson(req, rep, {{QStringLiteral("paramslist"), 'a'}}, &body))
            return;
        DevTransfers& transfers = DevTransfers::of(model);
        // Items are handled in order. If a later one is refused, the parts already deleted for
        // earlier items stay deleted.
        for (const QJsonValue& v : body.value(QStringLiteral("paramslist")).toArray()) {
            // An element that is not an object becomes an empty object, which the string checks
            // below refuse.
            const QJsonObject item = v.toObject();
            if (!item.value(QStringLiteral("upload_token")).isString()
                || !item.value(QStringLiteral("cloud_file_key_num")).isString())
                return rep.error(400, QStringLiteral("paramslist items need upload_token and cloud_file_key_num as strings"));
            const QString token = item.value(QStringLiteral("upload_token")).toString();
            const std::optional<DevUpload> up = ownUpload(transfers, token, user);
            if (!up)
                return rep.error(400, QStringLiteral("unknown upload token"));
            bool ok = false;
            const int key = item.value(QStringLiteral("cloud_file_key_num")).toString().toInt(&ok);
            // Keys count from 0 here, while partNumber in the upload addresses counts from 1: an
            // upload of 3 parts accepts keys 0, 1 and 2.
            if (!ok || key < 0 || key >= up->parts)
                return rep.error(400, QStringLiteral("cloud_file_key_num out of range"));
            transfers.deletePart(token, key);
        }
        rep.ok();
    });
}
