#include "core/Md5Stream.h"

#include <openssl/evp.h>

Md5Stream::Md5Stream()
    : m_ctx(EVP_MD_CTX_new())
{
    EVP_DigestInit_ex(m_ctx, EVP_md5(), nullptr);
}

Md5Stream::~Md5Stream()
{
    EVP_MD_CTX_free(m_ctx);
}

void Md5Stream::reset()
{
    EVP_DigestInit_ex(m_ctx, EVP_md5(), nullptr);
}

void Md5Stream::addData(const char* data, qint64 length)
{
    if (length > 0)
        EVP_DigestUpdate(m_ctx, data, size_t(length));
}

QByteArray Md5Stream::result() const
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    EVP_MD_CTX_copy_ex(copy, m_ctx);
    EVP_DigestFinal_ex(copy, out, &len);
    EVP_MD_CTX_free(copy);
    return QByteArray(reinterpret_cast<const char*>(out), int(len));
}

QByteArray Md5Stream::hash(const QByteArray& data)
{
    Md5Stream md5;
    md5.addData(data);
    return md5.result();
}
