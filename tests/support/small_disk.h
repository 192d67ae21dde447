#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace tev::test {

// A small tmpfs mounted on `folder` for as long as the object lives: a working folder whose disk
// fills. Mounting needs root (or CAP_SYS_ADMIN); `why()` says what failed when it could not.
class SmallDisk {
public:
    SmallDisk(const QString& folder, qint64 bytes) : folder_(folder) {
        QDir().mkpath(folder_);
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
        if (::mount("tmpfs", QFile::encodeName(folder_).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) == 0)
            mounted_ = true;
        else
            why_ = std::string("mount -t tmpfs: ") + std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_)
            ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

    // Writes `name` until the disk takes no more; returns the bytes it took.
    qint64 fill(const QString& name) {
        const int fd = ::open(QFile::encodeName(folder_ + QLatin1Char('/') + name).constData(),
                              O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return 0;
        const QByteArray block(4096, '\0');
        qint64 total = 0;
        for (;;) {
            const ssize_t n = ::write(fd, block.constData(), size_t(block.size()));
            if (n <= 0)
                break;
            total += n;
        }
        ::close(fd);
        return total;
    }
    void unfill(const QString& name) { QFile::remove(folder_ + QLatin1Char('/') + name); }

private:
    QString folder_;
    bool mounted_ = false;
    std::string why_;
};

} // namespace tev::test
