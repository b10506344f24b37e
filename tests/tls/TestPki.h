#pragma once
// Throw-away certificates for the TLS tests, made once per test program with
// OpenSSL in a temporary folder: a local certificate authority that the
// client is told to trust, a second one it is not told about, and server
// certificates (EC P-256) for the dev service on 127.0.0.1:
//   good      issued by the trusted authority for 127.0.0.1 and localhost
//   untrusted the same names, issued by the other authority
//   expired   the trusted authority's, valid until yesterday
//   mismatch  the trusted authority's, for "other.invalid" only

#include <QString>

class TestPki
{
public:
    struct ServerFiles
    {
        QString cert;  // PEM certificate
        QString key;   // PEM private key
    };

    // Writes every file into dir; false with the reason on failure.
    bool create(const QString& dir, QString* error);

    QString caFile;       // the authority the client trusts
    QString otherCaFile;  // an authority the client is not told about
    ServerFiles good, untrusted, expired, mismatch;
};
