#include "web_auth.h"

#include "base/secret_box.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <QList>

#include <algorithm>

namespace tev {

namespace {

constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;
// Stored verifiers name their own rounds; one outside this range is not ours.
constexpr int kMinRounds = 1000;
// Derive's running time grows with the rounds, so this also bounds how long one check of a stored
// verifier can take.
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

// Different lengths return at once, so the length is not hidden. The size check is also needed
// because CRYPTO_memcmp reads the same number of bytes from both buffers.
bool ConstantTimeEqual(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size())
        return false;
    return CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

// Zero or negative `rounds` selects the default. A count outside kMinRounds to kMaxRounds still
// yields a verifier, but one that CheckPassword refuses.
QByteArray MakePasswordVerifier(const QString& password, int rounds) {
    if (rounds <= 0)
        rounds = kPasswordRounds;
    const std::optional<QByteArray> salt = SecureRandomBytes(kSaltBytes);
    if (!salt)
        return {};
    const auto hash = Derive(password.toUtf8(), *salt, rounds);
    if (!hash)
        return {};
    // '$' is not in the Base64 alphabet, so CheckPassword can split on it and always finds four
    // parts.
    return QByteArrayLiteral("pbkdf2-sha256$") + QByteArray::number(rounds) + '$' + salt->toBase64() + '$' +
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
    // Strict decoding: a damaged part makes the whole verifier fail instead of being decoded with
    // the bad characters skipped.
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
    // `sizeof kScheme - 1` is 6, the prefix without its terminating zero. The scheme matches in
    // any letter case, and something must follow it.
    if (v.size() <= qsizetype(sizeof kScheme - 1) || v.left(sizeof kScheme - 1).toLower() != kScheme)
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(v.mid(sizeof kScheme - 1).trimmed(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    // Splits at the first colon, so "user:a:b" gives "a:b". "user:" gives an empty password, which
    // is a value and not the same as nothing.
    const qsizetype colon = decoded.decoded.indexOf(':');
    if (colon < 0)
        return std::nullopt;
    return decoded.decoded.mid(colon + 1);
}

QHostAddress ClientAddress(const QHostAddress& a) {
    bool v4 = false;
    const quint32 ip = a.toIPv4Address(&v4);
    return v4 ? QHostAddress(ip) : a;
}

qint64 LoginThrottle::waitMs(const QHostAddress& peer, qint64 nowMs) const {
    const auto it = entries_.constFind(ClientAddress(peer));
    return it == entries_.cend() ? 0 : std::max<qint64>(0, it->untilMs - nowMs);
}

void LoginThrottle::missed(const QHostAddress& peer, qint64 nowMs) {
    const QHostAddress key = ClientAddress(peer);
    if (!entries_.contains(key) && entries_.size() >= kMaxAddresses) {
        auto quiet = entries_.end();
        auto soonest = entries_.begin();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->untilMs <= nowMs && (quiet == entries_.end() || it->lastMs < quiet->lastMs))
                quiet = it;
            if (it->untilMs < soonest->untilMs)
                soonest = it;
        }
        entries_.erase(quiet != entries_.end() ? quiet : soonest);
    }
    Entry& e = entries_[key];
    if (nowMs - e.lastMs > kForgetMs)
        e = Entry{};
    ++e.misses;
    e.lastMs = nowMs;
    if (e.misses >= kFreeMisses) {
        const int doublings = std::min(e.misses - kFreeMisses, 20);
        e.untilMs = nowMs + std::min(kFirstWaitMs << doublings, kLongestWaitMs);
    }
}

void LoginThrottle::passed(const QHostAddress& peer) { entries_.remove(ClientAddress(peer)); }

bool CheckBudget::take(qint64 nowMs) {
    if (!started_ || nowMs < lastMs_) {
        started_ = true;
        lastMs_ = nowMs;
    }
    left_ = std::min<double>(kChecksPerSecond, left_ + double(nowMs - lastMs_) * kChecksPerSecond / 1000.0);
    lastMs_ = nowMs;
    if (left_ < 1)
        return false;
    left_ -= 1;
    return true;
}

void LoginFailures::add(const QHostAddress& peer, bool checked) {
    ++(checked ? wrong_ : unchecked_);
    const QHostAddress key = ClientAddress(peer);
    if (addresses_.size() < kMaxAddresses || addresses_.contains(key))
        addresses_.insert(key);
    else
        moreAddresses_ = true;
}

std::optional<QString> LoginFailures::takeSummary() {
    if (wrong_ == 0 && unchecked_ == 0)
        return std::nullopt;
    const QString line = QStringLiteral("Web: neuspele prijave u poslednjem minutu: %1 sa %2%3 adresa "
                                        "(pogrešna lozinka: %4, odbijeno bez provere: %5)")
                             .arg(wrong_ + unchecked_)
                             .arg(moreAddresses_ ? QStringLiteral("više od ") : QString())
                             .arg(addresses_.size())
                             .arg(wrong_)
                             .arg(unchecked_);
    *this = LoginFailures();
    return line;
}

// `port` keeps its leading colon, so "localhost:8080" splits into "localhost" and ":8080", and the
// digit check starts at index 1. An IPv6 address without brackets is refused: it is cut at its
// first colon and a later colon fails that check.
std::optional<QByteArray> HostHeaderName(const QByteArray& host) {
    QByteArray name = host.trimmed().toLower();
    QByteArray port;
    if (name.startsWith('[')) {
        const qsizetype end = name.indexOf(']');
        if (end < 0)
            return std::nullopt;
        port = name.mid(end + 1);
        name = name.mid(1, end - 1);
        if (!port.isEmpty() && !port.startsWith(':'))
            return std::nullopt;
    } else {
        const qsizetype colon = name.indexOf(':');
        if (colon >= 0) {
            port = name.mid(colon);
            name = name.left(colon);
        }
    }
    for (qsizetype i = 1; i < port.size(); ++i)
        if (port[i] < '0' || port[i] > '9')
            return std::nullopt;
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

bool LoopbackHostName(const QByteArray& name) {
    if (name == "localhost" || name == "localhost.")
        return true;
    QHostAddress address;
    return !name.isEmpty() && address.setAddress(QString::fromLatin1(name)) && address.isLoopback();
}

bool LoopbackHostHeader(const QByteArray& host) {
    const auto name = HostHeaderName(host);
    return name && LoopbackHostName(*name);
}

} // namespace tev
