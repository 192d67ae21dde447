#include "tls_files.h"

#include "base/clock.h"
#include "base/regular_file.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>

#include <memory>

namespace tev {

namespace {

// Forward secret (ECDHE) and authenticated encryption (GCM, ChaCha20-Poly1305) only; TLS 1.3's
// own suites are all of that kind.
const char kCiphers[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

Bio MemoryBio(const QByteArray& data) { return Bio(BIO_new_mem_buf(data.constData(), int(data.size())), BIO_free); }

// A key that asks for a passphrase is not read: the server starts unattended.
int NoPassphrase(char*, int, int, void*) { return -1; }

QString DayText(const QDateTime& t) { return t.toLocalTime().toString(QStringLiteral("dd.MM.yyyy hh:mm")); }

} // namespace

std::optional<QSslConfiguration> LoadServerTls(const QString& certFile, const QString& keyFile, QString* error,
                                               QStringList* warnings) {
    // A FIFO or a device in a file's place is refused, never waited for at its open.
    QByteArray certPem, keyPem;
    QString why;
    if (!ReadRegularFile(certFile, &certPem, &why)) {
        *error = QStringLiteral("sertifikat ne može da se pročita: ") + certFile + QStringLiteral(" (") + why + QLatin1Char(')');
        return std::nullopt;
    }
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certPem, QSsl::Pem);
    const Cert cert(PEM_read_bio_X509(MemoryBio(certPem).get(), nullptr, nullptr, nullptr), X509_free);
    if (chain.isEmpty() || !cert) {
        *error = QStringLiteral("sertifikat nije u PEM obliku: ") + certFile;
        return std::nullopt;
    }
    if (!ReadRegularFile(keyFile, &keyPem, &why)) {
        *error = QStringLiteral("ključ ne može da se pročita: ") + keyFile + QStringLiteral(" (") + why + QLatin1Char(')');
        return std::nullopt;
    }
    // Both PEM forms of a protected key say so in the clear: PKCS#8's "ENCRYPTED PRIVATE KEY" and
    // the older "Proc-Type: 4,ENCRYPTED".
    if (keyPem.contains("ENCRYPTED")) {
        *error = QStringLiteral("ključ je zaštićen lozinkom, a server se pokreće bez nje; sačuvajte ga bez "
                                "lozinke (openssl pkey -in ključ.pem -out ključ-bez-lozinke.pem, pa chmod 600): ") +
                 keyFile;
        return std::nullopt;
    }
    const Key key(PEM_read_bio_PrivateKey(MemoryBio(keyPem).get(), nullptr, NoPassphrase, nullptr), EVP_PKEY_free);
    if (!key) {
        *error = keyPem.contains("BEGIN CERTIFICATE")
                     ? QStringLiteral("u datoteci ključa je sertifikat, a ne ključ: ") + keyFile
                     : QStringLiteral("ključ nije u PEM obliku: ") + keyFile;
        return std::nullopt;
    }
    QSsl::KeyAlgorithm algorithm = QSsl::Opaque;
    switch (EVP_PKEY_get_base_id(key.get())) {
    case EVP_PKEY_RSA: algorithm = QSsl::Rsa; break;
    case EVP_PKEY_EC: algorithm = QSsl::Ec; break;
    case EVP_PKEY_ED25519:
    case EVP_PKEY_ED448:
        *error = QStringLiteral("ključ je tipa %1, a takav sertifikat pregledači ne prihvataju; napravite "
                                "RSA ili EC (P-256) ključ i sertifikat: ")
                     .arg(EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_ED25519 ? QStringLiteral("Ed25519")
                                                                               : QStringLiteral("Ed448")) +
                 keyFile;
        return std::nullopt;
    default:
        *error = QStringLiteral("ključ je tipa koji server ne podržava (samo RSA i EC): ") + keyFile;
        return std::nullopt;
    }
    if (X509_check_private_key(cert.get(), key.get()) != 1) {
        *error = QStringLiteral("ključ ne odgovara sertifikatu (nisu par): ") + keyFile + QStringLiteral(", ") + certFile;
        return std::nullopt;
    }
    // Qt reads the key itself, from the form OpenSSL writes (PKCS#8), whatever form the file has.
    const QByteArray plainPem = [&] {
        const Bio out(BIO_new(BIO_s_mem()), BIO_free);
        if (!out || PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
            return QByteArray();
        char* data = nullptr;
        const long n = BIO_get_mem_data(out.get(), &data);
        return QByteArray(data, qsizetype(n));
    }();
    const QSslKey qtKey(plainPem, algorithm, QSsl::Pem);
    if (qtKey.isNull()) {
        *error = QStringLiteral("ključ ne može da se upotrebi: ") + keyFile;
        return std::nullopt;
    }

    const QDateTime now = Clock::instance().now();
    const QSslCertificate& own = chain.first();
    if (own.expiryDate() < now)
        *warnings << QStringLiteral("sertifikat je istekao %1, pregledači ga odbijaju; napravite nov: %2")
                         .arg(DayText(own.expiryDate()), certFile);
    else if (own.effectiveDate() > now)
        *warnings << QStringLiteral("sertifikat važi tek od %1 (da li je sat ovog računara tačan?): %2")
                         .arg(DayText(own.effectiveDate()), certFile);
    if (ReadableByEveryone(keyFile))
        *warnings << QStringLiteral("ključ mogu da čitaju svi korisnici ovog računara; neka bude samo vlasnikov "
                                    "(chmod 600): ") +
                         keyFile;

    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setLocalCertificateChain(chain);
    conf.setPrivateKey(qtKey);
    conf.setPeerVerifyMode(QSslSocket::VerifyNone);
    conf.setProtocol(QSsl::TlsV1_2OrLater);
    conf.setCiphers(QString::fromLatin1(kCiphers));
    return conf;
}

} // namespace tev
