/*
 * Resolves the client's settings by name from three sources: overrides set in the process, then
 * environment variables, then the ini file, and last the caller's default. The first source that
 * has the key wins, even with a blank value. Overrides and ini values sit in one shared state
 * behind a mutex, and the file is read at the first lookup that needs it. The free functions at
 * the end wrap single settings with their defaults and tidy some of the values.
 */
#include "ZelConfig.h"

#include <QDir>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStandardPaths>
#include <QtGlobal>

const char* const Client_Version = "1.0.1";
const char* const Msg_CannotUse = "不能正常使用";

namespace {

// The mutex guards the other three fields. Both maps are keyed in lower case, which makes lookups
// independent of case.
struct ConfigState {
    QMutex mutex;
    bool loaded = false;
    QHash<QString, QString> ini;
    QHash<QString, QString> overrides;
};

// A local static is built at first use, so settings can be read even while other static objects
// are being initialised.
ConfigState& state()
{
    static ConfigState s;
    return s;
}

// "api_host" becomes "ZELSYNC_API_HOST".
QString envName(const QString& key)
{
    return QStringLiteral("ZELSYNC_") + key.toUpper();
}

// A variable that is set reads as text even when blank: blank is a value,
// not the absence of one.
QString envText(const QByteArray& env)
{
    const QString text = QString::fromUtf8(env);
    return text.isNull() ? QStringLiteral("") : text;
}

// The caller must hold the mutex. The map is cleared first, so keys deleted from the file
// disappear on a reload. A missing file leaves it empty but still counts as loaded, so it isn't
// looked for again until reload().
void loadLocked(ConfigState& s)
{
    s.ini.clear();
    const QString path = ZelConfig::iniPath();
    if (QFile::exists(path)) {
        QSettings ini(path, QSettings::IniFormat);
        // Must come before the first read, or non-ASCII values would be decoded with another
        // codec.
        ini.setIniCodec("UTF-8");
        ini.beginGroup(QStringLiteral("ZelSync"));
        for (const QString& k : ini.childKeys())
            s.ini.insert(k.toLower(), ini.value(k).toString());
        ini.endGroup();
    }
    s.loaded = true;
}

} // namespace

QString ZelConfig::iniPath()
{
    // An explicit path wins; otherwise the file is sought under XDG_CONFIG_HOME, or ~/.config when
    // that is unset or empty.
    const QByteArray explicitPath = qgetenv("ZELSYNC_CONFIG");
    if (!explicitPath.isEmpty())
        return QString::fromLocal8Bit(explicitPath);
    QString base = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/ZelSync/zelsync.ini");
}

QString ZelConfig::value(const QString& key, const QString& defaultValue)
{
    const QString k = key.toLower();
    ConfigState& s = state();
    QMutexLocker lock(&s.mutex);
    auto o = s.overrides.constFind(k);
    if (o != s.overrides.constEnd())
        return *o;
    // The environment is read on each lookup, so a changed variable takes effect without reload().
    // isNull() tells an unset variable from a blank one.
    const QByteArray env = qgetenv(envName(k).toLatin1().constData());
    if (!env.isNull())
        return envText(env);
    if (!s.loaded)
        loadLocked(s);
    auto i = s.ini.constFind(k);
    if (i != s.ini.constEnd())
        return *i;
    return defaultValue;
}

// The null default turns into a failed parse, so a missing, blank or malformed setting, or one
// beyond the int range such as 3000000000, gives defaultValue.
int ZelConfig::intValue(const QString& key, int defaultValue)
{
    return toInt(value(key, QString()), defaultValue);
}

qint64 ZelConfig::int64Value(const QString& key, qint64 defaultValue)
{
    return toInt64(value(key, QString()), defaultValue);
}

bool ZelConfig::boolValue(const QString& key, bool defaultValue)
{
    return toBool(value(key, QString()), defaultValue);
}

int ZelConfig::toInt(const QString& text, int defaultValue)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    return ok ? v : defaultValue;
}

qint64 ZelConfig::toInt64(const QString& text, qint64 defaultValue)
{
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    return ok ? v : defaultValue;
}

// Ignores case and surrounding spaces: " Yes " is true, "OFF" is false, while "2" or blank text
// gives defaultValue.
bool ZelConfig::toBool(const QString& text, bool defaultValue)
{
    const QString v = text.trimmed().toLower();
    if (v == QLatin1String("1") || v == QLatin1String("true") || v == QLatin1String("yes") || v == QLatin1String("on"))
        return true;
    if (v == QLatin1String("0") || v == QLatin1String("false") || v == QLatin1String("no") || v == QLatin1String("off"))
        return false;
    return defaultValue;
}

