#pragma once
// One source for the deployment settings, keys, data folders and timings.
//
// Each value has a compiled-in default. An ini file overrides it
// ($ZELSYNC_CONFIG, else $XDG_CONFIG_HOME/ZelSync/zelsync.ini, key as below
// under [ZelSync]) and an environment variable ZELSYNC_<KEY in upper case>
// overrides both (e.g. ZELSYNC_API_BASEURL, ZELSYNC_SYNC_CYCLE_MS).
// Tests may also call ZelConfig::setOverride() before the value is first used.

#include <QHash>
#include <QString>
#include <QVariant>

class ZelConfig
{
public:
    // Generic lookup: override > environment > ini > default.
    static QString value(const QString& key, const QString& defaultValue);
    static int intValue(const QString& key, int defaultValue);
    static qint64 int64Value(const QString& key, qint64 defaultValue);
    static bool boolValue(const QString& key, bool defaultValue);
    // How the typed lookups above read a text (null or unreadable: the default).
    static int toInt(const QString& text, int defaultValue);
    static qint64 toInt64(const QString& text, qint64 defaultValue);
    static bool toBool(const QString& text, bool defaultValue);

    // Every key set by an override, the environment or the ini at this
    // moment, each with the value the lookups above would give it now.
    static QHash<QString, QString> resolvedValues();

    // For tests: set or clear (null QString) an override, and re-read the ini.
    static void setOverride(const QString& key, const QString& value);
    static void clearOverrides();
    static void reload();

    // Path of the ini file in use (it need not exist).
    static QString iniPath();
};

// ---- deployment settings (key in parentheses) --------------------------
QString Api_BaseUrl();    // (api_baseurl) scheme + host, no trailing "/"
QString Api_Host();       // (api_host)    host name the network probe pings
QString Client_Id();      // (client_id)
QString Client_Secret();  // (client_secret) shared with the service
QString Db_Password();    // (db_password)
QByteArray Aes_Key();     // (aes_key) 16 bytes
QByteArray Aes_Iv();      // (aes_iv)  16 bytes
QString Cloud_Root();      // (cloud_root) location proposed for the cloud folder: a folder in
                          // the user's home ($HOME/ZelCloud), never the program's folder
QString Updater_LaunchWord(); // (updater_launch_word) six lower-case letters; the client
                              // starts ZelUpdate with it, ZelUpdate runs only when given it
QString Web_Site();       // (web_site) the product web site, no trailing "/"
QString Tls_CaFile();     // (tls_ca_file) PEM file of extra certificate authorities trusted
                          // besides the system's store; empty: the system's store only

// ---- literals ------------------------------------------------------------
extern const char* const Client_Version;  // "1.0.1"
extern const char* const Msg_CannotUse;   // "不能正常使用"

// Fixed local address of the dev service; the default API base points at it.
constexpr int ZelDevServicePort = 18630;
