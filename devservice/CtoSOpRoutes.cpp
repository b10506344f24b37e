// POST /api/v2/rename        (folders)
//   body {"name": "<new>", "number": "<folder>", "type": "folder", "group_number": "<n>"}
//   reply entity {"number": "<folder>", "new_name": "<stored name>"}
// POST /api/v2/rename_ext    (files)
//   body {"name": "<new>", "number": "<file>", "group_number": "<n>"}
//   reply entity {"number", "new_name" (before the last "."), "new_file_ext" (after it, or "")}
// POST /api/v2/operationFileOrFolder
//   body {"group_number": "" | "<n>", "action": "move" | "delete" | "move_rename_file" |
//         "move_rename_folder", "number": "<target folder, 0 the root; "" for a delete>",
//         "disk_type": "cloud", "files_list": [{"number": "<item>", "type": "file" | "folder"}],
//         "new_file_name" | "new_folder_name": "<new>" (move and rename only)}
//   move / delete reply entity {"file_names": [...], "folder_names": [...]}, one element per
//   item: {"id", "file_name", "file_ext"} or {"id", "folder_name"}, all strings;
//   move and rename reply entity: that element of the one item.
// Every value is a string of exactly the kind shown; anything else is refused
// (400). A name is stored as asked unless another item of the target folder
// has it: then the item gets "name(1)", "name(2)"... (files before the
// extension), a clash on the service, and the reply carries the stored name.
// An unknown item answers 4041, an unknown target 4042, a name the service
// does not take 4001. Changes go into the space's tree and operation log.

#include "CtoSOpRoutes.h"

#include "DevHttp.h"
#include "DevModel.h"
#include "SpaceRoutes.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

// The item of that name in the folder other than `self`, -1 when none.
qint64 holderOf(const DevSpace& s, qint64 parent, const QString& name, qint64 self)
{
    for (qint64 kid : s.kids.value(parent)) {
        auto it = s.nodes.constFind(kid);
        if (it != s.nodes.constEnd() && it->number != self && it->disk == QLatin1String("cloud") && it->name == name)
            return kid;
    }
    return -1;
}

// The name asked for, or the first numbered form free in the folder.
QString freeName(const DevSpace& s, qint64 parent, const QString& name, bool folder, qint64 self)
{
    if (holderOf(s, parent, name, self) < 0)
        return name;
    const int dot = folder ? -1 : name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    for (int n = 1;; ++n) {
        const QString candidate = QStringLiteral("%1(%2)%3").arg(base).arg(n).arg(ext);
        if (holderOf(s, parent, candidate, self) < 0)
            return candidate;
    }
}

// The file's stored name split as the service answers it.
void splitFileName(const QString& name, QString* base, QString* ext)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    *base = dot > 0 ? name.left(dot) : name;
    *ext = dot > 0 ? name.mid(dot + 1) : QString();
}

QJsonObject itemAnswer(const DevNode& n)
{
    QJsonObject o;
    o.insert("id", QString::number(n.number));
    if (n.folder) {
        o.insert("folder_name", n.name);
    } else {
        QString base, ext;
        splitFileName(n.name, &base, &ext);
        o.insert("file_name", base);
        o.insert("file_ext", ext);
    }
    return o;
}

bool parseNumber(const QString& text, qint64* out)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (!c.isDigit())
            return false;
    }
    bool ok = false;
    *out = text.toLongLong(&ok);
    return ok;
}

// Moves the item below `parent` (0 the root) under `name`, which must be free
// there; one or two entries in the operation log.
bool placeItem(DevModel& model, qint64 group, const DevNode& n, qint64 parent, const QString& name,
               const QString& user)
{
    if (n.parent == parent)
        return name == n.name || model.rename(group, n.number, name, user);
    const std::optional<DevSpace> s = model.space(group);
    if (!s)
        return false;
    if (name == n.name)
        return model.move(group, n.number, parent, user);
    if (holderOf(*s, n.parent, name, n.number) < 0)
        return model.rename(group, n.number, name, user) && model.move(group, n.number, parent, user);
    if (holderOf(*s, parent, n.name, n.number) < 0)
        return model.move(group, n.number, parent, user) && model.rename(group, n.number, name, user);
    // Both names taken on the way: through a name of its own.
    const QString passing = QStringLiteral("~moving-%1").arg(n.number);
    return model.rename(group, n.number, passing, user) && model.move(group, n.number, parent, user)
           && model.rename(group, n.number, name, user);
}

