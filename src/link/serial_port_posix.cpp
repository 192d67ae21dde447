#include "serial_port.h"

#include "link/serial_baud.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace tev {

namespace {

using Clock = std::chrono::steady_clock;

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

int msLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

} // namespace

QString SerialDevicePath(const QString& portName) {
    if (portName.size() > 3 && portName.startsWith(QLatin1String("COM"), Qt::CaseInsensitive)) {
        bool ok = false;
        const int n = portName.mid(3).toInt(&ok);
        if (ok && n >= 1)
            return QStringLiteral("/dev/ttyS%1").arg(n - 1);
    }
    return portName;
}

SerialPort::SerialPort() = default;

bool SerialPort::isOpen() const { return fd_ >= 0; }

bool SerialPort::PortOpen(const QString& portName, int /*queueSize: the kernel sizes its own queues*/) {
    if (fd_ >= 0)
        return true;
    const QByteArray path = QFile::encodeName(SerialDevicePath(portName));
    int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        lastError_ = errnoText();
        return false;
    }
    // The lock is what tells "used": TIOCEXCL alone does not stop root.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        lastError_ = errnoText();
        ::close(fd);
        return false;
    }
    ::ioctl(fd, TIOCEXCL);
    fd_ = fd;
    lastError_.clear();
    return true;
}

bool SerialPort::PortClose() {
    if (fd_ >= 0) {
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
    }
    fd_ = -1;
    return false;
}

bool SerialPort::PortSetup(int baud, int parityCode, int dataBits, int stopBitsCode) {
    if (fd_ < 0)
        return false;
    if (baud <= 0) {
        lastError_ = QStringLiteral("baud rate is not a number");
        return false;
    }
    // POSIX knows one or two stop bits; one and a half is sent as two.
    const SerialLine line{baud, dataBits, parityCode == ParityEven || parityCode == ParityOdd ? parityCode : 0,
                          stopBitsCode != OneStopBit};
    if (!SetSerialLine(fd_, line)) {
        lastError_ = errnoText();
        return false;
    }
    charTimeMs_ = CharTimeMs(baud, line.parity, stopBitsCode, dataBits);
    int dtr = TIOCM_DTR;
    ::ioctl(fd_, TIOCMBIC, &dtr);
    // A two-wire RS-485 converter needs RTS only while sending. Drivers without RS-485 support
    // (plain UARTs, pseudo-terminals) refuse this, and the line works without it.
    serial_rs485 rs485{};
    rs485.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    ::ioctl(fd_, TIOCSRS485, &rs485);
    lastError_.clear();
    return true;
}

bool SerialPort::PortTimeouts(int receiveMs, int transmitMs, int readRepeats) {
    keepTimeouts(receiveMs, transmitMs, readRepeats);
    return fd_ >= 0;
}

bool SerialPort::PortWrite(const QByteArray& text) {
    if (fd_ < 0)
        return false;
    // An answer left over from an earlier request must never be taken for the next one.
    ::tcflush(fd_, TCIOFLUSH);
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(transmitMs_, kMinWriteMs));
    const char* p = text.constData();
    qsizetype left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, size_t(left));
        if (n > 0) {
            p += n;
            left -= n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            lastError_ = errnoText();
            return false;
        }
        pollfd pfd{fd_, POLLOUT, 0};
        const int wait = msLeft(deadline);
        if (wait == 0 || ::poll(&pfd, 1, wait) <= 0) {
            lastError_ = QStringLiteral("write time-out");
            return false;
        }
    }
    return true;
}

bool SerialPort::readWindow(QByteArray& chunk, int room) {
    // The receive time-out counts from the read, as the automatic ones are reckoned: the answer's own
    // characters. The request's time on the line and the module's turn-around come on top, so an
    // answer still arriving at the end is read on until the line goes quiet.
    const auto windowEnd = Clock::now() + std::chrono::milliseconds(receiveMs_);
    auto deadline = windowEnd;
    const auto quiet = std::chrono::milliseconds(quietGapMs());
    char buf[kChunk];
    while (chunk.size() < room) {
        const ssize_t n = ::read(fd_, buf, size_t(std::min<qsizetype>(sizeof buf, room - chunk.size())));
        if (n > 0) {
            chunk.append(buf, n);
            // A whole answer needs no more time than its window; a cut one is waited for.
            deadline = chunk.endsWith(kAnswerEnd) ? windowEnd : std::max(deadline, Clock::now() + quiet);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            lastError_ = errnoText();
            return false;
        }
        const int wait = msLeft(deadline);
        if (wait == 0)
            break;
        pollfd pfd{fd_, POLLIN, 0};
        const int rc = ::poll(&pfd, 1, wait);
        if (rc < 0 && errno != EINTR) {
            lastError_ = errnoText();
            return false;
        }
        // A hung-up line (the device went away) reads as a failure, not as silence.
        if (rc > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            const ssize_t m = ::read(fd_, buf, size_t(std::min<qsizetype>(sizeof buf, room - chunk.size())));
            if (m > 0) {
                chunk.append(buf, m);
                deadline = chunk.endsWith(kAnswerEnd) ? windowEnd : std::max(deadline, Clock::now() + quiet);
                continue;
            }
            lastError_ = QStringLiteral("line hung up");
            return false;
        }
    }
    return true;
}

} // namespace tev
