#pragma once

// Certificates and keys for the web server's TLS, made in this process (running the openssl
// program would fork a process full of threads, which the thread sanitizer cannot follow).
#include "support/temp_dir.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace tev::test {

enum class KeyKind { Rsa, Ec, Ed25519 };

struct CertificateSpec {
    KeyKind kind = KeyKind::Rsa;
    long validFromSeconds = 0;             // from now; negative: in the past
    long validToSeconds = 2 * 24 * 3600;   // from now; negative: expired
    QByteArray keyPassphrase;              // not empty: the key file is encrypted with it
    bool otherKey = false;                 // the key file holds a key of its own, not the certificate's
};

inline std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> MakeKey(KeyKind kind) {
    switch (kind) {
    case KeyKind::Rsa: return {EVP_RSA_gen(2048), EVP_PKEY_free};
    case KeyKind::Ec: return {EVP_EC_gen("P-256"), EVP_PKEY_free};
    case KeyKind::Ed25519: return {EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free};
    }
    return {nullptr, EVP_PKEY_free};
}

inline QByteArray PemOf(const std::function<int(BIO*)>& write) {
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || write(bio.get()) != 1)
        return QByteArray();
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, qsizetype(n));
}

// A self-signed certificate for 127.0.0.1 and a key as PEM files.
inline bool WriteCertificate(const QString& certFile, const QString& keyFile, const CertificateSpec& spec = {}) {
    const auto key = MakeKey(spec.kind);
    const std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    if (!key || !cert)
        return false;
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), spec.validFromSeconds);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), spec.validToSeconds);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    // Ed25519 signs without a separate digest.
    if (X509_sign(cert.get(), key.get(), spec.kind == KeyKind::Ed25519 ? nullptr : EVP_sha256()) == 0)
        return false;
    const auto other = spec.otherKey ? MakeKey(spec.kind) : std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>(nullptr, EVP_PKEY_free);
    EVP_PKEY* written = other ? other.get() : key.get();
    const QByteArray certPem = PemOf([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()); });
    const QByteArray keyPem = PemOf([&](BIO* b) {
        if (spec.keyPassphrase.isEmpty())
            return PEM_write_bio_PrivateKey(b, written, nullptr, nullptr, 0, nullptr, nullptr);
        return PEM_write_bio_PrivateKey(b, written, EVP_aes_256_cbc(),
                                        reinterpret_cast<const unsigned char*>(spec.keyPassphrase.constData()),
                                        int(spec.keyPassphrase.size()), nullptr, nullptr);
    });
    if (certPem.isEmpty() || keyPem.isEmpty())
        return false;
    WriteFile(certFile, certPem);
    WriteFile(keyFile, keyPem);
    return true;
}

} // namespace tev::test