// Returns a merged copy with the same precedence as value(). Defaults passed by callers are not in
// it, as they are known only at each lookup.
QHash<QString, QString> ZelConfig::resolvedValues()
{
    ConfigState& s = state();
    QMutexLocker lock(&s.mutex);
    if (!s.loaded)
        loadLocked(s);
    // Lowest first, so that each later source replaces what it also sets.
    QHash<QString, QString> out = s.ini;
    const QString prefix = QStringLiteral("ZELSYNC_");
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& name : env.keys()) {
        // Only a name value() would look up: the prefix and the key in upper case.
        if (!name.startsWith(prefix) || name != name.toUpper())
            continue;
        const QString key = name.mid(prefix.size()).toLower();
        if (!key.isEmpty())
            out.insert(key, envText(qgetenv(name.toLatin1().constData())));
    }
    // Overrides go in last because insert() replaces an existing entry.
    for (auto it = s.overrides.cbegin(); it != s.overrides.cend(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

// A null value removes the override and lets the lower sources show again; an empty but non-null
// one is stored and hides them.
void ZelConfig::setOverride(const QString& key, const QString& value)
{
    ConfigState& s = state();
    QMutexLocker lock(&s.mutex);
    if (value.isNull())
        s.overrides.remove(key.toLower());
    else
        s.overrides.insert(key.toLower(), value);
}

void ZelConfig::clearOverrides()
{
    ConfigState& s = state();
    QMutexLocker lock(&s.mutex);
    s.overrides.clear();
}

// Rereads the ini file at once; overrides stay in force.
void ZelConfig::reload()
{
    ConfigState& s = state();
    QMutexLocker lock(&s.mutex);
    loadLocked(s);
}

QString Api_BaseUrl()
{
    QString v = ZelConfig::value(QStringLiteral("api_baseurl"),
                                 QStringLiteral("http://127.0.0.1:%1").arg(ZelDevServicePort));
    // Removes all trailing slashes, so "host//" becomes "host" and a path starting with "/" can be
    // appended without doubling it.
    while (v.endsWith(QLatin1Char('/')))
        v.chop(1);
    return v;
}

QString Api_Host()
{
    return ZelConfig::value(QStringLiteral("api_host"), QStringLiteral("127.0.0.1"));
}

QString Client_Id()
{
    return ZelConfig::value(QStringLiteral("client_id"), QStringLiteral("7f3c5a90-1b2d-4e8f-a6c4-9d0e2b1f3a57"));
}

QString Client_Secret()
{
    // The deployment's secret; the dev service reads the same setting.
    return ZelConfig::value(QStringLiteral("client_secret"), QStringLiteral("Zk3L3nV7Yn3Vl1Zo6Qe8Fe9Ez5Ae3Rg6"));
}

QString Db_Password()
{
    return ZelConfig::value(QStringLiteral("db_password"), QStringLiteral("kq718206"));
}

QByteArray Aes_Key()
{
    // Latin-1 gives one byte per character, so a 16-character setting yields the 16 bytes aesCbc
    // requires; with another length each cipher pass returns empty.
    return ZelConfig::value(QStringLiteral("aes_key"), QStringLiteral("Qm3aSk5Oz8ObHt7O")).toLatin1();
}

QByteArray Aes_Iv()
{
    return ZelConfig::value(QStringLiteral("aes_iv"), QStringLiteral("G8jXvR2eL9zTw4mQ")).toLatin1();
}

QString Cloud_Root()
{
    QString dir = ZelConfig::value(QStringLiteral("cloud_root"), QString());
    // value() returns a blank setting as it stands, so the home folder default has to be applied
    // here as well.
    if (dir.trimmed().isEmpty())
        dir = QDir::homePath() + QStringLiteral("/ZelCloud");
    return QDir::cleanPath(dir);
}

QString Updater_LaunchWord()
{
    return ZelConfig::value(QStringLiteral("updater_launch_word"), QStringLiteral("kzmqwt"));
}

QString Web_Site()
{
    QString v = ZelConfig::value(QStringLiteral("web_site"), QStringLiteral("https://www.zelcloud.invalid"));
    while (v.endsWith(QLatin1Char('/')))
        v.chop(1);
    return v;
}

QString Tls_CaFile()
{
    // Unset and blank both come out as empty text.
    return ZelConfig::value(QStringLiteral("tls_ca_file"), QString()).trimmed();
}
