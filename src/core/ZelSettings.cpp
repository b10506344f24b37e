#include "core/ZelSettings.h"

#include "core/ZelConfig.h"

namespace ZelKeys {
const TextSettingKey ApiBaseUrl{ "api_baseurl", &Api_BaseUrl };
const TextSettingKey ApiHost{ "api_host", &Api_Host };
const TextSettingKey ClientId{ "client_id", &Client_Id };
const TextSettingKey ClientSecret{ "client_secret", &Client_Secret };
const TextSettingKey TlsCaFile{ "tls_ca_file", &Tls_CaFile };
} // namespace ZelKeys

int ZelSettings::value(const SettingKey<int>& key) const
{
    const auto it = m_values.constFind(QString::fromLatin1(key.key));
    if (it != m_values.constEnd())
        return it->toInt();
    return ZelConfig::intValue(QString::fromLatin1(key.key), key.defaultValue);
}

qint64 ZelSettings::value(const SettingKey<qint64>& key) const
{
    const auto it = m_values.constFind(QString::fromLatin1(key.key));
    if (it != m_values.constEnd())
        return it->toLongLong();
    return ZelConfig::int64Value(QString::fromLatin1(key.key), key.defaultValue);
}

bool ZelSettings::value(const SettingKey<bool>& key) const
{
    const auto it = m_values.constFind(QString::fromLatin1(key.key));
    if (it != m_values.constEnd())
        return it->toBool();
    return ZelConfig::boolValue(QString::fromLatin1(key.key), key.defaultValue);
}

qint64 ZelSettings::partSize() const
{
    const qint64 size = value(ZelKeys::TransferSliceSize);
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
    return ZelConfig::value(QString::fromLatin1(key.key), QString::fromUtf8(key.defaultValue));
}
