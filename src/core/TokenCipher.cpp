#include "TokenCipher.h"

QString AesEncryptToText(const QByteArray& plain) { Q_UNUSED(plain); return QString(); }
QByteArray AesDecryptFromText(const QString& text) { Q_UNUSED(text); return QByteArray(); }
QString EncryptTokenString(const QString& text) { return AesEncryptToText(text.toUtf8()); }
QString DecryptTokenString(const QString& text) { return QString::fromUtf8(AesDecryptFromText(text)).remove(QChar(0)); }
QString Base64Encode(const QByteArray& bytes) { return QString::fromLatin1(bytes.toBase64()); }
QString Base64Encode(const char* bytes, int length) { return Base64Encode(QByteArray(bytes, length)); }
QByteArray Base64Decode(const QString& text) { return QByteArray::fromBase64(text.toLatin1()); }
