#include "pty_end.h"

#include "pty_line.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace tev::sim {

bool PtyEnd::open(const QString& link, const QString& bridge) {
    link_ = link;
    bridge_ = bridge;
    int master = -1, slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
        return false;
    // Raw mode keeps the line from echoing the answers back.
    termios tio{};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    master_ = master;
    hold_ = slave;
    name_ = name;
    if (!link_.isEmpty()) {
        const QByteArray path = QFile::encodeName(link_);
        const QByteArray tmp = path + ".new";
        ::unlink(tmp.constData());
        if (::symlink(name, tmp.constData()) != 0 || ::rename(tmp.constData(), path.constData()) != 0)
            return false;
    }
    return true;
}

bool PtyEnd::reopen() {
    close();
    return open(link_, bridge_);
}

void PtyEnd::close() {
    if (master_ >= 0)
        ::close(int(master_));
    if (hold_ >= 0)
        ::close(int(hold_));
    master_ = hold_ = -1;
}

qint64 PtyEnd::read(char* buf, qint64 size) {
    const ssize_t n = ::read(int(master_), buf, size_t(size));
    if (n >= 0)
        return n;
    // EIO: no slave open at the moment; the line comes back when the configurator opens it.
    return errno == EAGAIN || errno == EIO ? 0 : -1;
}

qint64 PtyEnd::write(const char* data, qint64 size) { return ::write(int(master_), data, size_t(size)); }

// The settings on the line's own side (the master keeps settings of its own).
bool PtyEnd::timing(int& baud, int& bitsPerChar) { return ReadLineTiming(int(hold_), baud, bitsPerChar); }

} // namespace tev::sim
