/*
 * Turns bytes into encrypted Base64 text and back through OpenSSL's EVP calls. Both directions fit
 * the same configured key and IV to 16 bytes and start a fresh context, so calls share no cipher
 * state. Any failing step ends the call with an empty result.
 */
#include "DevCipher.h"

#include "core/ZelConfig.h"

#include <openssl/evp.h>

#include <memory>

namespace {
// Lets CtxPtr free the context on every return path, the failing ones included.
struct CtxFree { void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); } };
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// OpenSSL reads 16 bytes from the bare pointer without knowing a length. A 20-byte value keeps its
// first 16 bytes, and a 10-byte one gets six zero bytes.
QByteArray fit16(const QByteArray& in)
{
    QByteArray k = in.left(16);
    k.append(QByteArray(16 - k.size(), '\0'));
    return k;
}
}

QString DevCipher::encryptToText(const QByteArray& plain)
{
    const QByteArray key = fit16(Aes_Key());
    const QByteArray iv = fit16(Aes_Iv());
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    // Padding adds 1 to 16 bytes, so 32 spare bytes are enough.
    QByteArray out(plain.size() + 32, '\0');
    int n1 = 0, n2 = 0;
    if (!ctx
        || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
                              reinterpret_cast<const unsigned char*>(key.constData()),
                              reinterpret_cast<const unsigned char*>(iv.constData())) != 1
        || EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n1,
                             reinterpret_cast<const unsigned char*>(plain.constData()), plain.size()) != 1
        || EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n1, &n2) != 1)
        return QString();
    // For 20 plain bytes the update writes 16 and the final call another 16, so 32 remain.
    out.truncate(n1 + n2);
    return QString::fromLatin1(out.toBase64());
}

QByteArray DevCipher::decryptFromText(const QString& text, bool* ok)
{
    // Cleared first, so that each early return reports failure.
    if (ok)
        *ok = false;
    const QByteArray raw = text.toLatin1();
    auto decoded = QByteArray::fromBase64Encoding(raw, QByteArray::AbortOnBase64DecodingErrors);
    // Padding makes even empty input one full block, so valid cipher text is never empty.
    if (!decoded || decoded.decoded.isEmpty() || decoded.decoded.size() % 16 != 0)
        return QByteArray();
    const QByteArray& cipher = decoded.decoded;
    const QByteArray key = fit16(Aes_Key());
    const QByteArray iv = fit16(Aes_Iv());
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    QByteArray out(cipher.size() + 32, '\0');
    int n1 = 0, n2 = 0;
    if (!ctx
        || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
                              reinterpret_cast<const unsigned char*>(key.constData()),
                              reinterpret_cast<const unsigned char*>(iv.constData())) != 1
        || EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n1,
                             reinterpret_cast<const unsigned char*>(cipher.constData()), cipher.size()) != 1
        || EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n1, &n2) != 1)
        return QByteArray();
    out.truncate(n1 + n2);
    // Encrypted empty input also decrypts to an empty array; only ok tells it from a failure.
    if (ok)
        *ok = true;
    return out;
}
