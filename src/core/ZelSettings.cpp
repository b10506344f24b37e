/*
 * Resolves typed settings in layers: a value set on the object wins, then configured text parsed
 * to the key's type, then the key's default. Deployment keys skip the text step and call their
 * function. A live object asks ZelConfig on each such read, while snapshot() freezes the
 * configured texts in m_fixed and the deployment values in m_values.
 */
#include "core/ZelSettings.h"

#include "core/ZelConfig.h"

namespace ZelKeys {
// Stores the function's address without calling it, so these definitions read no configuration
// during static initialization.
const TextSettingKey ApiBaseUrl{ "api_baseurl", &Api_BaseUrl };
const TextSettingKey ApiHost{ "api_host", &Api_Host };
const TextSettingKey ClientId{ "client_id", &Client_Id };
const TextSettingKey ClientSecret{ "client_secret", &Client_Secret };
const TextSettingKey TlsCaFile{ "tls_ca_file", &Tls_CaFile };
} // namespace ZelKeys

namespace {
// The keys whose default comes from a deployment function: a snapshot takes
// their value when it is made, as it does every other key's.
const TextSettingKey* const kTextKeys[] = { &ZelKeys::ApiBaseUrl, &ZelKeys::ApiHost, &ZelKeys::ClientId,
                                            &ZelKeys::ClientSecret, &ZelKeys::TlsCaFile };
} // namespace

ZelSettings ZelSettings::snapshot()
{
    ZelSettings settings;
    settings.m_fixed = std::make_shared<const QHash<QString, QString>>(ZelConfig::resolvedValues());
    for (const TextSettingKey* key : kTextKeys)
        settings.set(*key, key->defaultValue());
    return settings;
}

QString ZelSettings::configured(const char* key) const
{
    const QString name = QString::fromLatin1(key);
    // A key absent from the snapshot gives a null QString, which the callers turn into the
    // default: sync_cycle_ms then reads as 45000.
    if (m_fixed)
        return m_fixed->value(name);
    return ZelConfig::value(name, QString());
}

int ZelSettings::value(const SettingKey<int>& key) const
{
    // Presence decides, not the value, so a 0 set on the object still wins.
    const auto it = m_values.constFind(QString::fromLatin1(key.key));
    if (it != m_values.constEnd())
        return it->toInt();
    return ZelConfig::toInt(configured(key.key), key.defaultValue);
}

qint64 ZelSettings::value(const SettingKey<qint64>& key) const
{
    const auto it = m_values.constFind(QString::fromLatin1(key.key));
    if (it != m_values.constEnd())
        return it->toLongLong();
    return ZelConfig::toInt64(configured(key.key), key.defaultValue);
}

bool ZelSettings::value(const SettingKey<bool>& key) const
{
    const auto it = m_values.constFind(QString::fromLatin1(key.key));
    if (it != m_values.constEnd())
        return it->toBool();
    return ZelConfig::toBool(configured(key.key), key.defaultValue);
}

qint64 ZelSettings::partSize() const
{
    const qint64 size = value(ZelKeys::TransferSliceSize);
    // A configured 0 or -1 gives 67108864, so callers get a positive length.
    return size > 0 ? size : ZelKeys::TransferSliceSize.defaultValue;
}

QString ZelSettings::value(const TextSettingKey& key) const
{
    const auto it = m_values.constFind(QString::fromLatin1(key.key));
    if (it != m_values.constEnd())
        return it->toString();
    return key.defaultValue();
}

QString ZelSettings::value(const SettingKey<const char*>& key) const
{
    const auto it = m_values.constFind(QString::fromLatin1(key.key));
    if (it != m_values.constEnd())
        return it->toString();
    const QString text = configured(key.key);
    // Null means that no source sets the key; an empty but non-null text is returned as it is.
    return text.isNull() ? QString::fromUtf8(key.defaultValue) : text;
}
