#include "secret_box.h"

#include <openssl/rand.h>

namespace tev {

std::optional<QByteArray> SecureRandomBytes(int count) {
    if (count < 0)
        return std::nullopt;
    QByteArray out(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), count) != 1)
        return std::nullopt;
    return out;
}

SecretBox::SecretBox(QString keyPath) : keyPath_(std::move(keyPath)) {}

bool SecretBox::isProtectedForm(const QString& stored) { return stored.startsWith(kProtectedMarker); }

} // namespace tev
