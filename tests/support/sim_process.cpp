#include "sim_process.h"

#include "support/child_process.h"

#include <QElapsedTimer>
#include <QFile>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tev::test {

SimProcess::SimProcess(QStringList args, bool withPty) : withPty_(withPty) {
    args << QStringLiteral("--port") << QStringLiteral("0") << QStringLiteral("--journal") << journalPath();
    // Over the pseudo-terminal the answers take their real time on the line.
    if (withPty)
        args << QStringLiteral("--pty") << QStringLiteral("--pace");
    args.prepend(QStringLiteral(TEVRF_SIM_BINARY));
    const Child child = StartChild(args);
    pid_ = child.pid;
    toSim_ = child.toChild;
    fromSim_ = child.fromChild;
    // A failed start leaves port_ at 0, so ok() stays false.
    if (pid_ < 0)
        return;
    QByteArray text;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 15000 && !ok()) {
        // Waiting in slices of 200 ms lets the loop check its 15 s limit while the child prints
        // nothing.
        pollfd pfd{fromSim_, POLLIN, 0};
        if (::poll(&pfd, 1, 200) <= 0)
            continue;
        char buf[512];
        const ssize_t n = ::read(fromSim_, buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, n);
        for (const QByteArray& line : text.split('\n')) {
            if (line.startsWith("gateway "))
                port_ = line.mid(line.lastIndexOf(':') + 1).toInt();
            else if (line.startsWith("pty ") && line.size() > 5)
                ptyPath_ = QString::fromLocal8Bit(line.mid(4).trimmed());
        }
    }
}

SimProcess::~SimProcess() {
    if (pid_ > 0) {
        control("quit");
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                // The child is reaped here, so its pid must not be signalled any more; -1 skips
                // the kill below, which is for a child still running after about 2 s (100 waits of
                // 20 ms).
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    if (toSim_ >= 0)
        ::close(toSim_);
    if (fromSim_ >= 0)
        ::close(fromSim_);
}

void SimProcess::control(const QByteArray& line) {
    const QByteArray data = line + '\n';
    if (::write(toSim_, data.constData(), size_t(data.size())) != data.size())
        return;
    // The simulator says when the line has taken effect (a bound only for a simulator that hung).
    const QByteArray done = "done " + line.trimmed() + '\n';
    QElapsedTimer t;
    t.start();
    while (!said_.contains(done) && t.elapsed() < kControlWaitMs) {
        pollfd pfd{fromSim_, POLLIN, 0};
        if (::poll(&pfd, 1, 200) <= 0)
            continue;
        char buf[512];
        const ssize_t n = ::read(fromSim_, buf, sizeof buf);
        if (n <= 0)
            break;
        said_.append(buf, n);
    }
    // What came before the acknowledgement has been seen.
    const qsizetype at = said_.indexOf(done);
    if (at >= 0)
        said_.remove(0, at + done.size());
}

QStringList SimProcess::journal() const {
    // A journal that cannot be opened reads as an empty list, the same as one without lines.
    QFile f(journalPath());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace tev::test
