#include "secret_box.h"

#include "base64.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tev {

namespace {

constexpr int kKeyLen = 32;
constexpr int kNonceLen = 12;
constexpr int kTagLen = 16;
// AES-256-GCM under the key file's key.
constexpr char kVersion = 1;

struct CtxDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

} // namespace

QString SecretBox::defaultKeyPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/tevrf/secret.key");
}

bool SecretBox::keyUsable() const { return key(true).has_value(); }

std::optional<QByteArray> SecretBox::readKey() const {
    const QByteArray path = QFile::encodeName(keyPath_);
    const QString name = QStringLiteral("ključ ") + keyPath_;
    // O_NOFOLLOW: a link in the key's place (dangling or not) is never followed; O_NONBLOCK: a FIFO
    // there cannot hold the program at its open.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP)
            problem_ = name + QStringLiteral(" je link, a ne fajl (obrišite ga)");
        else if (errno != ENOENT && errno != ENOTDIR)
            problem_ = name + QStringLiteral(" ne može da se pročita: ") + QString::fromLocal8Bit(strerror(errno));
        return std::nullopt;
    }
    struct FdGuard {
        int fd;
        ~FdGuard() { ::close(fd); }
    } guard{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        problem_ = name + QStringLiteral(" nije običan fajl (obrišite ga)");
        return std::nullopt;
    }
    if (st.st_uid != ::geteuid()) {
        problem_ = name + QStringLiteral(" pripada drugom korisniku (obrišite ga)");
        return std::nullopt;
    }
    if ((st.st_mode & 077) != 0) {
        if (::fchmod(fd, 0600) != 0) {
            problem_ = name + QStringLiteral(" mogu da čitaju i drugi, a prava ne mogu da se suze");
            return std::nullopt;
        }
        problem_ = name + QStringLiteral(" mogli su da čitaju i drugi; sada ga čita samo vlasnik");
    }
    QByteArray buf(kKeyLen + 1, '\0');
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n != kKeyLen) {
        problem_ = name + QStringLiteral(" je oštećen (obrišite ga)");
        return std::nullopt;
    }
    buf.truncate(kKeyLen);
    return buf;
}

std::optional<QByteArray> SecretBox::key(bool create) const {
    problem_.clear();
    const QByteArray path = QFile::encodeName(keyPath_);
    std::optional<QByteArray> k = readKey();
    if (k || !problem_.isEmpty() || !create)
        return k;
    const QString dir = QFileInfo(keyPath_).absolutePath();
    const QString cannot = QStringLiteral("ključ ") + keyPath_ + QStringLiteral(" ne može da se napravi");
    if (!QDir().mkpath(dir)) {
        problem_ = cannot;
        return std::nullopt;
    }
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    const std::optional<QByteArray> fresh = SecureRandomBytes(kKeyLen);
    if (!fresh) {
        problem_ = cannot;
        return std::nullopt;
    }
    // O_EXCL: when two instances race, one creates the key and the other reads it.
    int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno != EEXIST) {
            problem_ = cannot + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(errno));
            return std::nullopt;
        }
        for (int i = 0; i < 50; ++i) {
            problem_.clear();
            if (auto other = readKey())
                return other;
            ::usleep(10000);
        }
        return std::nullopt;
    }
    const bool ok = ::write(fd, fresh->constData(), kKeyLen) == kKeyLen && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(path.constData());
        problem_ = cannot;
        return std::nullopt;
    }
    return fresh;
}

QString SecretBox::protect(const QByteArray& plain) const {
    const auto k = key(true);
    if (!k)
        return {};
    const std::optional<QByteArray> nonce = SecureRandomBytes(kNonceLen);
    if (!nonce)
        return {};
    Ctx ctx(EVP_CIPHER_CTX_new());
    QByteArray out(plain.size() + 16, '\0');
    QByteArray tag(kTagLen, '\0');
    int len = 0, total = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(k->constData()),
                           reinterpret_cast<const unsigned char*>(nonce->constData())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kSecretContext.constData()),
                          int(kSecretContext.size())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(plain.constData()),
                          int(plain.size())) != 1)
        return {};
    total = len;
    if (EVP_EncryptFinal_ex(ctx.get(), o + total, &len) != 1)
        return {};
    total += len;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, tag.data()) != 1)
        return {};
    out.truncate(total);
    return QString(kProtectedMarker) + EncodeBase64(QByteArray(1, kVersion) + *nonce + out + tag);
}

std::optional<QByteArray> SecretBox::unprotect(const QString& stored) const {
    if (!isProtectedForm(stored))
        return std::nullopt;
    const QByteArray blob = DecodeBase64(stored.mid(1));
    if (blob.size() < 1 + kNonceLen + kTagLen || blob[0] != kVersion)
        return std::nullopt;
    const auto k = key(false);
    if (!k)
        return std::nullopt;
    const QByteArray nonce = blob.mid(1, kNonceLen);
    const QByteArray cipher = blob.mid(1 + kNonceLen, blob.size() - 1 - kNonceLen - kTagLen);
    QByteArray tag = blob.right(kTagLen);
    Ctx ctx(EVP_CIPHER_CTX_new());
    QByteArray out(cipher.size() + 16, '\0');
    int len = 0, total = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(k->constData()),
                           reinterpret_cast<const unsigned char*>(nonce.constData())) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kSecretContext.constData()),
                          int(kSecretContext.size())) != 1 ||
        EVP_DecryptUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(cipher.constData()),
                          int(cipher.size())) != 1)
        return std::nullopt;
    total = len;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), o + total, &len) != 1)
        return std::nullopt;
    total += len;
    out.truncate(total);
    return out;
}

} // namespace tev
