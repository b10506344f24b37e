#pragma once
// Keeps keys and tokens out of every log: what is logged of a service reply,
// a request or an address goes through here first.

#include <QString>
#include <QUrl>

class SecretMask
{
public:
    // What stands in the log for a hidden value.
    static const QString Hidden;

    // Whether a field of that name carries a key, token, password, secret,
    // signature or encrypted record ("temp_token", "X-auth-token", "key", ...).
    static bool isSecretName(const QString& name);

    // A reply or request body fit for the log: JSON with the values of such
    // fields replaced by Hidden (at any depth); other text with the same done
    // to "name": "value" and name=value pairs.
    static QString maskBody(const QString& body);

    // An address fit for the log: scheme, host, port and path only (no user
    // information, query or fragment).
    static QString urlForLog(const QUrl& url);
};
