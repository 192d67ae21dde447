#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tev {

// Per-user protection of secrets at rest (the stored mail password): AES-256-GCM under a random
// key kept in a file only the user can read. The protected form is text that starts with "!",
// a character outside the Base64 alphabet, so it is never mistaken for an older plain Base64 value.
class SecretBox {
public:
    // Key file: $XDG_CONFIG_HOME/tevrf/secret.key (or ~/.config/tevrf/secret.key).
    static QString defaultKeyPath();
    explicit SecretBox(QString keyPath = defaultKeyPath());

    static bool isProtectedForm(const QString& stored);
    // Empty on failure (no key file could be made, or the cipher failed).
    QString protect(const QByteArray& plain) const;
    // Nothing when the text is not in the protected form, the key is missing or the text was altered.
    std::optional<QByteArray> unprotect(const QString& stored) const;

private:
    std::optional<QByteArray> key(bool create) const;
    QString keyPath_;
};

} // namespace tev