// The space of the request, or -1 with the error reply filled.
qint64 spaceOf(DevModel& model, const QString& user, const QString& groupNumber, DevReply& rep)
{
    const qint64 group = resolveSpace(model, user, groupNumber);
    if (group < 0)
        rep.error(403, QStringLiteral("no access to group %1").arg(groupNumber));
    return group;
}

// The known item of the space of that kind, or nullopt with the reply filled.
std::optional<DevNode> itemOf(DevModel& model, qint64 group, const QString& number, bool folder, DevReply& rep)
{
    qint64 id = 0;
    std::optional<DevNode> n;
    if (parseNumber(number, &id))
        n = model.node(group, id);
    if (!n || n->disk != QLatin1String("cloud")) {
        rep.error(4041, QStringLiteral("item %1 not found").arg(number));
        return std::nullopt;
    }
    if (n->folder != folder) {
        rep.error(400, QStringLiteral("item %1 is not a %2").arg(number, folder ? "folder" : "file"));
        return std::nullopt;
    }
    return n;
}

void answerRename(DevHttp& http, DevModel& model, const DevRequest& req, DevReply& rep, bool folder)
{
    QString user;
    if (!http.requireUser(req, rep, &user))
        return;
    QList<QPair<QString, char>> keys{ { "name", 's' }, { "number", 's' }, { "group_number", 's' } };
    if (folder)
        keys.append({ "type", 's' });
    QJsonObject b;
    if (!DevHttp::requireJson(req, rep, keys, &b))
        return;
    if (folder && b.value("type").toString() != QLatin1String("folder"))
        return rep.error(400, QStringLiteral("type must be \"folder\""));
    const qint64 group = spaceOf(model, user, b.value("group_number").toString(), rep);
    if (group < 0)
        return;
    const std::optional<DevNode> n = itemOf(model, group, b.value("number").toString(), folder, rep);
    if (!n)
        return;
    const QString asked = b.value("name").toString();
    if (!DevModel::isSafeName(asked))
        return rep.error(4001, QStringLiteral("name not allowed"));
    const std::optional<DevSpace> s = model.space(group);
    const QString name = freeName(*s, n->parent, asked, folder, n->number);
    if (!placeItem(model, group, *n, n->parent, name, user))
        return rep.error(500, QStringLiteral("rename failed"));
    QJsonObject e;
    e.insert("number", QString::number(n->number));
    if (folder) {
        e.insert("new_name", name);
    } else {
        QString base, ext;
        splitFileName(name, &base, &ext);
        e.insert("new_name", base);
        e.insert("new_file_ext", ext);
    }
    rep.ok(e);
}

} // namespace

