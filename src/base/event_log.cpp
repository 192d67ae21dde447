#include "event_log.h"

#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/regular_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include "posix_io.h"

namespace tev {

namespace {

QString errnoText(const QString& what) {
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

void setError(QString* error, const QString& text) {
    if (error)
        *error = text;
}

QByteArray bytesOf(const QStringList& lines) {
    QByteArray out;
    for (const QString& line : lines)
        out += line.toUtf8() + "\r\n";
    return out;
}

bool readFile(const QString& path, QByteArray* content) { return ReadRegularFile(path, content); }

// The whole lines at the start of `text`: up to the first NUL byte, then back to its last line end.
QByteArray wholeLines(const QByteArray& text) {
    qsizetype end = text.indexOf('\0');
    if (end < 0)
        end = text.size();
    const qsizetype lastEnd = text.left(end).lastIndexOf('\n');
    return text.left(lastEnd + 1);
}

void syncFolder(const QString& dir) {
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Moves the lines of `from` into the dated file `to`: a rename when `to` does not exist yet, else
// `to` is replaced by its own lines followed by those of `from`. Either way no line is lost or
// doubled by a crash in between, except that `from` may outlive a merge, which open() detects.
bool placeLines(const QString& from, const QString& to, QString* error) {
    const QByteArray src = QFile::encodeName(from), dst = QFile::encodeName(to);
    // The name is only given to lines on the disk: a rename that reached the disk before the data
    // left a dated file empty (or ending in NUL bytes) after a power cut. (Opened for writing:
    // Windows flushes only a handle that may write.)
    const int data = ::open(src.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (data < 0 || ::fsync(data) != 0) {
        setError(error, errnoText(QStringLiteral("cannot sync ") + from));
        if (data >= 0)
            ::close(data);
        return false;
    }
    ::close(data);
    if (::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0) {
        syncFolder(QFileInfo(to).absolutePath());
        return true;
    }
    const int err = errno;
    if (err == EINVAL || err == ENOSYS) {
        // A file system that cannot refuse to replace in the rename itself.
        if (!QFileInfo::exists(to)) {
            if (::rename(src.constData(), dst.constData()) == 0) {
                syncFolder(QFileInfo(to).absolutePath());
                return true;
            }
            setError(error, errnoText(QStringLiteral("cannot name ") + to));
            return false;
        }
    } else if (err != EEXIST) {
        errno = err;
        setError(error, errnoText(QStringLiteral("cannot name ") + to));
        return false;
    }
    QByteArray earlier, later;
    if (!readFile(to, &earlier) || !readFile(from, &later)) {
        setError(error, QStringLiteral("cannot read ") + to);
        return false;
    }
    if (!writeFileAtomically(to, earlier + later, error))
        return false;
    ::unlink(src.constData());
    return true;
}

} // namespace

EventLog::EventLog(QObject* parent) : QObject(parent) {
    syncTimer_.setSingleShot(true);
    syncTimer_.setInterval(kSyncIntervalMs);
    connect(&syncTimer_, &QTimer::timeout, this, [this] { sync(); });
    retryTimer_.setSingleShot(true);
    connect(&retryTimer_, &QTimer::timeout, this, [this] { flushPending(); });
}

EventLog::~EventLog() { closeRunningFile(); }

void EventLog::Log(const QString& text) {
    if (!enabled() || text.isEmpty())
        return;
    keep(text, false);
}

void EventLog::Notice(const QString& text) {
    if (!text.isEmpty())
        keep(text, true);
}

void EventLog::keep(const QString& text, bool alwaysEcho) {
    ++count_;
    // Lines that could not be written (a full disk) go first, so the file keeps their order.
    pending_ << text;
    if (pending_.size() > kWaitingLines) {
        pending_.removeFirst();
        ++dropped_;
    }
    // While a failed write waits for its back-off, a new line only joins the waiting ones: trying
    // the whole backlog again for every line made a long full spell cost ever more.
    if (!retryTimer_.isActive())
        flushPending();
    tail_ << text;
    if (tail_.size() > kTailLines)
        tail_.removeFirst();
    if (echo_ || alwaysEcho) {
        const QByteArray bytes = text.toUtf8();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    emit lineAdded(text);
}

bool EventLog::flushPending() {
    if (pending_.isEmpty() && dropped_ == 0)
        return true;
    if (!ensureRunningFile()) {
        if (logDir_.isEmpty())
            return false;  // not open yet: the lines wait for open()
    } else if (appendToRunningFile(waitingBytes())) {
        pending_.clear();
        dropped_ = 0;
        retryMs_ = 0;
        retryTimer_.stop();
        if (!syncTimer_.isActive())
            syncTimer_.start();
        return true;
    }
    writeError_ = QString::fromLocal8Bit(std::strerror(errno));
    ++failedWrites_;
    retryMs_ = retryMs_ == 0 ? kRetryFirstMs : std::min(2 * retryMs_, kRetryMaxMs);
    retryTimer_.start(int(std::max<qint64>(1, Clock::instance().realMs(retryMs_))));
    return false;
}

QByteArray EventLog::waitingBytes() const {
    QByteArray bytes;
    if (dropped_ > 0)
        bytes = QStringLiteral("greška - Log: %1 najstarijih redova izostavljeno, disk ih nije primao (%2)")
                    .arg(dropped_)
                    .arg(writeError_)
                    .toUtf8() +
                "\r\n";
    return bytes + bytesOf(pending_);
}

bool EventLog::ensureRunningFile() {
    if (fd_ >= 0)
        return true;
    if (logDir_.isEmpty())
        return false;
    fd_ = ::open(QFile::encodeName(RunningFileName(logDir_, channel_)).constData(),
                 O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666);
    return fd_ >= 0;
}

bool EventLog::appendToRunningFile(const QByteArray& bytes) {
    const off_t before = ::lseek(fd_, 0, SEEK_END);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A full disk: take back the torn part; the lines wait in memory for the next try.
            const int err = n < 0 ? errno : ENOSPC;
            if (before >= 0)
                (void)!::ftruncate(fd_, before);
            errno = err;
            return false;
        }
        done += n;
    }
    return true;
}

void EventLog::sync() {
    if (fd_ >= 0)
        ::fdatasync(fd_);
}

void EventLog::closeRunningFile() {
    syncTimer_.stop();
    retryTimer_.stop();
    if (fd_ < 0)
        return;
    ::fdatasync(fd_);
    ::close(fd_);
    fd_ = -1;
}

void EventLog::clear() {
    tail_.clear();
    emit cleared();
}

QString EventLog::LogFileName(const QString& logDir, int channel, const QDateTime& t) {
    const QDate d = t.date();
    const QTime tm = t.time();
    return QString::asprintf("%s/TEV_RF_%d_%.4d%.2d%.2d_%.2d%.2d%.2d.log", qUtf8Printable(logDir), channel, d.year(),
                             d.month(), d.day(), tm.hour(), tm.minute(), tm.second());
}

QString EventLog::RunningFileName(const QString& logDir, int channel) {
    return logDir + QStringLiteral("/.TEV_RF_") + QString::number(channel) + QStringLiteral("_open.log");
}

bool EventLog::open(const QString& workingDir, int channel, QString* error) {
    closeRunningFile();
    logDir_.clear();
    const QString dir = workingDir + QStringLiteral("/Log");
    if (!QDir(dir).exists() && !QDir().mkdir(dir)) {
        setError(error, QStringLiteral("cannot create the folder ") + dir);
        return false;
    }
    const QString running = RunningFileName(dir, channel);
    const QByteArray runningName = QFile::encodeName(running);
    QStringList said;
    struct stat st {};
    if (::lstat(runningName.constData(), &st) == 0) {
        QByteArray left;
        if (!S_ISREG(st.st_mode) || !readFile(running, &left)) {
            said << QStringLiteral("greška - Log: %1 nije običan fajl; uklonjen").arg(running);
            ::unlink(runningName.constData());
        } else if (const QByteArray whole = wholeLines(left); whole.isEmpty()) {
            // Empty (a kill before its first line, or a power cut before its lines reached the
            // disk), or all of it NUL bytes.
            said << (left.isEmpty()
                         ? QStringLiteral("greška - Log: %1 prekinutog rada je prazan; uklonjen").arg(running)
                         : QStringLiteral("greška - Log: %1 prekinutog rada nema nijedan ceo red (%2 bajtova); uklonjen")
                               .arg(running)
                               .arg(left.size()));
            ::unlink(runningName.constData());
        } else {
            if (whole.size() != left.size()) {
                // A power cut leaves a tail of NUL bytes (or a torn last line): cut at the last
                // whole line, so the dated file holds only lines that were logged.
                QString why;
                if (!writeFileAtomically(running, whole, &why)) {
                    setError(error, why);
                    return false;
                }
                said << QStringLiteral("greška - Log: %1 prekinutog rada oštećen na kraju (%2 bajtova, %3); odsečen "
                                       "posle poslednjeg celog reda")
                            .arg(running)
                            .arg(left.size() - whole.size())
                            .arg(left.indexOf('\0') >= 0 ? QStringLiteral("NUL bajtovi") : QStringLiteral("nedovršen red"));
                left = whole;
            }
            // A merge cut short by a crash leaves lines that a later dated file already ends with.
            const QDateTime changed = QDateTime::fromSecsSinceEpoch(st.st_mtime);
            bool placed = false;
            const QString pattern = QStringLiteral("TEV_RF_") + QString::number(channel) + QStringLiteral("_*.log");
            for (const QFileInfo& f : QDir(dir).entryInfoList({pattern}, QDir::Files)) {
                QByteArray content;
                if (f.lastModified().toSecsSinceEpoch() >= changed.toSecsSinceEpoch() &&
                    f.size() >= left.size() && readFile(f.filePath(), &content) && content.endsWith(left)) {
                    placed = true;
                    break;
                }
            }
            if (placed)
                ::unlink(runningName.constData());
            else if (!placeLines(running, LogFileName(dir, channel, changed), error))
                return false;
        }
    }
    logDir_ = dir;
    channel_ = channel;
    flushPending();
    for (const QString& line : said)
        Notice(line);
    if (fd_ < 0 && !pending_.isEmpty()) {
        setError(error, errnoText(QStringLiteral("cannot write ") + running));
        return false;
    }
    return true;
}

bool EventLog::WriteLogFile(const QString& workingDir, int channel, const QDateTime& t, QString* error) {
    const QString dir = workingDir + QStringLiteral("/Log");
    if (!QDir(dir).exists())
        QDir().mkdir(dir);  // one level; a missing working folder makes the write below fail
    const QString name = LogFileName(dir, channel, t);
    if (logDir_ == dir && channel_ == channel) {
        // Lines that waited in memory (a full disk) go after those already in the running file.
        flushPending();
        const QString running = RunningFileName(dir, channel);
        // An empty log still gives a file, an empty one.
        if (!pending_.isEmpty() || !ensureRunningFile()) {
            setError(error, errnoText(QStringLiteral("cannot write ") + running));
            return false;
        }
        closeRunningFile();
        if (!placeLines(running, name, error))
            return false;
        clear();
        return true;
    }
    // No running file: the lines in memory go to the dated file in one piece.
    QByteArray content;
    readFile(name, &content);
    if (!writeFileAtomically(name, content + waitingBytes(), error))
        return false;
    pending_.clear();
    dropped_ = 0;
    clear();
    return true;
}

} // namespace tev
