/*
 * Fills a DevModel from a seed text. load() decides which form the seed has and hands it to
 * loadJson() or applyTree(); loadJson() comes back to applyTree() for disks written as tree
 * literals. Every path ends in the model's writeFile() or makeFolder(), where a negative result
 * means failure. Loading stops at the first error, and what was added before it stays in the
 * model.
 */
#include "DevSeed.h"

#include "DevModel.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {

// Reads a whole number with an optional unit in either case, in steps of 1024: "4" gives 4, "3G"
// gives 3221225472. "1.5M" and an empty text are refused, and *size is then left alone.
bool parseSize(const QString& text, qint64* size)
{
    static const QRegularExpression re(QStringLiteral("^(\\d+)([KMG]?)$"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = re.match(text.trimmed());
    if (!m.hasMatch())
        return false;
    qint64 n = m.captured(1).toLongLong();
    const QString unit = m.captured(2).toUpper();
    if (unit == QLatin1String("K")) n *= 1024;
    else if (unit == QLatin1String("M")) n *= 1024 * 1024;
    else if (unit == QLatin1String("G")) n *= 1024LL * 1024 * 1024;
    *size = n;
    return true;
}

// Always returns false, so callers can set the message and leave in one statement, or use it as
// the right side of ||.
bool fail(QString* error, const QString& msg)
{
    if (error)
        *error = msg;
    return false;
}

// One file described in JSON: {"path", "text"} | {"path", "base64"} |
// {"path", "size", "fill"} | {"path", "size"} | {"path", "folder": true}.
bool applyJsonItem(DevModel& model, qint64 group, const QString& disk, const QJsonObject& o, QString* error)
{
    const QString path = o.value("path").toString();
    if (path.isEmpty())
        return fail(error, QStringLiteral("seed item without path"));
    // The folder test comes first, so a path ending in "/" makes a folder even if the item also
    // has content.
    if (o.value("folder").toBool() || path.endsWith(QLatin1Char('/')))
        return model.makeFolder(group, path, disk) >= 0 || fail(error, QStringLiteral("cannot make folder %1").arg(path));
    DevContent c;
    // If an item has several content keys, "text" wins over "base64", and that over "size".
    if (o.contains("text")) {
        c = DevContent::fromBytes(o.value("text").toString().toUtf8());
    } else if (o.contains("base64")) {
        c = DevContent::fromBytes(QByteArray::fromBase64(o.value("base64").toString().toLatin1()));
    } else {
        // JSON numbers are read as doubles. A missing size gives 0 and so an empty file.
        const qint64 size = qint64(o.value("size").toDouble());
        const QString fill = o.value("fill").toString();
        // Only the first character of "fill" counts here, unlike in a tree literal, which refuses
        // a longer one.
        c = fill.isEmpty() ? DevContent::fromBytes(DevSeed::patternContent(path, size))
                           : DevContent::filled(size, fill.at(0).toLatin1());
    }
    return model.writeFile(group, path, c, disk) >= 0 || fail(error, QStringLiteral("cannot write %1").arg(path));
}

bool applyDisk(DevModel& model, qint64 group, const QString& disk, const QJsonValue& v, QString* error)
{
    // A disk that is absent or null is no error; nothing is written to it.
    if (v.isUndefined() || v.isNull())
        return true;
    if (v.isString())
        return DevSeed::applyTree(model, group, v.toString(), disk, error);
    if (v.isArray()) {
        for (const QJsonValue& item : v.toArray()) {
            // An array may mix tree literals and item objects; they are applied in order.
            if (item.isString()) {
                if (!DevSeed::applyTree(model, group, item.toString(), disk, error))
                    return false;
            } else if (!applyJsonItem(model, group, disk, item.toObject(), error)) {
                return false;
            }
        }
        return true;
    }
    return fail(error, QStringLiteral("a disk must be a tree literal or an array"));
}

} // namespace

QByteArray DevSeed::patternContent(const QString& path, qint64 size)
{
    if (size <= 0)
        return QByteArray();
    // The content is the path and a newline, repeated and then cut to size, so it can be computed
    // again from path and size alone. For "A/a1" and 7 bytes, two copies of the 5-byte unit are
    // cut to "A/a1", a newline and "A/".
    const QByteArray unit = path.toUtf8() + '\n';
    QByteArray out;
    out.reserve(int(size));
    while (out.size() < size)
        out += unit;
    out.truncate(int(size));
    return out;
}

bool DevSeed::applyTree(DevModel& model, qint64 group, const QString& literal, const QString& disk, QString* error)
{
    for (QString entry : literal.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        entry = entry.trimmed();
        // Blank entries, as in "A/, ,B/", are skipped.
        if (entry.isEmpty())
            continue;
        const int eq = entry.indexOf(QLatin1Char('='));
        const int colon = entry.lastIndexOf(QLatin1Char(':'));
        // An "=" before the last ":" marks a text entry, so the text may hold colons:
        // "A/t.txt=a:b" writes "a:b". In "A/x:3*=" the "=" comes after the colon and is the fill
        // byte. The path must not be empty, hence eq > 0.
        if (eq > 0 && (colon < 0 || eq < colon)) {
            const QString path = entry.left(eq).trimmed();
            if (model.writeFile(group, path, DevContent::fromBytes(entry.mid(eq + 1).toUtf8()), disk) < 0)
                return fail(error, QStringLiteral("cannot write %1").arg(path));
            continue;
        }
        // Tested after the text form, so "A/t=x/" is a file with the text "x/", not a folder.
        if (entry.endsWith(QLatin1Char('/'))) {
            if (model.makeFolder(group, entry, disk) < 0)
                return fail(error, QStringLiteral("cannot make folder %1").arg(entry));
            continue;
        }
        // Neither text nor folder, so a size is required, with a path before the colon.
        if (colon <= 0)
            return fail(error, QStringLiteral("seed entry needs \":size\", \"=text\" or a trailing \"/\": %1").arg(entry));
        const QString path = entry.left(colon).trimmed();
        QString spec = entry.mid(colon + 1).trimmed();
        DevContent c;
        const int star = spec.indexOf(QLatin1Char('*'));
        qint64 size = 0;
        if (star >= 0) {
            const QString fill = spec.mid(star + 1);
            // Exactly one fill character must follow the star: "3G*x" passes, "3G*" and "3G*xy" do
            // not.
            if (fill.size() != 1 || !parseSize(spec.left(star), &size))
                return fail(error, QStringLiteral("bad size or fill byte in %1").arg(entry));
            c = DevContent::filled(size, fill.at(0).toLatin1());
        } else {
            if (!parseSize(spec, &size))
                return fail(error, QStringLiteral("bad size in %1").arg(entry));
            // Pattern content is built whole in memory, hence the limit: 67108864 bytes are
            // accepted, one more is refused. With a fill byte, only the size and that byte are
            // handed over.
            if (size > 64LL * 1024 * 1024)
                return fail(error, QStringLiteral("%1: sizes above 64M need a fill byte (\"size*x\")").arg(entry));
            c = DevContent::fromBytes(patternContent(path, size));
        }
        if (model.writeFile(group, path, c, disk) < 0)
            return fail(error, QStringLiteral("cannot write %1").arg(path));
    }
    return true;
}

void DevSeed::addDefaultUser(DevModel& model)
{
    DevUser u;
    u.userNumber = defaultUserNumber();
    u.userName = QStringLiteral("zhangsan");
    u.name = QStringLiteral("张三");
    u.email = QStringLiteral("zhangsan@zel.example");
    u.userGroupNumber = 1001;
    u.userType = 1;
    model.addUser(u);
}

bool DevSeed::loadJson(DevModel& model, const QJsonObject& root, QString* error)
{
    const QJsonArray users = root.value("users").toArray();
    // The default user is added only when the seed names no users; the loop below then has nothing
    // to do.
    if (users.isEmpty())
        addDefaultUser(model);
    for (const QJsonValue& uv : users) {
        const QJsonObject o = uv.toObject();
        DevUser u;
        u.userNumber = o.value("user_number").toString();
        if (u.userNumber.isEmpty())
            return fail(error, QStringLiteral("a user needs user_number"));
        u.userName = o.value("username").toString();
        u.name = o.value("name").toString();
        u.email = o.value("email").toString();
        u.userGroupNumber = qint64(o.value("user_group_number").toDouble());
        u.userType = o.value("user_type").toInt(1);
        u.accessToken = o.value("access_token").toString();
        u.refreshToken = o.value("refresh_token").toString();
        if (o.contains("avatar_base64"))
            u.avatar = QByteArray::fromBase64(o.value("avatar_base64").toString().toLatin1());
        // The user goes in before its disks are filled, because applyDisk() writes into that
        // user's group.
        model.addUser(u);
        if (o.contains("total_space"))
            model.setTotalSpace(u.userGroupNumber, qint64(o.value("total_space").toDouble()));
        // "cloud" is filled first; if it fails, "backup" is not tried.
        if (!applyDisk(model, u.userGroupNumber, QStringLiteral("cloud"), o.value("cloud"), error)
            || !applyDisk(model, u.userGroupNumber, QStringLiteral("backup"), o.value("backup"), error))
            return false;
    }
    for (const QJsonValue& gv : root.value("groups").toArray()) {
        const QJsonObject o = gv.toObject();
        const qint64 g = qint64(o.value("group_number").toDouble());
        // A missing or non-numeric group_number reads as 0 and is refused here too.
        if (g <= 0)
            return fail(error, QStringLiteral("a group needs a positive group_number"));
        QStringList members;
        for (const QJsonValue& m : o.value("members").toArray())
            members.append(m.toString());
        // Without "total_space" a group gets 10 GiB.
        model.addGroup(g, o.value("group_name").toString(), members,
                       qint64(o.value("total_space").toDouble(10.0 * 1024 * 1024 * 1024)));
        if (!applyDisk(model, g, QStringLiteral("cloud"), o.value("cloud"), error))
            return false;
    }
    // The optional settings are passed on only if the key is present, so leaving one out keeps the
    // model's own value.
    if (root.contains("sign_in_user"))
        model.setSignInUser(root.value("sign_in_user").toString());
    if (root.contains("access_token_ttl_ms"))
        model.setAccessTokenTtlMs(qint64(root.value("access_token_ttl_ms").toDouble()));
    const QJsonObject ci = root.value("client").toObject();
    if (!ci.isEmpty()) {
        DevClientInfo info;
        // Passing the current value as the fallback keeps the default of DevClientInfo when the
        // key is missing.
        info.currentVersion = ci.value("current_version").toString(info.currentVersion);
        info.isUpgrade = ci.value("is_upgrade").toBool(false);
        info.message = ci.value("message").toString(info.message);
        info.updatePackage = ci.value("update_package").toString();
        for (const QJsonValue& v : ci.value("unsupported_versions").toArray())
            info.unsupportedVersions.append(v.toString());
        for (const QJsonValue& v : ci.value("package").toArray()) {
            const QJsonObject f = v.toObject();
            DevPackageFile pf;
            pf.path = f.value("file_path").toString();
            pf.md5 = f.value("file_md5").toString();
            pf.downloadUrl = f.value("file_download").toString();
            pf.size = qint64(f.value("file_size").toDouble());
            info.package.append(pf);
        }
        // The same data is set for both values of the flag, so one "client" object covers both
        // cases.
        model.setClientInfo(info, false);
        model.setClientInfo(info, true);
    }
    return true;
}

bool DevSeed::load(DevModel& model, const QString& seed, QString* error)
{
    const QString s = seed.trimmed();
    if (s.isEmpty()) {
        addDefaultUser(model);
        return true;
    }
    QByteArray json;
    // The forms are tried in a fixed order: JSON text, existing file, tree literal. A literal that
    // is also the name of an existing file is therefore read as that file.
    if (s.startsWith(QLatin1Char('{'))) {
        json = s.toUtf8();
    } else if (QFileInfo(s).isFile()) {
        QFile f(s);
        if (!f.open(QIODevice::ReadOnly))
            return fail(error, QStringLiteral("cannot read seed file %1").arg(s));
        json = f.readAll();
    }
    if (!json.isEmpty()) {
        QJsonParseError pe;
        const QJsonDocument doc = QJsonDocument::fromJson(json, &pe);
        if (pe.error != QJsonParseError::NoError || !doc.isObject())
            return fail(error, QStringLiteral("seed is not a JSON object: %1").arg(pe.errorString()));
        return loadJson(model, doc.object(), error);
    }
    // The user must exist before the literal is applied, since its personal group is looked up by
    // user number.
    addDefaultUser(model);
    return applyTree(model, model.personalGroupOf(defaultUserNumber()), s, QStringLiteral("cloud"), error);
}
