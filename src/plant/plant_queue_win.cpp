#include "plant/queue_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include "base/posix_io.h"

namespace tev::queue_files {

QString ErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString OddKind(const QString& path) {
    const QFileInfo info(path);
    if (info.isSymLink() || info.isJunction())
        return kLink;
    if (!info.exists() || info.isFile())
        return QString();
    if (info.isDir())
        return QStringLiteral("folder");
    return QStringLiteral("nije običan fajl");
}

bool PrivateFolder(const QString& path, QString* why) {
    const QFileInfo info(path);
    if (info.isSymLink() || info.isJunction() || (info.exists() && !info.isDir())) {
        *why = OddKind(path);
        return false;
    }
    if (!info.exists() && !QDir().mkpath(path)) {
        *why = QStringLiteral("ne može da se napravi");
        return false;
    }
    // The folder inherits the user's profile's access rights; nothing more to narrow here.
    return true;
}

int OpenRegular(const QString& path, int flags, QString* why) {
    if (const QString odd = OddKind(path); !odd.isEmpty()) {
        *why = odd;
        return -1;
    }
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, 0600);
    if (fd < 0) {
        *why = ErrorText(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = QStringLiteral("nije običan fajl");
        ::close(fd);
        return -1;
    }
    return fd;
}

// A file's name in its folder is journaled by NTFS with the file's creation.
bool SyncFolder(const QString&) { return true; }

} // namespace tev::queue_files
