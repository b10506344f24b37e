/*
 * Hides values in text bound for a log, picking them by field name through isSecretName. maskBody
 * rebuilds parsed JSON through maskObject and maskValue, and falls back to two patterns when the
 * text doesn't parse. urlForLog drops parts of an address instead of masking them.
 */
#include "core/SecretMask.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

const QString SecretMask::Hidden = QStringLiteral("***");

namespace {

// Declared ahead because maskObject and maskValue call each other to reach nested fields.
QJsonValue maskValue(const QJsonValue& value);

QJsonObject maskObject(const QJsonObject& object)
{
    QJsonObject out;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (SecretMask::isSecretName(it.key()) && !it.value().isObject() && !it.value().isArray()
            && !it.value().isNull())
            out.insert(it.key(), SecretMask::Hidden);
        else
            out.insert(it.key(), maskValue(it.value()));
    }
    return out;
}

QJsonValue maskValue(const QJsonValue& value)
{
    if (value.isObject())
        return maskObject(value.toObject());
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue& v : value.toArray())
            out.append(maskValue(v));
        return out;
    }
    return value;
}

// Replaces group 2 of every match whose group 1 names a secret.
QString maskMatches(const QString& text, const QRegularExpression& re)
{
    QString out;
    int last = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (!SecretMask::isSecretName(m.captured(1)))
            continue;
        // Copies everything since the last hidden value, so names, separators and matches skipped
        // above stay as they were.
        out += text.midRef(last, m.capturedStart(2) - last);
        out += SecretMask::Hidden;
        last = m.capturedEnd(2);
    }
    out += text.midRef(last);
    return out;
}

} // namespace

bool SecretMask::isSecretName(const QString& name)
{
    const QString n = name.trimmed().toLower();
    // These count anywhere in the name, so "X-Auth-Token" is caught by "token". The short words
    // below must be the whole name or, for "key", a suffix: as substrings they would also hit
    // "monkey" or "design".
    static const char* const parts[] = {"token", "secret", "password", "passwd", "pwd", "encrypt", "cookie",
                                        "authorization", "credential"};
    for (const char* p : parts)
        if (n.contains(QLatin1String(p)))
            return true;
    // "key", "login_key", "aes_key" name keys; "sign" a signature.
    return n == QLatin1String("key") || n.endsWith(QLatin1String("_key")) || n.endsWith(QLatin1String("-key"))
           || n == QLatin1String("sign") || n == QLatin1String("signature");
}

QString SecretMask::maskBody(const QString& body)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8(), &error);
    if (error.error == QJsonParseError::NoError && !doc.isNull()) {
        if (doc.isObject())
            return QString::fromUtf8(QJsonDocument(maskObject(doc.object())).toJson(QJsonDocument::Compact));
        return QString::fromUtf8(
            QJsonDocument(maskValue(doc.array()).toArray()).toJson(QJsonDocument::Compact));
    }
    // Not JSON (cut off, or another form): the same by pattern.
    static const QRegularExpression quoted(
        QStringLiteral(R"re("((?:[^"\\]|\\.)*)"\s*:\s*("(?:[^"\\]|\\.)*"?|[^,{}\[\]\s"]+))re"));
    // A value ends at "&", white space, a comma, a semicolon or a quote: "login_key=abc&page=2"
    // becomes "login_key=***&page=2".
    static const QRegularExpression pairs(QStringLiteral(R"re(([A-Za-z0-9_.\-]+)\s*[=:]\s*([^&\s,;"]+))re"));
    // The quoted pattern takes the quotes into the value and accepts a missing closing one, so a
    // cut-off {"token":"ab becomes {"token":***.
    return maskMatches(maskMatches(body, quoted), pairs);
}

QString SecretMask::urlForLog(const QUrl& url)
{
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}
