/*
 * Encrypts short secrets for storage in a settings file, using AES-256-GCM and a random key kept
 * in a file of its own. The stored text is a marker followed by Base64 of version byte, nonce,
 * ciphertext and tag. protect creates the key file when there is none; unprotect only reads it and
 * takes the blob apart in the same order. Both read the key anew on each call and report failure
 * through their result: an empty string or nullopt.
 */
#include "secret_box.h"

#include "base64.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tev {

namespace {

constexpr int kKeyLen = 32;
constexpr int kNonceLen = 12;
constexpr int kTagLen = 16;
constexpr char kVersion = 1;
constexpr QChar kMarker = QLatin1Char('!');
// Authenticated with the ciphertext but not stored in it. Both directions must feed the same
// bytes; changing them makes all texts stored before unreadable.
const QByteArray kAad = QByteArrayLiteral("tevrf MailPass v1");

struct CtxDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

QByteArray readKeyFile(const QByteArray& path) {
    int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    // One byte more than a key, so that a longer file shows up as 33 bytes read and is refused
    // like a short one.
    QByteArray buf(kKeyLen + 1, '\0');
    ssize_t n = ::read(fd, buf.data(), buf.size());
    ::close(fd);
    if (n != kKeyLen)
        return {};
    buf.truncate(kKeyLen);
    return buf;
}

} // namespace

QString SecretBox::defaultKeyPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/tevrf/secret.key");
}

SecretBox::SecretBox(QString keyPath) : keyPath_(std::move(keyPath)) {}

// Tests the marker alone; whether the rest can be decoded and decrypted shows in unprotect.
bool SecretBox::isProtectedForm(const QString& stored) { return stored.startsWith(kMarker); }

// Gives the key from the file, or with create makes a new one. An existing file of the wrong
// length is never replaced, since texts may depend on it; the call then ends in nullopt.
std::optional<QByteArray> SecretBox::key(bool create) const {
    const QByteArray path = QFile::encodeName(keyPath_);
    QByteArray k = readKeyFile(path);
    if (!k.isEmpty())
        return k;
    if (!create)
        return std::nullopt;
    const QString dir = QFileInfo(keyPath_).absolutePath();
    if (!QDir().mkpath(dir))
        return std::nullopt;
    ::chmod(QFile::encodeName(dir).constData(), 0700);
    k.resize(kKeyLen);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(k.data()), kKeyLen) != 1)
        return std::nullopt;
    // O_EXCL: when two instances race, one creates the key and the other reads it.
    int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno != EEXIST)
            return std::nullopt;
        // The other instance may have created the file but not yet written it, which reads as no
        // key. Up to 50 tries, 10 ms apart, give it about half a second.
        for (int i = 0; i < 50; ++i) {
            QByteArray other = readKeyFile(path);
            if (!other.isEmpty())
                return other;
            ::usleep(10000);
        }
        return std::nullopt;
    }
    // Synced to disk before use, so that no text is stored under a key that a power loss could
    // take away.
    const bool ok = ::write(fd, k.constData(), kKeyLen) == kKeyLen && ::fsync(fd) == 0;
    ::close(fd);
    // A partly written file would block later calls, because an existing file is not overwritten.
    if (!ok) {
        ::unlink(path.constData());
        return std::nullopt;
    }
    return k;
}

QString SecretBox::protect(const QByteArray& plain) const {
    const auto k = key(true);
    if (!k)
        return {};
    // A fresh nonce for each call: GCM must not see the same nonce twice under one key. Protecting
    // the same text again therefore gives a different result.
    QByteArray nonce(kNonceLen, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), kNonceLen) != 1)
        return {};
    Ctx ctx(EVP_CIPHER_CTX_new());
    QByteArray out(plain.size() + 16, '\0');
    QByteArray tag(kTagLen, '\0');
    int len = 0, total = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    // The order matters: cipher first, then the nonce length, then key and nonce, then the
    // associated data (null output), then the text.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(k->constData()),
                           reinterpret_cast<const unsigned char*>(nonce.constData())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAad.constData()),
                          int(kAad.size())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(plain.constData()),
                          int(plain.size())) != 1)
        return {};
    total = len;
    if (EVP_EncryptFinal_ex(ctx.get(), o + total, &len) != 1)
        return {};
    total += len;
    // The tag exists only once the final step has run.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, tag.data()) != 1)
        return {};
    out.truncate(total);
    // A plain text of 8 bytes makes a blob of 1 + 12 + 8 + 16 = 37 bytes before Base64.
    return QString(kMarker) + EncodeBase64(QByteArray(1, kVersion) + nonce + out + tag);
}

std::optional<QByteArray> SecretBox::unprotect(const QString& stored) const {
    if (!isProtectedForm(stored))
        return std::nullopt;
    const QByteArray blob = DecodeBase64(stored.mid(1));
    // The shortest valid blob is 29 bytes, an empty secret. The length is tested first, so blob[0]
    // exists when it is read.
    if (blob.size() < 1 + kNonceLen + kTagLen || blob[0] != kVersion)
        return std::nullopt;
    // Never creates a key here: a new one could not open a text made with another.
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
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAad.constData()),
                          int(kAad.size())) != 1 ||
        EVP_DecryptUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(cipher.constData()),
                          int(cipher.size())) != 1)
        return std::nullopt;
    total = len;
    // The final step compares the tag, so it must be set before. With a wrong key or an altered
    // byte it fails, and the bytes already decrypted into out are not handed out.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), o + total, &len) != 1)
        return std::nullopt;
    total += len;
    out.truncate(total);
    return out;
}

} // namespace tev
