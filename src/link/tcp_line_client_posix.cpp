#include "tcp_line_client.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tev {

namespace {

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

QString errnoText(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

} // namespace

bool TcpLineClient::connectTo(const QString& host, int port, int timeoutMs) {
    disconnect();
    error_.clear();
    if (port <= 0 || port > 65535) {
        error_ = QStringLiteral("invalid port %1").arg(port);
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int gai = ::getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &list);
    if (gai != 0) {
        error_ = QString::fromLocal8Bit(::gai_strerror(gai));
        return false;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (addrinfo* a = list; a && fd_ < 0; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            error_ = errnoText(errno);
            continue;
        }
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd pfd{fd, POLLOUT, 0};
            rc = ::poll(&pfd, 1, msLeft(deadline));
            if (rc == 1) {
                int err = 0;
                socklen_t len = sizeof err;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                rc = err == 0 ? 0 : -1;
                errno = err;
            } else {
                errno = rc == 0 ? ETIMEDOUT : errno;
                rc = -1;
            }
        }
        if (rc == 0) {
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            fd_ = fd;
        } else {
            error_ = errnoText(errno);
            ::close(fd);
        }
    }
    ::freeaddrinfo(list);
    buffer_.clear();
    return fd_ >= 0;
}

void TcpLineClient::disconnect() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    buffer_.clear();
}

qsizetype TcpLineClient::sendSome(const char* data, qsizetype size, QString& error) {
    for (;;) {
        const ssize_t n = ::send(fd_, data, size_t(size), MSG_NOSIGNAL);
        if (n >= 0)
            return n > 0 ? n : kAgain;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN)
            return kAgain;
        error = errnoText(errno);
        return kFailed;
    }
}

qsizetype TcpLineClient::receiveSome(char* data, qsizetype size, QString& error) {
    for (;;) {
        const ssize_t n = ::recv(fd_, data, size_t(size), MSG_DONTWAIT);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN)
            return kAgain;
        error = errnoText(errno);
        return kFailed;
    }
}

bool TcpLineClient::waitFor(bool writable, int ms) {
    pollfd pfd{fd_, short(writable ? POLLOUT : POLLIN), 0};
    return ::poll(&pfd, 1, ms) > 0;
}

} // namespace tev
