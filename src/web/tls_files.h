#pragma once

#include <QSslConfiguration>
#include <QString>
#include <QStringList>

#include <optional>

namespace tev {

// The server side of TLS from a certificate file (the chain, PEM) and its key (PEM, without a
// passphrase): nothing and the reason when they cannot serve (unreadable, not PEM, a key the
// browsers or the library do not take, a key that is not the certificate's); `warnings` for what
// works but should not stay so (expired, not valid yet, a key every user may read). Only TLS 1.2
// and later, and only suites with a forward-secret key exchange and an AEAD cipher.
std::optional<QSslConfiguration> LoadServerTls(const QString& certFile, const QString& keyFile, QString* error,
                                               QStringList* warnings);

// Whether every user of this computer may read `file`.
bool ReadableByEveryone(const QString& file);

} // namespace tev
