// POST /api/v2/group_version_opera/get_version_folders and .../get_version_files
// body {"group_id": n, "start_operation_version": n, "page": n, "per_page": n}
// reply {"status_code": 200, "message", "entity": {"operation_series_number",
//        "datas": [{type, name, number, parent_number, path, status, level,
//                   version, file_size, hash}]}}
// Each item the space's operation log touched after the start version
// appears once, in its current state (status 1) or as deleted (status 2),
// in ascending order of its latest operation; 100 items per page unless
// asked otherwise. operation_series_number is the space's latest operation.

#include "VersionRoutes.h"

#include "DevHttp.h"
#include "DevModel.h"
#include "DevReply.h"
#include "DevRequest.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>

namespace {

// "/A/b" of a node, built from the space's copy; empty when a parent is gone.
QString PathIn(const DevSpace& s, qint64 number, int* level)
{
    QStringList parts;
    qint64 at = number;
    int guard = 0;
    while (at != 0 && guard++ < 4096) {
        auto it = s.nodes.constFind(at);
        if (it == s.nodes.constEnd())
            return QString();
        parts.prepend(it->name);
        at = it->parent;
    }
    if (level)
        *level = parts.size();
    return QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

void AnswerListing(DevHttp& http, DevModel& model, const DevRequest& req, DevReply& rep, bool folders)
{
    QString user;
    if (!http.requireUser(req, rep, &user))
        return;
    QJsonObject body;
    if (!DevHttp::requireJson(req, rep,
                              {{QStringLiteral("group_id"), 'n'},
                               {QStringLiteral("start_operation_version"), 'n'},
                               {QStringLiteral("page"), 'n'},
                               {QStringLiteral("per_page"), 'n'}},
                              &body))
        return;
    const qint64 group = qint64(body.value(QStringLiteral("group_id")).toDouble());
    const qint64 start = qint64(body.value(QStringLiteral("start_operation_version")).toDouble());
    const int page = body.value(QStringLiteral("page")).toInt();
    const int perPage = body.value(QStringLiteral("per_page")).toInt();
    if (page < 1 || perPage < 1 || perPage > 1000)
        return rep.error(400, QStringLiteral("page must be >= 1 and per_page 1..1000"));
    if (start < 0)
        return rep.error(400, QStringLiteral("start_operation_version must not be negative"));
    if (!model.mayAccess(user, group))
        return rep.error(403, QStringLiteral("no access to group %1").arg(group));
    const std::optional<DevSpace> space = model.space(group);
    if (!space)
        return rep.error(404, QStringLiteral("group %1 not found").arg(group));

    // The latest operation of every item touched after the start version,
    // in ascending order of that operation.
    QMap<qint64, DevOp> latestByItem;
    for (const DevOp& op : space->ops)
        if (op.serial > start && op.folder == folders && op.disk == QLatin1String("cloud"))
            latestByItem.insert(op.number, op);
    QMap<qint64, DevOp> bySerial;
    for (const DevOp& op : qAsConst(latestByItem))
        bySerial.insert(op.serial, op);

    const QList<DevOp> ordered = bySerial.values();
    QJsonArray datas;
    const int first = (page - 1) * perPage;
    for (int i = first; i < ordered.size() && i < first + perPage; ++i) {
        const DevOp& op = ordered.at(i);
        QJsonObject item;
        item.insert(QStringLiteral("type"), folders ? QStringLiteral("folder") : QStringLiteral("file"));
        item.insert(QStringLiteral("number"), QString::number(op.number));
        auto it = space->nodes.constFind(op.number);
        int level = 0;
        if (it != space->nodes.constEnd()) {
            item.insert(QStringLiteral("name"), it->name);
            item.insert(QStringLiteral("parent_number"), QString::number(it->parent));
            item.insert(QStringLiteral("path"), PathIn(*space, op.number, &level));
            item.insert(QStringLiteral("status"), 1);
            if (!folders) {
                item.insert(QStringLiteral("version"), it->version);
                item.insert(QStringLiteral("file_size"), double(it->content.size()));
                item.insert(QStringLiteral("hash"), it->content.digest());
            }
        } else {
            // Deleted: its last name and place.
            QString parentPath = op.parentAfter == 0 ? QString() : PathIn(*space, op.parentAfter, &level);
            ++level;
            item.insert(QStringLiteral("name"), op.nameAfter);
            item.insert(QStringLiteral("parent_number"), QString::number(op.parentAfter));
            item.insert(QStringLiteral("path"), parentPath + QLatin1Char('/') + op.nameAfter);
            item.insert(QStringLiteral("status"), 2);
            if (!folders) {
                item.insert(QStringLiteral("version"), op.version);
                item.insert(QStringLiteral("file_size"), 0.0);
                item.insert(QStringLiteral("hash"), QString());
            }
        }
        item.insert(QStringLiteral("level"), level);
        datas.append(item);
    }
    QJsonObject entity;
    entity.insert(QStringLiteral("operation_series_number"), double(space->opSerial));
    entity.insert(QStringLiteral("datas"), datas);
    rep.ok(entity);
}

} // namespace

void registerVersionRoutes(DevHttp& http, DevModel& model)
{
    http.route("POST", "/api/v2/group_version_opera/get_version_folders", "group_version_opera/get_version_folders",
               [&http, &model](const DevRequest& req, DevReply& rep) { AnswerListing(http, model, req, rep, true); });
    http.route("POST", "/api/v2/group_version_opera/get_version_files", "group_version_opera/get_version_files",
               [&http, &model](const DevRequest& req, DevReply& rep) { AnswerListing(http, model, req, rep, false); });
}
