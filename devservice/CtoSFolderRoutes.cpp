// POST /api/v2/folder/tree
//   body {"group_number": "" | "<n>", "number": "<parent folder, 0 the root>",
//         "disk_type": "cloud", "paramslist": ["name" | "a/b/c", ...]}
//   Each element is one folder to create below the parent, or a path of
//   folders created level by level (existing folders on the way are used).
//   The last folder of an element gets a free name: the one asked for, or
//   "name(1)", "name(2)"... when that is taken there (a clash on the service).
//   reply entity: [{"number", "name" (asked), "new_name" (stored),
//                   "parent_number"}], one per element, all strings.
// POST /api/v2/folder/del_empty_folder
//   body {"number": "<folder>", "group_number": <n>}
//   Deletes an empty folder; a folder with anything in it is refused (4032),
//   an unknown one answers 4041.

#include "CtoSFolderRoutes.h"

#include "DevHttp.h"
#include "DevModel.h"
#include "SpaceRoutes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>



namespace {

bool isNumberText(const QString& s)
{
    if (s.isEmpty())
        return false;
    for (const QChar c : s) {
        if (!c.isDigit())
            return false;
    }
    return true;
}

// A folder of the cloud disk (0: the root).
bool isCloudFolder(DevModel& model, qint64 group, qint64 number)
{
    if (number == 0)
        return true;
    const std::optional<DevNode> n = model.node(group, number);
    return n && n->folder && n->disk == QLatin1String("cloud");
}

// The child folder of that name, -1 when there is none (or a file is there).
qint64 childFolder(DevModel& model, qint64 group, qint64 parent, const QString& name, bool* fileInTheWay)
{
    const std::optional<DevSpace> s = model.space(group);
    if (!s)
        return -1;
    for (const DevNode& n : s->nodes) {
        if (n.parent == parent && n.disk == QLatin1String("cloud") && n.name == name) {
            if (!n.folder && fileInTheWay)
                *fileInTheWay = true;
            return n.folder ? n.number : -1;
        }
    }
    return -1;
}

QString numberedName(const QString& name, int n)
{
    return QStringLiteral("%1(%2)").arg(name).arg(n);
}

} // namespace

void registerCtoSFolderRoutes(DevHttp& http, DevModel& model)
{
    http.route("POST", "/api/v2/folder/tree", "folder/tree", [&http, &model](const DevRequest& req, DevReply& rep) {
        QString user;
        if (!http.requireUser(req, rep, &user))
            return;
        QJsonObject body;
        if (!DevHttp::requireJson(req, rep,
                                  { { QStringLiteral("group_number"), 's' },
                                    { QStringLiteral("number"), 's' },
                                    { QStringLiteral("disk_type"), 's' },
                                    { QStringLiteral("paramslist"), 'a' } },
                                  &body))
            return;
        const qint64 group = resolveSpace(model, user, body.value(QStringLiteral("group_number")).toString());
        if (group < 0)
            return rep.error(403, QStringLiteral("no access to that group"));
        if (body.value(QStringLiteral("disk_type")).toString() != QLatin1String("cloud"))
            return rep.error(400, QStringLiteral("disk_type must be \"cloud\""));
        const QString parentText = body.value(QStringLiteral("number")).toString();
        if (!isNumberText(parentText))
            return rep.error(400, QStringLiteral("number must be a folder number"));
        const qint64 parent = parentText.toLongLong();
        if (!isCloudFolder(model, group, parent))
            return rep.error(4041, QStringLiteral("parent folder not found"));
        const QJsonArray list = body.value(QStringLiteral("paramslist")).toArray();
        if (list.isEmpty())
            return rep.error(400, QStringLiteral("paramslist is empty"));
        QList<QStringList> paths;
        for (const QJsonValue& v : list) {
            if (!v.isString())
                return rep.error(400, QStringLiteral("paramslist holds names"));
            const QStringList parts = v.toString().split(QLatin1Char('/'));
            for (const QString& part : parts) {
                if (!DevModel::isSafeName(part))
                    return rep.error(400, QStringLiteral("not a folder name: %1").arg(v.toString()));
            }
            paths.append(parts);
        }

        QJsonArray created;
        for (const QStringList& parts : qAsConst(paths)) {
            qint64 at = parent;
            for (int i = 0; i + 1 < parts.size(); ++i) {
                bool fileInTheWay = false;
                qint64 next = childFolder(model, group, at, parts.at(i), &fileInTheWay);
                if (next < 0 && !fileInTheWay)
                    next = model.addNodeRaw(group, at, parts.at(i), true, DevContent(), QStringLiteral("cloud"), user);
                if (next < 0)
                    return rep.error(4033, QStringLiteral("a file is in the way: %1").arg(parts.at(i)));
                at = next;
            }
            const QString asked = parts.constLast();
            qint64 number = -1;
            QString stored;
            for (int n = 0; n < 1000 && number < 0; ++n) {
                stored = n == 0 ? asked : numberedName(asked, n);
                number = model.addNodeRaw(group, at, stored, true, DevContent(), QStringLiteral("cloud"), user);
            }
            if (number < 0)
                return rep.error(500, QStringLiteral("no free name for %1").arg(asked));
            QJsonObject o;
            o.insert(QStringLiteral("number"), QString::number(number));
            o.insert(QStringLiteral("name"), asked);
            o.insert(QStringLiteral("new_name"), stored);
            o.insert(QStringLiteral("parent_number"), QString::number(at));
            created.append(o);
        }
        rep.json(200, QStringLiteral("ok"), QJsonObject());
        // The entity of this reply is an array.
        QJsonObject frame;
        frame.insert(QStringLiteral("status_code"), 200);
        frame.insert(QStringLiteral("message"), QStringLiteral("ok"));
        frame.insert(QStringLiteral("entity"), created);
        rep.body = QJsonDocument(frame).toJson(QJsonDocument::Compact);
    });

    http.route("POST", "/api/v2/folder/del_empty_folder", "folder/del_empty_folder",
               [&http, &model](const DevRequest& req, DevReply& rep) {
        QString user;
        if (!http.requireUser(req, rep, &user))
            return;
        QJsonObject body;
        if (!DevHttp::requireJson(req, rep,
                                  { { QStringLiteral("number"), 's' }, { QStringLiteral("group_number"), 'n' } },
                                  &body))
            return;
        const qint64 group = qint64(body.value(QStringLiteral("group_number")).toDouble());
        if (!model.mayAccess(user, group))
            return rep.error(403, QStringLiteral("no access to group %1").arg(group));
        const QString numberText = body.value(QStringLiteral("number")).toString();
        if (!isNumberText(numberText) || numberText == QLatin1String("0"))
            return rep.error(400, QStringLiteral("number must be a folder number"));
        const qint64 number = numberText.toLongLong();
        const std::optional<DevNode> n = model.node(group, number);
        if (!n || !n->folder)
            return rep.error(4041, QStringLiteral("folder not found"));
        const std::optional<DevSpace> s = model.space(group);
        if (s && !s->kids.value(number).isEmpty())
            return rep.error(4032, QStringLiteral("folder is not empty"));
        if (!model.remove(group, number, user))
            return rep.error(500, QStringLiteral("folder not deleted"));
        rep.ok();
    });
}
