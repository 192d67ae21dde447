#include "secret_box.h"

#include "base/base64.h"
#include "base/win_error.h"

#include <windows.h>
#include <wincrypt.h>

namespace tev {

namespace {

// DPAPI's blob under the user's key.
constexpr char kVersion = 2;
constexpr wchar_t kDescription[] = L"TEV-RF Configurator";

// The blobs the system allocates, freed whatever way the call leaves.
struct LocalBlob {
    DATA_BLOB b{0, nullptr};
    ~LocalBlob() {
        if (b.pbData)
            LocalFree(b.pbData);
    }
};

DATA_BLOB blobOf(const QByteArray& bytes) {
    return DATA_BLOB{DWORD(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.constData()))};
}

} // namespace

QString SecretBox::defaultKeyPath() { return QString(); }

bool SecretBox::keyUsable() const {
    // The system keeps the key; a trial shows whether it serves this user now (a profile that is
    // not loaded, a service without one).
    problem_.clear();
    return !protect(QByteArrayLiteral("probe")).isEmpty();
}

QString SecretBox::protect(const QByteArray& plain) const {
    problem_.clear();
    DATA_BLOB in = blobOf(plain);
    DATA_BLOB entropy = blobOf(kSecretContext);
    LocalBlob out;
    if (!CryptProtectData(&in, kDescription, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.b)) {
        problem_ = QStringLiteral("zaštita lozinke (DPAPI) nije uspela: ") + WindowsErrorText(GetLastError());
        return {};
    }
    const QByteArray blob(reinterpret_cast<const char*>(out.b.pbData), int(out.b.cbData));
    return QString(kProtectedMarker) + EncodeBase64(QByteArray(1, kVersion) + blob);
}

std::optional<QByteArray> SecretBox::unprotect(const QString& stored) const {
    problem_.clear();
    if (!isProtectedForm(stored))
        return std::nullopt;
    const QByteArray bytes = DecodeBase64(stored.mid(1));
    if (bytes.size() < 2 || bytes[0] != kVersion) {
        problem_ = QStringLiteral("lozinka je sačuvana na drugom sistemu (ne pod Windowsom)");
        return std::nullopt;
    }
    const QByteArray blob = bytes.mid(1);
    DATA_BLOB in = blobOf(blob);
    DATA_BLOB entropy = blobOf(kSecretContext);
    LocalBlob out;
    // Another user's value, another machine's, or one altered in the file: it does not open.
    if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.b)) {
        problem_ = QStringLiteral("lozinku je sačuvao drugi korisnik ili drugi računar, ili je izmenjena (") +
                   WindowsErrorText(GetLastError()) + QLatin1Char(')');
        return std::nullopt;
    }
    QByteArray plain(reinterpret_cast<const char*>(out.b.pbData), int(out.b.cbData));
    SecureZeroMemory(out.b.pbData, out.b.cbData);
    return plain;
}

} // namespace tev
