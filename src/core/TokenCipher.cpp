/*
 * Turns text into AES-CBC ciphertext carried as Base64, and back. Encryption pads the bytes, runs
 * one cipher pass and encodes the result; decryption decodes, runs the same pass in reverse, then
 * checks and strips the padding. Key and IV are read from the configuration on each pass, so no
 * cipher state is kept between calls. Failures come back as empty results, not exceptions.
 */
#include "TokenCipher.h"

#include "core/ZelConfig.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>

namespace {

constexpr int kBlock = 16;

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a character to its 6-bit value, 0 to 63; -1, also given for "=", tells Base64Decode to
// stop.
int base64Value(ushort c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// One AES-128-CBC pass with a fresh state from the configured key and IV.
// Padding is handled by the callers. Empty on failure (also on a key or IV
// that is not 16 bytes long).
QByteArray aesCbc(const QByteArray& in, bool encrypt)
{
    const QByteArray key = Aes_Key();
    const QByteArray iv = Aes_Iv();
    // CBC without library padding works on whole blocks only, so input of, say, 20 bytes is
    // refused here.
    if (key.size() != kBlock || iv.size() != kBlock || in.size() % kBlock != 0)
        return QByteArray();
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx)
        return QByteArray();
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* v = reinterpret_cast<const unsigned char*>(iv.constData());
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, k, v, encrypt ? 1 : 0) != 1)
        return QByteArray();
    // The callers add and strip the padding themselves; left on, the library would add a second
    // padding block when encrypting.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // One spare block, because EVP_CipherUpdate may write up to a block more than its input
    // length.
    QByteArray out(in.size() + kBlock, Qt::Uninitialized);
    int len = 0;
    int total = 0;
    if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                         reinterpret_cast<const unsigned char*>(in.constData()), in.size()) != 1)
        return QByteArray();
    total = len;
    if (EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + total, &len) != 1)
        return QByteArray();
    total += len;
    out.truncate(total);
    return out;
}

} // namespace

QString Base64Encode(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64Encoding));
}

QString Base64Encode(const char* bytes, int length)
{
    // A null pointer or a length of zero or less gives a null string.
    if (!bytes || length <= 0)
        return QString();
    return Base64Encode(QByteArray(bytes, length));
}

QByteArray Base64Decode(const QString& text)
{
    QByteArray out;
    out.reserve(text.size() * 3 / 4 + 3);
    quint32 acc = 0;
    int count = 0;
    for (const QChar ch : text) {
        const int v = base64Value(ch.unicode());
        if (v < 0)
            break; // "=", a line break or any other character ends the input
        // Four characters of 6 bits fill 24 bits, which are written out as three bytes, highest
        // first.
        acc = (acc << 6) | quint32(v);
        if (++count == 4) {
            out.append(char((acc >> 16) & 0xff));
            out.append(char((acc >> 8) & 0xff));
            out.append(char(acc & 0xff));
            acc = 0;
            count = 0;
        }
    }
    // Two characters hold 12 bits, of which the low 4 are filler: "QQ" gives 16 and 16, acc 1040,
    // and 1040 >> 4 is 65, "A". A single leftover character has only 6 bits and is dropped.
    if (count == 2) {
        out.append(char((acc >> 4) & 0xff));
    } else if (count == 3) {
        out.append(char((acc >> 10) & 0xff));
        out.append(char((acc >> 2) & 0xff));
    }
    return out;
}

QString AesEncryptToText(const QByteArray& plain)
{
    // PKCS#7: always 1..16 bytes of value k, a whole block for aligned input.
    const int k = kBlock - plain.size() % kBlock;
    // For 20 bytes k is 12, for 16 bytes k is 16; both pad to 32.
    QByteArray padded = plain;
    padded.append(QByteArray(k, char(k)));
    const QByteArray cipher = aesCbc(padded, true);
    // The padded input has at least 16 bytes, so an empty result can only mean failure.
    if (cipher.isEmpty())
        return QString();
    return Base64Encode(cipher);
}

QByteArray AesDecryptFromText(const QString& text)
{
    const QByteArray cipher = Base64Decode(text);
    if (cipher.isEmpty() || cipher.size() % kBlock != 0)
        return QByteArray(); // not ciphertext of this cipher
    QByteArray plain = aesCbc(cipher, false);
    const int n = plain.size();
    if (n == 0)
        return QByteArray();
    const int p = quint8(plain.at(n - 1));
    // The last byte tells the padding length. With 32 bytes ending in 12, bytes 20 to 31 must all
    // be 12, and 20 bytes remain.
    bool ok = p >= 1 && p <= kBlock && p <= n;
    for (int i = n - p; ok && i < n; ++i)
        ok = quint8(plain.at(i)) == p;
    if (!ok) {
        // Wrong key or damaged text: never hand back bytes that merely look decrypted.
        std::fputs("去填充失败！解密出错！！\n", stdout);
        std::fflush(stdout);
        return QByteArray();
    }
    plain.truncate(n - p);
    return plain;
}

QString EncryptTokenString(const QString& text)
{
    return AesEncryptToText(text.toUtf8());
}

QString DecryptTokenString(const QString& text)
{
    const QByteArray plain = AesDecryptFromText(text);
    QString out = QString::fromUtf8(plain.constData(), plain.size());
    // Drops NUL characters anywhere in the text, not only at its end.
    out.remove(QChar(0));
    return out;
}
