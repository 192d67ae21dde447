#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <string>

namespace tev::test {

// An ext4 file system in an image file, mounted through a loop device for as long as the object
// lives: copying the image while it is mounted gives what had reached the "disk" at that moment,
// as a power cut would leave it. Needs root (mount, losetup); `why()` says what failed.
class LoopDisk {
public:
    // Makes a fresh file system of `bytes` in `image` (when `format`), checks it (a copy taken
    // while mounted needs its journal replayed) and mounts it on `folder`.
    LoopDisk(const QString& image, const QString& folder, qint64 bytes, bool format) : folder_(folder) {
        QDir().mkpath(folder_);
        if (format) {
            QFile f(image);
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || !f.resize(bytes)) {
                why_ = "cannot make the image";
                return;
            }
            f.close();
            if (!run({QStringLiteral("mkfs.ext4"), QStringLiteral("-q"), QStringLiteral("-F"), image}))
                return;
        } else {
            // Exit status 1 and 2: errors corrected.
            QProcess p;
            p.start(QStringLiteral("e2fsck"), {QStringLiteral("-fy"), image});
            if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() > 2) {
                why_ = "e2fsck: " + p.readAllStandardOutput().toStdString();
                return;
            }
        }
        mounted_ = run({QStringLiteral("mount"), QStringLiteral("-o"), QStringLiteral("loop"), image, folder_});
    }
    ~LoopDisk() {
        if (mounted_)
            run({QStringLiteral("umount"), folder_});
    }
    LoopDisk(const LoopDisk&) = delete;
    LoopDisk& operator=(const LoopDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }

private:
    bool run(const QStringList& argv) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(argv.first(), argv.mid(1));
        if (p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
            return true;
        why_ = (argv.join(QLatin1Char(' ')) + QStringLiteral(": ")).toStdString() + p.readAll().toStdString() +
               p.errorString().toStdString();
        return false;
    }

    QString folder_;
    bool mounted_ = false;
    std::string why_;
};

} // namespace tev::test
