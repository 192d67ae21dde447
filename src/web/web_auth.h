#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tev {

// The web password is kept only as a salted, slow hash ("pbkdf2-sha256$<rounds>$<salt>$<hash>",
// Base64 parts); the channel file holds that text protected by the per-user key as the mail
// password is. Empty when no randomness was available.
QByteArray MakePasswordVerifier(const QString& password, int rounds = 0);
// Whether `password` matches the verifier; the comparison takes the same time wherever they differ.
bool CheckPassword(const QByteArray& verifier, const QByteArray& password);
// The password of an "Authorization: Basic ..." value (the user name is not used); nothing when
// the value is not of that form.
std::optional<QByteArray> BasicPassword(const QByteArray& authorization);
// Equal contents in a time that does not depend on where they differ.
bool ConstantTimeEqual(const QByteArray& a, const QByteArray& b);

constexpr int kPasswordRounds = 120000;

} // namespace tev
