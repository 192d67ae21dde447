#include "channel_lock.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tev {

namespace {

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// What makes `dir` unfit to hold the locks, or nothing. `forbidden`: mode bits others must not have.
QString folderProblem(const QString& dir, bool followLink, mode_t forbidden) {
    const QByteArray name = QFile::encodeName(dir);
    struct stat st {};
    if ((followLink ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st)) != 0)
        return systemError();
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("it is a symbolic link");
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("it is not a folder");
    if (st.st_uid != ::geteuid())
        return QStringLiteral("it belongs to user %1, not to user %2").arg(st.st_uid).arg(::geteuid());
    if (st.st_mode & forbidden)
        return QStringLiteral("its mode %1 lets other users in").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return {};
}

QString checked(const QString& dir, const QString& problem, QString* error) {
    if (problem.isEmpty())
        return dir;
    if (error)
        *error = QStringLiteral("channel lock folder %1: %2").arg(dir, problem);
    return {};
}

} // namespace

ChannelLock::~ChannelLock() {
    if (held_ >= 0)
        ::close(int(held_));  // closing the descriptor releases the flock
}

QString ChannelLock::prepareLockDir(QString* error, const QString& tmpBase) {
    for (const char* variable : {"TEVRF_LOCK_DIR", "XDG_RUNTIME_DIR"}) {
        const QString dir = qEnvironmentVariable(variable);
        if (!dir.isEmpty())
            return checked(dir, folderProblem(dir, true, 0022), error);
    }
    // Services, cron and su have no runtime folder: a folder of our own in the shared /tmp.
    const QString dir = tmpBase + QStringLiteral("/tevrf-") + QString::number(::geteuid());
    if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0 && errno != EEXIST)
        return checked(dir, systemError(), error);
    return checked(dir, folderProblem(dir, false, 0077), error);
}

std::unique_ptr<ChannelLock> ChannelLock::tryTake(const QString& dir, int channel, QString* error) {
    const QString file = dir + QLatin1Char('/') + lockFileName(channel);
    const auto fail = [&](const QString& why) -> std::unique_ptr<ChannelLock> {
        if (error)
            *error = QStringLiteral("channel lock %1: %2").arg(file, why);
        return nullptr;
    };
    // Never through a symbolic link, and never stuck on a FIFO put in the file's place.
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          0600);
    if (fd < 0)
        return fail(errno == ELOOP ? QStringLiteral("it is a symbolic link") : systemError());
    struct stat st {};
    QString problem;
    if (::fstat(fd, &st) != 0)
        problem = systemError();
    else if (!S_ISREG(st.st_mode))
        problem = QStringLiteral("it is not a plain file");
    else if (st.st_uid != ::geteuid())
        problem = QStringLiteral("it belongs to user %1").arg(st.st_uid);
    if (!problem.isEmpty()) {
        ::close(fd);
        return fail(problem);
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const bool taken = errno == EWOULDBLOCK;
        const QString why = systemError();
        ::close(fd);
        return taken ? nullptr : fail(why);
    }
    return std::unique_ptr<ChannelLock>(new ChannelLock(fd, channel));
}

} // namespace tev
