#pragma once
// The service side of the token cipher: AES-128-CBC with PKCS#7 padding,
// carried as standard Base64 text, keyed by the shared settings Aes_Key and
// Aes_Iv. Written against OpenSSL independently of the client's cipher, so
// that a fault on either side shows up as a mismatch in the tests.

#include <QByteArray>
#include <QString>

class DevCipher
{
public:
    // Encrypt bytes to Base64 text.
    static QString encryptToText(const QByteArray& plain);
    static QString encryptToText(const QString& plain) { return encryptToText(plain.toUtf8()); }
    // Decrypt Base64 text; ok=false when the text is not valid Base64 of a
    // whole number of blocks or the padding is wrong.
    static QByteArray decryptFromText(const QString& text, bool* ok = nullptr);
};
