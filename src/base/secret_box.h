#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tev {

// Bytes from the system's cryptographic generator (keys, nonces, salts); nothing when it has none.
std::optional<QByteArray> SecureRandomBytes(int count);

// What every protected form begins with: a character outside the Base64 alphabet, so a protected
// value is never mistaken for an older plain Base64 one.
constexpr QChar kProtectedMarker = QLatin1Char('!');
// Bound into every protected value, so a value protected for another purpose does not unprotect.
inline const QByteArray kSecretContext = QByteArrayLiteral("tevrf MailPass v1");

// Per-user protection of secrets at rest (the mail, web and MQTT passwords). On Windows the
// system's data protection (DPAPI, CryptProtectData) under the user's own key: the value opens
// only for the same user (on the same machine, or in the same roaming profile). Elsewhere
// AES-256-GCM under a random key kept in a file only the user can read. The protected form is
// text: "!" and the Base64 of a version byte (1: the key file's cipher, 2: DPAPI) and the rest, so
// a value carried from one system to the other is told apart and does not unprotect.
class SecretBox {
public:
    // Key file: $XDG_CONFIG_HOME/tevrf/secret.key (or ~/.config/tevrf/secret.key). On Windows
    // there is none (the system keeps the key) and the path is not used.
    static QString defaultKeyPath();
    explicit SecretBox(QString keyPath = defaultKeyPath());

    static bool isProtectedForm(const QString& stored);
    // Empty on failure (no key file could be made, the key file is unfit, or the cipher failed);
    // problem() then says why.
    QString protect(const QByteArray& plain) const;
    // Nothing when the text is not in the protected form, the key is missing or the text was altered.
    std::optional<QByteArray> unprotect(const QString& stored) const;
    // Whether a key is there or can be made now (problem() says why not).
    bool keyUsable() const;

    // What was wrong with the key file at the last call, empty when nothing; also set (with a
    // usable key) when a key file that others could read was made private.
    const QString& problem() const { return problem_; }
    const QString& keyPath() const { return keyPath_; }

private:
    // (Not on Windows.) A key file is used only when it is a regular file of this user with exactly a key in it; one
    // that group or others may read is made private first.
    std::optional<QByteArray> key(bool create) const;
    std::optional<QByteArray> readKey() const;
    QString keyPath_;
    mutable QString problem_;
};

} // namespace tev
