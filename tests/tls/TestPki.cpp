/*
 * Creates throw-away P-256 keys and X.509 certificates with OpenSSL and writes them as PEM files.
 * create() first makes two self-signed authorities, then four server certificates that share one
 * key, and starts writing once all six certificates exist. makeCert() fills in the fields, adds
 * the extensions through addExt() and signs at the end. The path members are set by create(), so
 * they mean something only after it has run.
 */
#include "TestPki.h"

#include <QFile>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

Key newKey()
{
    return Key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
}

// "hash" and "keyid:always" are worked out from the certificates in the context, so cert must
// already hold its public key. X509_add_ext stores a copy, which is why ext is freed here whether
// or not adding worked.
bool addExt(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// A certificate for key, signed by issuerKey (issuer null: self-signed),
// valid from now + fromSecs to now + toSecs.
Cert makeCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long fromSecs,
              long toSecs, bool authority, const char* altNames)
{
    // Kept across calls so that serial numbers do not repeat within a run: the first certificate
    // gets 1001, and one create() uses up 1001 to 1006.
    static long serial = 1000;
    Cert cert(X509_new(), &X509_free);
    X509* x = cert.get();
    // The encoded version counts from zero, so 2 means X.509 v3, the version that allows
    // extensions.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), ++serial);
    X509_gmtime_adj(X509_getm_notBefore(x), fromSecs);
    X509_gmtime_adj(X509_getm_notAfter(x), toSecs);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("ZelSync tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName),
                               -1, -1, 0);
    X509* signer = issuer ? issuer : x;
    X509_set_issuer_name(x, X509_get_subject_name(signer));
    // The subject key identifier goes first: a self-signed certificate is its own signer, and its
    // authority key identifier is read from the one just added.
    bool ok = addExt(x, signer, NID_subject_key_identifier, "hash")
              && addExt(x, signer, NID_authority_key_identifier, "keyid:always");
    if (authority) {
        ok = ok && addExt(x, signer, NID_basic_constraints, "critical,CA:TRUE")
             && addExt(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        ok = ok && addExt(x, signer, NID_basic_constraints, "critical,CA:FALSE")
             && addExt(x, signer, NID_key_usage, "critical,digitalSignature")
             && addExt(x, signer, NID_ext_key_usage, "serverAuth")
             && addExt(x, signer, NID_subject_alt_name, altNames);
    }
    // The signature covers the fields and extensions set above, so signing has to be the last
    // step.
    if (!ok || X509_sign(x, issuerKey ? issuerKey : key, EVP_sha256()) <= 0)
        return Cert(nullptr, &X509_free);
    return cert;
}

bool writePem(const QString& path, X509* cert, EVP_PKEY* key)
{
    BIO* bio = BIO_new(BIO_s_mem());
    // A null cert selects the private key, written without a passphrase.
    bool ok = cert ? PEM_write_bio_X509(bio, cert) == 1
                   : PEM_write_bio_PrivateKey_traditional(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    char* data = nullptr;
    // data points into the BIO's own buffer, so the BIO may be freed only after the file write.
    const long len = BIO_get_mem_data(bio, &data);
    QFile f(path);
    ok = ok && f.open(QIODevice::WriteOnly) && f.write(data, len) == len;
    BIO_free(bio);
    return ok;
}

} // namespace

bool TestPki::create(const QString& dir, QString* error)
{
    const long day = 24 * 3600;
    Key caKey = newKey(), otherKey = newKey(), serverKey = newKey();
    if (!caKey || !otherKey || !serverKey) {
        *error = QStringLiteral("key generation failed");
        return false;
    }
    Cert ca = makeCert(caKey.get(), "ZelSync test CA", nullptr, nullptr, -day, 30 * day, true, nullptr);
    Cert other = makeCert(otherKey.get(), "Unknown test CA", nullptr, nullptr, -day, 30 * day, true, nullptr);
    if (!ca || !other) {
        *error = QStringLiteral("authority certificates failed");
        return false;
    }
    const char* local = "IP:127.0.0.1,DNS:localhost";
    Cert goodCert = makeCert(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), -day, 30 * day, false, local);
    Cert untrustedCert =
        makeCert(serverKey.get(), "127.0.0.1", other.get(), otherKey.get(), -day, 30 * day, false, local);
    // Valid from 259200 to 86400 seconds before now, so its end is already a day past.
    Cert expiredCert =
        makeCert(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), -3 * day, -day, false, local);
    Cert mismatchCert = makeCert(serverKey.get(), "other.invalid", ca.get(), caKey.get(), -day, 30 * day, false,
                                 "DNS:other.invalid");
    if (!goodCert || !untrustedCert || !expiredCert || !mismatchCert) {
        *error = QStringLiteral("server certificates failed");
        return false;
    }
    caFile = dir + QStringLiteral("/ca.pem");
    otherCaFile = dir + QStringLiteral("/other-ca.pem");
    const QString key = dir + QStringLiteral("/server.key");
    good = {dir + QStringLiteral("/good.pem"), key};
    untrusted = {dir + QStringLiteral("/untrusted.pem"), key};
    expired = {dir + QStringLiteral("/expired.pem"), key};
    mismatch = {dir + QStringLiteral("/mismatch.pem"), key};
    // The chain stops at the first write that fails; files written before it stay in dir.
    const bool ok = writePem(caFile, ca.get(), nullptr) && writePem(otherCaFile, other.get(), nullptr)
                    && writePem(key, nullptr, serverKey.get()) && writePem(good.cert, goodCert.get(), nullptr)
                    && writePem(untrusted.cert, untrustedCert.get(), nullptr)
                    && writePem(expired.cert, expiredCert.get(), nullptr)
                    && writePem(mismatch.cert, mismatchCert.get(), nullptr);
    if (!ok)
        *error = QStringLiteral("cannot write the certificate files into %1").arg(dir);
    return ok;
}
