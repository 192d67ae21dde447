#include "plant/queue_files.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tev::queue_files {

namespace {

QString KindOf(mode_t mode) {
    if (S_ISREG(mode))
        return QString();
    if (S_ISLNK(mode))
        return kLink;
    if (S_ISDIR(mode))
        return QStringLiteral("folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("FIFO");
    if (S_ISSOCK(mode))
        return QStringLiteral("soket");
    return QStringLiteral("nije običan fajl");
}

} // namespace

QString ErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

bool PrivateFolder(const QString& path, QString* why) {
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        *why = ErrorText(errno);
        return false;
    }
    // The folder itself, never what a link in its place points to.
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        struct stat st {};
        *why = ::lstat(name.constData(), &st) == 0 && !S_ISDIR(st.st_mode) ? KindOf(st.st_mode) : ErrorText(errno);
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    if (ok && (st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        *why = ErrorText(errno);
        ok = false;
    }
    ::close(fd);
    return ok;
}

QString OddKind(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QString();
    return KindOf(st.st_mode);
}

int OpenRegular(const QString& path, int flags, QString* why) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int e = errno;
        const QString odd = OddKind(path);
        *why = odd.isEmpty() ? ErrorText(e) : odd;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = KindOf(st.st_mode);
        ::close(fd);
        return -1;
    }
    // Regular files never block; the flag only kept the open from waiting for a FIFO's writer.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool SyncFolder(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace tev::queue_files
