#include "atomic_file.h"

#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tev {

namespace {

QString errnoText(const char* what, const QString& path) {
    return QStringLiteral("%1 %2: %3").arg(QLatin1String(what), path, QString::fromLocal8Bit(std::strerror(errno)));
}

bool writeAll(int fd, const char* data, qsizetype size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// The file the bytes belong in: a symbolic link is followed, so the file it points to is updated
// and the link stays a link.
bool resolveTarget(const QString& path, QString* resolved, QString* error) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        *resolved = path;
        return true;
    }
    char* real = ::realpath(name.constData(), nullptr);
    if (!real) {
        if (error)
            *error = errnoText("cannot follow the symbolic link", path);
        return false;
    }
    *resolved = QFile::decodeName(real);
    ::free(real);
    return true;
}

} // namespace

bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error) {
    QString resolved;
    if (!resolveTarget(path, &resolved, error))
        return false;
    const QFileInfo info(resolved);
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    struct stat existing {};
    // The rename needs only the folder: a file its owner made read-only would be replaced all the same.
    if (::stat(target.constData(), &existing) == 0 &&
        ((existing.st_mode & 0222) == 0 || ::access(target.constData(), W_OK) != 0)) {
        if (error)
            *error = QStringLiteral("%1 is read-only").arg(path);
        return false;
    }
    QByteArray tmpl = QFile::encodeName(info.absolutePath() + QLatin1Char('/') + QLatin1Char('.') + info.fileName() +
                                        QStringLiteral(".XXXXXX"));
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = errnoText("cannot create a temporary file for", path);
        return false;
    }
    struct stat st {};
    mode_t mode = 0;
    if (::stat(target.constData(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        // A new file gets the usual permissions under the process's umask.
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    bool ok = writeAll(fd, data.constData(), data.size()) && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    if (!ok && error)
        *error = errnoText("cannot write", path);
    if (::close(fd) != 0 && ok) {
        ok = false;
        if (error)
            *error = errnoText("cannot write", path);
    }
    if (ok && ::rename(tmpl.constData(), target.constData()) != 0) {
        ok = false;
        if (error)
            *error = errnoText("cannot replace", path);
    }
    if (!ok) {
        ::unlink(tmpl.constData());
        return false;
    }
    // Make the rename itself durable.
    int dir = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

} // namespace tev
