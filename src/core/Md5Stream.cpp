#include "core/Md5Stream.h"

#include <openssl/evp.h>

namespace {

// The digest's implementation, looked up once for the process: naming it
// at every start looks it up among the providers again, under a lock, which
// costs more than hashing a small file.
const EVP_MD* md5()
{
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
    if (fetched)
        return fetched;
#endif
    return EVP_md5();
}

} // namespace

Md5Stream::Md5Stream()
    : m_ctx(EVP_MD_CTX_new())
{
    EVP_DigestInit_ex(m_ctx, md5(), nullptr);
}

Md5Stream::~Md5Stream()
{
    EVP_MD_CTX_free(m_ctx);
}

void Md5Stream::reset()
{
    EVP_DigestInit_ex(m_ctx, md5(), nullptr);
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
