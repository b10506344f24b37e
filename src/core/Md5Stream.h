#pragma once
// Streaming MD5 over OpenSSL's assembler implementation, which is quicker
// than QCryptographicHash's portable one; digests of transfers are taken
// while the bytes stream by, so the hash rate bounds the transfer rate.

#include <QByteArray>

typedef struct evp_md_ctx_st EVP_MD_CTX;

class Md5Stream
{
public:
    Md5Stream();
    ~Md5Stream();
    Md5Stream(const Md5Stream&) = delete;
    Md5Stream& operator=(const Md5Stream&) = delete;

    void reset();
    void addData(const char* data, qint64 length);
    void addData(const QByteArray& data) { addData(data.constData(), data.size()); }
    // The raw 16-byte digest of everything added so far; the stream goes on
    // unchanged (more data may follow).
    QByteArray result() const;

    static QByteArray hash(const QByteArray& data);

private:
    EVP_MD_CTX* m_ctx;
};
