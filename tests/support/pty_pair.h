#pragma once

#ifdef _WIN32
#include "support/pty_pair_win.h"
#else

#include <QByteArray>
#include <QString>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

namespace tev::test {

// A pseudo-terminal: the program under test opens `path` as its serial port, the test plays the
// device on the master side.
class PtyPair {
public:
    PtyPair() {
        int slave = -1;
        char name[256] = {};
        if (::openpty(&master_, &slave, name, nullptr, nullptr) == 0) {
            path_ = QString::fromLocal8Bit(name);
            // Keeping a slave descriptor open here would hold the line up after the port closes;
            // the port under test opens its own.
            ::close(slave);
            ::fcntl(master_, F_SETFD, FD_CLOEXEC);
        }
    }
    ~PtyPair() { closeMaster(); }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return master_ >= 0 && !path_.isEmpty(); }
    const QString& path() const { return path_; }
    int master() const { return master_; }

    void write(const QByteArray& bytes) const {
        const char* p = bytes.constData();
        qsizetype left = bytes.size();
        while (left > 0) {
            const ssize_t n = ::write(master_, p, size_t(left));
            if (n <= 0)
                return;
            p += n;
            left -= n;
        }
    }
    // Reads what the port sends until `count` bytes arrived or `timeoutMs` passed.
    QByteArray read(qsizetype count, int timeoutMs) const {
        QByteArray out;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                break;
            pollfd pfd{master_, POLLIN, 0};
            if (::poll(&pfd, 1, int(left)) <= 0 || !(pfd.revents & POLLIN))
                break;
            char buf[512];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0)
                break;
            out.append(buf, n);
        }
        return out;
    }
    void closeMaster() {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    QString path_;
};

} // namespace tev::test

#endif
