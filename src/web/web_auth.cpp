#include "web_auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QList>

namespace tev {

namespace {

constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;
// Stored verifiers name their own rounds; one outside this range is not ours.
constexpr int kMinRounds = 1000;
constexpr int kMaxRounds = 10000000;

std::optional<QByteArray> Derive(const QByteArray& password, const QByteArray& salt, int rounds) {
    QByteArray out(kHashBytes, '\0');
    if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()), rounds,
                          EVP_sha256(), kHashBytes, reinterpret_cast<unsigned char*>(out.data())) != 1)
        return std::nullopt;
    return out;
}

} // namespace

bool ConstantTimeEqual(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size())
        return false;
    return CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

QByteArray MakePasswordVerifier(const QString& password, int rounds) {
    if (rounds <= 0)
        rounds = kPasswordRounds;
    QByteArray salt(kSaltBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), kSaltBytes) != 1)
        return {};
    const auto hash = Derive(password.toUtf8(), salt, rounds);
    if (!hash)
        return {};
    return QByteArrayLiteral("pbkdf2-sha256$") + QByteArray::number(rounds) + '$' + salt.toBase64() + '$' +
           hash->toBase64();
}

bool CheckPassword(const QByteArray& verifier, const QByteArray& password) {
    const QList<QByteArray> parts = verifier.split('$');
    if (parts.size() != 4 || parts[0] != "pbkdf2-sha256")
        return false;
    bool ok = false;
    const int rounds = parts[1].toInt(&ok);
    if (!ok || rounds < kMinRounds || rounds > kMaxRounds)
        return false;
    const auto salt = QByteArray::fromBase64Encoding(parts[2], QByteArray::AbortOnBase64DecodingErrors);
    const auto want = QByteArray::fromBase64Encoding(parts[3], QByteArray::AbortOnBase64DecodingErrors);
    if (!salt || !want || salt.decoded.isEmpty() || want.decoded.size() != kHashBytes)
        return false;
    const auto got = Derive(password, salt.decoded, rounds);
    return got && ConstantTimeEqual(*got, want.decoded);
}

std::optional<QByteArray> BasicPassword(const QByteArray& authorization) {
    const QByteArray v = authorization.trimmed();
    constexpr char kScheme[] = "basic ";
    if (v.size() <= qsizetype(sizeof kScheme - 1) || v.left(sizeof kScheme - 1).toLower() != kScheme)
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(v.mid(sizeof kScheme - 1).trimmed(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const qsizetype colon = decoded.decoded.indexOf(':');
    if (colon < 0)
        return std::nullopt;
    return decoded.decoded.mid(colon + 1);
}

} // namespace tev
