/*
 * Gives each running copy a channel number of its own by holding an exclusive flock on a file per
 * channel. The search tries the numbers in order, and the returned object keeps the lock until it
 * is destroyed. Only the flock marks a channel as taken: the file stays behind, and its presence
 * means nothing.
 */
#include "channel_lock.h"

#include <QFile>

#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tev {

ChannelLock::~ChannelLock() {
    if (fd_ >= 0)
        ::close(fd_);  // closing the descriptor releases the flock
}

QString ChannelLock::defaultLockDir() {
    QString dir = qEnvironmentVariable("TEVRF_LOCK_DIR");
    if (dir.isEmpty())
        dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty())
        dir = QStringLiteral("/tmp");
    return dir;
}

QString ChannelLock::lockFileName(int channel) {
    return QStringLiteral("TEV-RFConfigurator_") + QString::number(channel);
}

std::unique_ptr<ChannelLock> ChannelLock::tryTake(const QString& dir, int channel) {
    const QByteArray path = QFile::encodeName(dir + QLatin1Char('/') + lockFileName(channel));
    // Close-on-exec keeps a started program from inheriting the descriptor, which would hold the
    // lock after this process ends.
    int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<ChannelLock>(new ChannelLock(fd, channel));
}

std::unique_ptr<ChannelLock> SelectChannel(const QString& lockDir, const std::function<void(int ms)>& pauseMs) {
    for (int n = 1; n <= kChannelCount; ++n) {
        if (auto lock = ChannelLock::tryTake(lockDir, n))
            return lock;
        // The pause follows the last channel too, so with all 8 taken the caller waits 8 x 1000 ms
        // before nullptr.
        pauseMs(1000);
    }
    return nullptr;
}

bool ParseChannelOption(int argc, const char* const* argv, std::optional<int>* requested) {
    static constexpr char kOption[] = "--channel";
    static constexpr size_t kOptionLength = sizeof kOption - 1;
    requested->reset();
    for (int i = 1; i < argc; ++i) {
        const char* value = nullptr;
        // A missing value becomes an empty string, which fails the number check below.
        // "--channel=3" has '=' at index 9 and its value from index 10.
        if (std::strcmp(argv[i], kOption) == 0)
            value = i + 1 < argc ? argv[++i] : "";
        else if (std::strncmp(argv[i], kOption, kOptionLength) == 0 && argv[i][kOptionLength] == '=')
            value = argv[i] + kOptionLength + 1;
        else
            continue;
        bool ok = false;
        const int n = QString::fromLocal8Bit(value).toInt(&ok);
        if (!ok || n < 1 || n > kChannelCount)
            return false;
        *requested = n;
    }
    return true;
}

} // namespace tev
