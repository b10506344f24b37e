/*
 * Reports storage figures and groups, and serves folder listings in steps. A client first has a
 * listing prepared and receives its number, then fetches the lines under that number, repeating
 * while the answer says not ready, and finally may delete it. The model keeps the listings between
 * requests, each tied to the user who asked for it. resolveSpace turns the group a request names
 * into a space the user may use, and the upload route relies on it too.
 */
#include "SpaceRoutes.h"

#include "DevHttp.h"
#include "DevModel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// Empty and "0" are answered before any parsing. Anything else must be a number that passes
// mayAccess, so "abc" and a group closed to the user both give -1.
qint64 resolveSpace(DevModel& model, const QString& user, const QString& groupNumber)
{
    const qint64 personal = model.personalGroupOf(user);
    if (groupNumber.isEmpty() || groupNumber == QLatin1String("0"))
        return personal;
    bool ok = false;
    const qint64 g = groupNumber.toLongLong(&ok);
    if (!ok || !model.mayAccess(user, g))
        return -1;
    return g;
}

namespace {

// The listing frame: one JSON object per line, the status line first.
QByteArray statusLine(int code, const QString& message)
{
    // Compact JSON contains no line breaks, so the added newline is what separates this object
    // from the listing lines that follow.
    QJsonObject o;
    o.insert("code", code);
    o.insert("message", message);
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace

void registerSpaceRoutes(DevHttp& http, DevModel& model)
{
    http.route("POST", "/api/v2/group_capacit/get", "group_capacit/get",
               [&http, &model](const DevRequest& req, DevReply& rep) {
        QString user;
        if (!http.requireUser(req, rep, &user))
            return;
        // No field is required and the parsed body is not wanted, hence the empty list and the
        // null pointer.
        if (!DevHttp::requireJson(req, rep, {}, nullptr))
            return;
        const qint64 personal = model.personalGroupOf(user);
        qint64 groupTotal = 0, groupUsed = 0;
        // Sums stay in qint64 and become doubles only when put into the JSON.
        for (const DevSpace& s : model.groupsOf(user)) {
            groupTotal += s.totalSpace;
            groupUsed += model.usedBytes(s.groupNumber);
        }
        QJsonObject e;
        // A user without a personal space gets a total of 0 rather than an error.
        e.insert("self_total_space", double(model.space(personal) ? model.space(personal)->totalSpace : 0));
        e.insert("self_used_space", double(model.usedBytes(personal)));
        e.insert("group_total_space", double(groupTotal));
        e.insert("group_used_space", double(groupUsed));
        rep.ok(e);
    });

    http.route("GET", "/api/v2/groups", "groups",
               [&http, &model](const DevRequest& req, DevReply& rep) {
        QString user;
        if (!http.requireUser(req, rep, &user))
            return;
        QJsonArray arr;
        for (const DevSpace& s : model.groupsOf(user)) {
            QJsonObject o;
            o.insert("group_name", s.groupName);
            // Sent as a string, so a large number keeps all its digits; a JSON double is exact
            // only up to 2^53.
            o.insert("group_number", QString::number(s.groupNumber));
            arr.append(o);
        }
        QJsonObject e;
        e.insert("datas", arr);
        rep.ok(e);
    });

    // First step of a listing: prepare it and hand out its number.
    http.route("GET", "/api/v2/folder/content_new/(\\d+)", "folder/content_new",
               [&http, &model](const DevRequest& req, DevReply& rep) {
        QString user;
        if (!http.requireUser(req, rep, &user))
            return;
        if (!DevHttp::requireQuery(req, rep, {"group_number", "disk_type", "category", "is_zel"}))
            return;
        const QString disk = req.queryValue("disk_type");
        if (disk != QLatin1String("cloud") && disk != QLatin1String("backup"))
            return rep.error(400, QStringLiteral("disk_type must be cloud or backup"));
        const qint64 group = resolveSpace(model, user, req.queryValue("group_number"));
        if (group < 0)
            return rep.error(403, QStringLiteral("no access to group %1").arg(req.queryValue("group_number")));
        // The route pattern admits digits only, so the captured folder id needs no check for other
        // characters. An empty number from the model means there was no such folder.
        const QString number = model.prepareListing(group, disk, req.captures.value(0).toLongLong(), user);
        if (number.isEmpty())
            return rep.error(404, QStringLiteral("folder %1 not found").arg(req.captures.value(0)));
        QJsonObject e;
        e.insert("search_file_number", number);
        rep.ok(e);
    });

    // Second step: the listing, one JSON object per line. Errors are given
    // in the listing's own status line.
    http.route("GET", "/api/v2/folder/content_file/get", "folder/content_file/get",
               [&http, &model](const DevRequest& req, DevReply& rep) {
        QString user;
        // A scratch reply takes whatever requireUser writes on refusal. Only its status is carried
        // over into rep, so the client still gets the line format it parses.
        DevReply check;
        if (!http.requireUser(req, check, &user)) {
            rep.text(check.httpStatus, statusLine(check.statusCode(), QStringLiteral("token refused")),
                     "application/json; charset=utf-8");
            return;
        }
        if (!req.hasQuery("search_file_number")) {
            rep.text(400, statusLine(400, QStringLiteral("missing query parameter: search_file_number")),
                     "application/json; charset=utf-8");
            return;
        }
        // A number belonging to another user is answered like an unknown one.
        const std::optional<DevListing> li = model.takeListingAnswer(req.queryValue("search_file_number"));
        if (!li || li->userNumber != user) {
            rep.text(404, statusLine(404, QStringLiteral("search_file_number unknown")),
                     "application/json; charset=utf-8");
            return;
        }
        // HTTP stays at 200 while the listing is not ready; the code in the status line tells the
        // client to ask again. Clients must therefore read that line and not only the HTTP status.
        if (li->notReadyLeft > 0) {
            rep.text(200, statusLine(li->notReadyCode, QStringLiteral("listing not ready")),
                     "application/json; charset=utf-8");
            return;
        }
        rep.text(200, statusLine(200, QStringLiteral("ok")) + li->body, "application/json; charset=utf-8");
    });

    http.route("GET", "/api/v2/folder/content_file/delete", "folder/content_file/delete",
               [&http, &model](const DevRequest& req, DevReply& rep) {
        QString user;
        if (!http.requireUser(req, rep, &user))
            return;
        if (!DevHttp::requireQuery(req, rep, {"search_file_number"}))
            return;
        // The listing is fetched first to compare its owner, so a user cannot delete another
        // user's listing.
        const std::optional<DevListing> li = model.takeListingAnswer(req.queryValue("search_file_number"));
        if (!li || li->userNumber != user)
            return rep.error(404, QStringLiteral("search_file_number unknown"));
        model.deleteListing(li->searchNumber);
        rep.ok();
    });
}
