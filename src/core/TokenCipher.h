#pragma once
// The symmetric cipher shared with the service: AES-128-CBC with PKCS#7
// padding, key Aes_Key(), IV Aes_Iv(), ciphertext carried as Base64 text.

#include <QByteArray>
#include <QString>

// Pad, encrypt, Base64-encode (no line breaks).
QString AesEncryptToText(const QByteArray& plain);
// Base64-decode, decrypt, check and strip the padding. Empty on any failure
// (not a whole number of blocks, bad padding, wrong key).
QByteArray AesDecryptFromText(const QString& text);

// UTF-8 text forms of the two above; NUL characters are removed from the result.
QString EncryptTokenString(const QString& text);
QString DecryptTokenString(const QString& text);

// Standard Base64 with "=" padding, no line breaks.
QString Base64Encode(const QByteArray& bytes);
QString Base64Encode(const char* bytes, int length);
// Reads up to the first "=" or the first character outside the alphabet
// (a line break ends the input there); a trailing group of 2 or 3 characters
// gives 1 or 2 bytes.
QByteArray Base64Decode(const QString& text);
