// The per-user key file ("secret.key") as whatever was left in its place, and a stored password as
// a hand-edited file holds it: a key file that is not exactly a key is refused with a reason and
// never used; with a usable key what is protected unprotects to itself, and an altered stored
// form never unprotects to anything but what was protected.
#include "base/secret_box.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const size_t keyBytes = std::min<size_t>(size - 1, data[0]);
    const QByteArray keyFile(reinterpret_cast<const char*>(data + 1), qsizetype(keyBytes));
    const QString stored = QString::fromUtf8(reinterpret_cast<const char*>(data + 1 + keyBytes),
                                             qsizetype(size - 1 - keyBytes));
    static QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/tevrf/secret.key");
    QFile::remove(path);
    {
        QFile f(path);
        if (!QFileInfo(path).dir().exists() && !QDir().mkpath(QFileInfo(path).path()))
            return 0;
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(keyFile);
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    const tev::SecretBox box(path);
    const QString made = box.protect(QByteArrayLiteral("pass"));
    if (!made.isEmpty()) {
        // The key was fit, or none was there and a new one made: it round-trips.
        if (box.unprotect(made) != std::optional<QByteArray>(QByteArrayLiteral("pass")))
            __builtin_trap();
        if (!tev::SecretBox::isProtectedForm(made))
            __builtin_trap();
    } else if (box.problem().isEmpty()) {
        __builtin_trap();  // refused without a reason
    }
    const std::optional<QByteArray> opened = box.unprotect(stored);
    if (opened && !tev::SecretBox::isProtectedForm(stored))
        __builtin_trap();
    if (!made.isEmpty() && stored != made && opened && stored.trimmed() == made.trimmed() && *opened != "pass")
        __builtin_trap();
    return 0;
}