void registerCtoSOpRoutes(DevHttp& http, DevModel& model)
{
    http.route("POST", "/api/v2/rename", "rename", [&http, &model](const DevRequest& req, DevReply& rep) {
        answerRename(http, model, req, rep, true);
    });
    http.route("POST", "/api/v2/rename_ext", "rename_ext", [&http, &model](const DevRequest& req, DevReply& rep) {
        answerRename(http, model, req, rep, false);
    });

    http.route("POST", "/api/v2/operationFileOrFolder", "operationFileOrFolder",
               [&http, &model](const DevRequest& req, DevReply& rep) {
        QString user;
        if (!http.requireUser(req, rep, &user))
            return;
        QJsonObject b;
        if (!DevHttp::requireJson(req, rep,
                                  { { "group_number", 's' }, { "action", 's' }, { "number", 's' },
                                    { "disk_type", 's' }, { "files_list", 'a' } },
                                  &b))
            return;
        const QString action = b.value("action").toString();
        const bool moveRenameFile = action == QLatin1String("move_rename_file");
        const bool moveRenameFolder = action == QLatin1String("move_rename_folder");
        const bool moveRename = moveRenameFile || moveRenameFolder;
        if (!moveRename && action != QLatin1String("move") && action != QLatin1String("delete"))
            return rep.error(400, QStringLiteral("unknown action %1").arg(action));
        if (b.value("disk_type").toString() != QLatin1String("cloud"))
            return rep.error(400, QStringLiteral("disk_type must be \"cloud\""));
        const QString newKey = moveRenameFile ? QStringLiteral("new_file_name") : QStringLiteral("new_folder_name");
        if (moveRename && !b.value(newKey).isString())
            return rep.error(400, QStringLiteral("%1 missing").arg(newKey));
        const qint64 group = spaceOf(model, user, b.value("group_number").toString(), rep);
        if (group < 0)
            return;
        const QJsonArray list = b.value("files_list").toArray();
        if (list.isEmpty() || (moveRename && list.size() != 1))
            return rep.error(400, QStringLiteral("files_list must name %1").arg(moveRename ? "one item" : "items"));

        // The target folder of a move.
        qint64 target = 0;
        const QString t = b.value("number").toString();
        if (action == QLatin1String("delete")) {
            if (!t.isEmpty())
                return rep.error(400, QStringLiteral("a delete names no target"));
        } else {
            if (!parseNumber(t, &target))
                return rep.error(400, QStringLiteral("target number must be digits"));
            const std::optional<DevNode> tn = target != 0 ? model.node(group, target) : std::nullopt;
            if (target != 0 && (!tn || !tn->folder || tn->disk != QLatin1String("cloud")))
                return rep.error(4042, QStringLiteral("target folder %1 not found").arg(t));
        }

        // Every item first, so that a bad one changes nothing.
        QList<DevNode> items;
        for (const QJsonValue& v : list) {
            const QJsonObject o = v.toObject();
            if (!o.value("number").isString() || !o.value("type").isString())
                return rep.error(400, QStringLiteral("files_list elements need number and type strings"));
            const QString type = o.value("type").toString();
            if (type != QLatin1String("file") && type != QLatin1String("folder"))
                return rep.error(400, QStringLiteral("type must be \"file\" or \"folder\""));
            const bool folder = type == QLatin1String("folder");
            if ((moveRenameFile && folder) || (moveRenameFolder && !folder))
                return rep.error(400, QStringLiteral("%1 does not take a %2").arg(action, type));
            const std::optional<DevNode> n = itemOf(model, group, o.value("number").toString(), folder, rep);
            if (!n)
                return;
            items.append(*n);
        }

        QJsonArray files, folders;
        for (const DevNode& n : items) {
            if (action == QLatin1String("delete")) {
                if (!model.remove(group, n.number, user))
                    return rep.error(500, QStringLiteral("delete failed"));
                (n.folder ? folders : files).append(itemAnswer(n));
                continue;
            }
            // A folder never goes into itself or below itself.
            for (qint64 p = target; p != 0;) {
                if (p == n.number)
                    return rep.error(4003, QStringLiteral("folder %1 cannot go into itself").arg(n.number));
                const std::optional<DevNode> up = model.node(group, p);
                p = up ? up->parent : 0;
            }
            const QString asked = moveRename ? b.value(newKey).toString() : n.name;
            if (!DevModel::isSafeName(asked))
                return rep.error(4001, QStringLiteral("name not allowed"));
            const std::optional<DevSpace> s = model.space(group);
            const QString name = freeName(*s, target, asked, n.folder, n.number);
            if (!placeItem(model, group, n, target, name, user))
                return rep.error(500, QStringLiteral("move failed"));
            (n.folder ? folders : files).append(itemAnswer(*model.node(group, n.number)));
        }
        if (moveRename)
            return rep.ok((moveRenameFolder ? folders : files).at(0).toObject());
        QJsonObject e;
        e.insert("file_names", files);
        e.insert("folder_names", folders);
        rep.ok(e);
    });
}
