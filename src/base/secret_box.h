#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tev {

// Bytes from the system's cryptographic generator (keys, nonces, salts); nothing when it has none.
std::optional<QByteArray> SecureRandomBytes(int count);

// Per-user protection of secrets at rest (the stored mail password): AES-256-GCM under a random
// key kept in a file only the user can read. The protected form is text that starts with "!",
// a character outside the Base64 alphabet, so it is never mistaken for an older plain Base64 value.
class SecretBox {
public:
    // Key file: $XDG_CONFIG_HOME/tevrf/secret.key (or ~/.config/tevrf/secret.key).
    static QString defaultKeyPath();
    explicit SecretBox(QString keyPath = defaultKeyPath());

    static bool isProtectedForm(const QString& stored);
    // Empty on failure (no key file could be made, the key file is unfit, or the cipher failed);
    // problem() then says why.
    QString protect(const QByteArray& plain) const;
    // Nothing when the text is not in the protected form, the key is missing or the text was altered.
    std::optional<QByteArray> unprotect(const QString& stored) const;
    // Whether a key is there or can be made now (problem() says why not).
    bool keyUsable() const { return key(true).has_value(); }

    // What was wrong with the key file at the last call, empty when nothing; also set (with a
    // usable key) when a key file that others could read was made private.
    const QString& problem() const { return problem_; }
    const QString& keyPath() const { return keyPath_; }

private:
    // A key file is used only when it is a regular file of this user with exactly a key in it; one
    // that group or others may read is made private first.
    std::optional<QByteArray> key(bool create) const;
    std::optional<QByteArray> readKey() const;
    QString keyPath_;
    mutable QString problem_;
};

} // namespace tev
