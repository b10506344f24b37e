/*
 * Registers the control endpoints under /__dev with which a test harness steers the development
 * service while it runs. Handlers work on two shared objects: faults, counters and the push
 * channel are reached through DevHttp, while users, sign-ins, files and version info live in
 * DevModel. A handler reads its JSON body, falls back to defaults for missing fields, changes one
 * of these objects and answers through DevReply. Failures return early with an error status, so
 * the closing ok is reached only when the checks before it have passed. The state route only
 * reads, and gives back a picture of both objects.
 */
#include "AdminRoutes.h"

#include "DevHttp.h"
#include "DevModel.h"
#include "DevPush.h"

#include <QJsonArray>
#include <QJsonObject>

// The handlers keep references to http and model, not copies, so both objects must outlive every
// request that can still reach these routes.
void registerAdminRoutes(DevHttp& http, DevModel& model)
{
    // {"type": "status"|"raw"|"stall"|"cut"|"ignore_range", "target": path or kind,
    //  "times": n, "status": code, "message": text, "body": text, "ms": n, "bytes": n}
    http.route("POST", "/__dev/fault", "__dev/fault", [&http](const DevRequest& req, DevReply& rep) {
        QJsonObject b;
        if (!DevHttp::requireJson(req, rep, {{"type", 's'}, {"target", 's'}}, &b))
            return;
        const QString type = b.value("type").toString();
        const QString target = b.value("target").toString();
        // toInt falls back to its default for a missing field and also for one that isn't a whole
        // number: "times": 2.5 counts as 1.
        const int times = b.value("times").toInt(1);
        DevFaults& f = http.faults();
        // Each kind reads only its own fields, with its own defaults: a forced status is 500 with
        // the message "forced", a raw answer goes out with 200. A missing "bytes" cuts at 0. An
        // unknown type leaves through the last branch before any fault is set.
        if (type == QLatin1String("status"))
            f.forceStatus(target, b.value("status").toInt(500), times,
                          b.value("message").toString(QStringLiteral("forced")));
        else if (type == QLatin1String("raw"))
            f.forceRaw(target, b.value("body").toString().toUtf8(), b.value("status").toInt(200), times);
        else if (type == QLatin1String("stall"))
            f.stall(target, b.value("ms").toInt(-1), times);
        else if (type == QLatin1String("cut"))
            f.cutBody(target, qint64(b.value("bytes").toDouble()), times);
        else if (type == QLatin1String("ignore_range"))
            f.ignoreRange(target, times);
        else
            return rep.error(400, QStringLiteral("unknown fault type %1").arg(type));
        rep.ok();
    });

    http.route("POST", "/__dev/clear_faults", "__dev/clear_faults", [&http](const DevRequest&, DevReply& rep) {
        http.faults().clear();
        rep.ok();
    });

    http.route("POST", "/__dev/release_stalls", "__dev/release_stalls", [&http](const DevRequest&, DevReply& rep) {
        http.faults().releaseStalls();
        rep.ok();
    });

    // {"user_number": optional; all users without it}
    http.route("POST", "/__dev/expire_token", "__dev/expire_token", [&model](const DevRequest& req, DevReply& rep) {
        bool ok = false;
        // An empty body is allowed and becomes an empty object, so the model then receives an
        // empty user number, the form that stands for all users.
        const QJsonObject b = req.body.isEmpty() ? QJsonObject() : req.jsonBody(&ok);
        model.expireAccessToken(b.value("user_number").toString());
        rep.ok();
    });

    // Approve the newest pending browser sign-in: {"user_number": optional}
    http.route("POST", "/__dev/approve", "__dev/approve", [&http, &model](const DevRequest& req, DevReply& rep) {
        bool ok = false;
        const QJsonObject b = req.body.isEmpty() ? QJsonObject() : req.jsonBody(&ok);
        // The list must be checked for being empty before last() is taken, since last() on an
        // empty QList is undefined. The newest sign-in is the last entry.
        const QList<DevLogin> pending = model.pendingLogins();
        if (pending.isEmpty())
            return rep.error(404, QStringLiteral("no pending sign-in"));
        const std::optional<DevLogin> li = model.approveLogin(pending.last().loginKey, b.value("user_number").toString());
        if (!li)
            return rep.error(404, QStringLiteral("no such user"));
        // The sign-in is approved in the model before the waiting client is told. Without a push
        // channel the approval still stands and the answer is still ok.
        if (http.push())
            http.push()->sendLoginSuccess(li->fd);
        rep.ok();
    });

    // {"op": "write"|"mkdir"|"append"|"rename"|"move"|"delete", "user_number": optional
    //  (default: the sign-in user's personal space) or "group": n, "disk": "cloud",
    //  "path": "A/b", "text": "...", "size": n, "fill": "x", "new_name": "...", "to": "A/c"}
    // The edit is that user's: with "group", a user who is no member of the
    // group is refused (403), as the client routes refuse them.
    http.route("POST", "/__dev/edit", "__dev/edit", [&model](const DevRequest& req, DevReply& rep) {
        QJsonObject b;
        if (!DevHttp::requireJson(req, rep, {{"op", 's'}, {"path", 's'}}, &b))
            return;
        const QString user = b.value("user_number").toString(model.signInUser());
        // The presence of "group" decides, not its value: a "group" that isn't a number gives 0,
        // not the personal space. JSON numbers are doubles, which hold whole numbers exactly up to
        // 2^53.
        const qint64 group = b.contains("group") ? qint64(b.value("group").toDouble()) : model.personalGroupOf(user);
        const QString disk = b.value("disk").toString(QStringLiteral("cloud"));
        const QString path = b.value("path").toString();
        const QString op = b.value("op").toString();
        // Checked before access, so that an unknown user gets 404 and only a known one can get
        // 403.
        if (!model.user(user))
            return rep.error(404, QStringLiteral("no user %1").arg(user));
        if (!model.mayAccess(user, group))
            return rep.error(403, QStringLiteral("no access to group %1").arg(group));
        bool done = false;
        if (op == QLatin1String("write")) {
            // "fill" wins over "text" when both are sent. Only its first character counts, and the
            // appended zero byte keeps at(0) valid for an empty string: "fill": "xy" with "size":
            // 5 passes 5 and 'x', while "fill": "" passes a zero byte.
            const DevContent c = b.contains("fill")
                ? DevContent::filled(qint64(b.value("size").toDouble()), b.value("fill").toString().toLatin1().append('\0').at(0))
                : DevContent::fromBytes(b.value("text").toString().toUtf8());
            // writeFile and makeFolder report failure with a negative number, whereas the other
            // operations return their success directly.
            done = model.writeFile(group, path, c, disk, user) >= 0;
        } else if (op == QLatin1String("mkdir")) {
            done = model.makeFolder(group, path, disk, user) >= 0;
        } else if (op == QLatin1String("append")) {
            done = model.appendFile(group, path, b.value("text").toString().toUtf8(), disk, user);
        } else if (op == QLatin1String("rename")) {
            done = model.rename(group, model.numberOf(group, path, disk), b.value("new_name").toString(), user);
        } else if (op == QLatin1String("move")) {
            const QString to = b.value("to").toString();
            // A missing or empty "to" means destination 0. Otherwise the path is looked up on the
            // same disk, and a negative result stops the move before the model is called.
            const qint64 dest = to.isEmpty() ? 0 : model.numberOf(group, to, disk);
            done = dest >= 0 && model.move(group, model.numberOf(group, path, disk), dest, user);
        } else if (op == QLatin1String("delete")) {
            done = model.remove(group, model.numberOf(group, path, disk), user);
        } else {
            return rep.error(400, QStringLiteral("unknown op %1").arg(op));
        }
        // An operation the model turned down ends here with 409; an unknown op has already left
        // with 400.
        if (!done)
            return rep.error(409, QStringLiteral("%1 %2 failed").arg(op, path));
        rep.ok();
    });

    // The next `count` listings answer "not ready" `answers` times:
    // {"answers": n, "code": 203|4017, "count": n}
    http.route("POST", "/__dev/listing_not_ready", "__dev/listing_not_ready", [&model](const DevRequest& req, DevReply& rep) {
        QJsonObject b;
        if (!DevHttp::requireJson(req, rep, {{"answers", 'n'}}, &b))
            return;
        model.setListingNotReady(b.value("answers").toInt(), b.value("code").toInt(203), b.value("count").toInt(1));
        rep.ok();
    });

    // What the version check answers: {"current_version", "is_upgrade", "message",
    // "unsupported_versions": [...], "test": false (true: the test service's answer)}
    http.route("POST", "/__dev/client_info", "__dev/client_info", [&model](const DevRequest& req, DevReply& rep) {
        QJsonObject b;
        if (!DevHttp::requireJson(req, rep, {}, &b))
            return;
        const bool test = b.value("test").toBool();
        // Starting from the current info lets a request change single fields: {"is_upgrade": true}
        // leaves the version, message and list as they were.
        DevClientInfo info = model.clientInfo(test);
        info.currentVersion = b.value("current_version").toString(info.currentVersion);
        info.isUpgrade = b.value("is_upgrade").toBool(info.isUpgrade);
        info.message = b.value("message").toString(info.message);
        // A list that is sent replaces the old one completely, so an empty array clears it, while
        // leaving the field out keeps it.
        if (b.contains("unsupported_versions")) {
            info.unsupportedVersions.clear();
            for (const QJsonValue& v : b.value("unsupported_versions").toArray())
                info.unsupportedVersions.append(v.toString());
        }
        model.setClientInfo(info, test);
        rep.ok();
    });

    // Drop a push connection from the server side: {"fd": n} (default: the newest).
    http.route("POST", "/__dev/push/close", "__dev/push/close", [&http](const DevRequest& req, DevReply& rep) {
        bool ok = false;
        const QJsonObject b = req.body.isEmpty() ? QJsonObject() : req.jsonBody(&ok);
        if (!http.push())
            return rep.error(404, QStringLiteral("no push channel"));
        const int fd = b.value("fd").toInt(http.push()->lastFd());
        // Covers both a number from the request and the default one, so closeConnection is called
        // only for a connected fd.
        if (!http.push()->isConnected(fd))
            return rep.error(404, QStringLiteral("fd %1 is not connected").arg(fd));
        http.push()->closeConnection(fd);
        rep.ok();
    });

    // State: users (no tokens), spaces with their trees, counters.
    http.route("GET", "/__dev/state", "__dev/state", [&http, &model](const DevRequest&, DevReply& rep) {
        QJsonArray users;
        for (const DevUser& u : model.users()) {
            QJsonObject o;
            o.insert("user_number", u.userNumber);
            o.insert("name", u.name);
            o.insert("user_group_number", double(u.userGroupNumber));
            users.append(o);
        }
        QJsonObject spaces;
        QList<qint64> groups;
        // Personal groups come first, then the shared ones not yet listed. Users with personal
        // groups 1 and 2 who both belong to 5 give 1, 2, 5, so a shared space is written out once.
        for (const DevUser& u : model.users())
            groups.append(u.userGroupNumber);
        for (const DevUser& u : model.users())
            for (qint64 g : u.groups)
                if (!groups.contains(g))
                    groups.append(g);
        for (qint64 g : groups) {
            QJsonObject disks;
            for (const QString& disk : {QStringLiteral("cloud"), QStringLiteral("backup")}) {
                QJsonObject items;
                // The local map keeps both iterators on the same container for the whole loop.
                const QMap<QString, DevNode> t = model.tree(g, disk);
                for (auto it = t.constBegin(); it != t.constEnd(); ++it) {
                    QJsonObject n;
                    n.insert("number", double(it->number));
                    // Folders carry only their number; a reader can tell them from files by the
                    // missing size, version and hash.
                    if (!it->folder) {
                        n.insert("size", double(it->content.size()));
                        n.insert("version", it->version);
                        n.insert("hash", it->content.digest());
                    }
                    items.insert(it.key(), n);
                }
                disks.insert(disk, items);
            }
            // Sits beside the disk names in the same object, so code that walks the keys of a
            // space must not take it for a disk.
            disks.insert("operation_version", double(model.lastSerial(g)));
            spaces.insert(QString::number(g), disks);
        }
        QJsonObject counts;
        const QMap<QString, int> c = http.faults().counts();
        for (auto it = c.constBegin(); it != c.constEnd(); ++it)
            counts.insert(it.key(), it.value());
        QJsonObject e;
        e.insert("users", users);
        e.insert("spaces", spaces);
        e.insert("counts", counts);
        rep.ok(e);
    });
}
