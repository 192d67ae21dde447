#include "regular_file.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include "posix_io.h"

namespace tev {

namespace {

bool fail(QString* why, const QString& text) {
    if (why)
        *why = text;
    return false;
}

} // namespace

bool ReadRegularFile(const QString& path, QByteArray* content, QString* why, qint64 maxBytes) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(why, QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool folder = S_ISDIR(st.st_mode);
        ::close(fd);
        return fail(why, folder ? QStringLiteral("a folder, not a file") : QStringLiteral("not a regular file"));
    }
    if (maxBytes >= 0 && st.st_size > maxBytes) {
        ::close(fd);
        return fail(why, QStringLiteral("%1 bytes, more than %2").arg(qint64(st.st_size)).arg(maxBytes));
    }
    QByteArray bytes;
    bytes.resize(qsizetype(st.st_size));
    qsizetype got = 0;
    for (;;) {
        if (got == bytes.size())
            bytes.resize(got + 4096);  // the file may have grown since fstat
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const QString error = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            return fail(why, error);
        }
        if (n == 0)
            break;
        got += n;
        if (maxBytes >= 0 && got > maxBytes) {
            ::close(fd);
            return fail(why, QStringLiteral("more than %1 bytes").arg(maxBytes));
        }
    }
    ::close(fd);
    bytes.resize(got);
    *content = std::move(bytes);
    return true;
}

} // namespace tev
