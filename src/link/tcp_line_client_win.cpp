#include "tcp_line_client.h"

#include <chrono>

#include <winsock2.h>
#include <ws2tcpip.h>

namespace tev {

namespace {

using Clock = std::chrono::steady_clock;

int msLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

QString socketErrorText(int e) { return qt_error_string(e); }

// Winsock is started once for the process and stays for its life.
bool startWinsock() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

SOCKET handle(int fd) { return SOCKET(fd); }

} // namespace

TcpLineClient::~TcpLineClient() { disconnect(); }

void TcpLineClient::fail(const QString& text) {
    error_ = text;
    disconnect();
}

bool TcpLineClient::connectTo(const QString& host, int port, int timeoutMs) {
    disconnect();
    error_.clear();
    if (port <= 0 || port > 65535) {
        error_ = QStringLiteral("invalid port %1").arg(port);
        return false;
    }
    if (!startWinsock()) {
        error_ = socketErrorText(WSAGetLastError());
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int gai = ::getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &list);
    if (gai != 0) {
        error_ = socketErrorText(gai);
        return false;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (addrinfo* a = list; a && fd_ < 0; a = a->ai_next) {
        const SOCKET s = ::WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
        if (s == INVALID_SOCKET) {
            error_ = socketErrorText(WSAGetLastError());
            continue;
        }
        u_long nonBlocking = 1;
        ::ioctlsocket(s, FIONBIO, &nonBlocking);
        int rc = ::connect(s, a->ai_addr, int(a->ai_addrlen));
        int err = rc == 0 ? 0 : WSAGetLastError();
        if (rc != 0 && err == WSAEWOULDBLOCK) {
            WSAPOLLFD pfd{s, POLLOUT, 0};
            rc = ::WSAPoll(&pfd, 1, msLeft(deadline));
            if (rc == 1) {
                int soError = 0;
                int len = sizeof soError;
                ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len);
                rc = soError == 0 ? 0 : -1;
                err = soError;
            } else {
                err = rc == 0 ? WSAETIMEDOUT : WSAGetLastError();
                rc = -1;
            }
        }
        if (rc == 0) {
            BOOL one = TRUE;
            ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
            fd_ = int(s);
        } else {
            error_ = socketErrorText(err);
            ::closesocket(s);
        }
    }
    ::freeaddrinfo(list);
    buffer_.clear();
    return fd_ >= 0;
}

void TcpLineClient::disconnect() {
    if (fd_ >= 0)
        ::closesocket(handle(fd_));
    fd_ = -1;
    buffer_.clear();
}

bool TcpLineClient::writeLine(const QByteArray& line, int timeoutMs) {
    if (fd_ < 0) {
        error_ = QStringLiteral("not connected");
        return false;
    }
    const QByteArray data = line + "\r\n";
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    qsizetype done = 0;
    while (done < data.size()) {
        const int n = ::send(handle(fd_), data.constData() + done, int(data.size() - done), 0);
        if (n > 0) {
            done += n;
            continue;
        }
        const int err = WSAGetLastError();
        if (err != WSAEWOULDBLOCK) {
            fail(socketErrorText(err));
            return false;
        }
        WSAPOLLFD pfd{handle(fd_), POLLOUT, 0};
        if (::WSAPoll(&pfd, 1, msLeft(deadline)) <= 0) {
            fail(QStringLiteral("send time-out"));
            return false;
        }
    }
    return true;
}

void TcpLineClient::discardInput() {
    buffer_.clear();
    if (fd_ < 0)
        return;
    char buf[4096];
    while (::recv(handle(fd_), buf, sizeof buf, 0) > 0) {
    }
}

TcpLineClient::ReadStatus TcpLineClient::readLine(QByteArray& line, int timeoutMs) {
    line.clear();
    if (fd_ < 0) {
        error_ = QStringLiteral("not connected");
        return ReadStatus::Error;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const qsizetype end = buffer_.indexOf("\r\n");
        if (end >= 0 && end <= kMaxLine) {
            line = buffer_.left(end);
            buffer_.remove(0, end + 2);
            return ReadStatus::Ok;
        }
        if (buffer_.size() > kMaxLine) {
            fail(QStringLiteral("answer line longer than %1 bytes").arg(kMaxLine));
            return ReadStatus::Error;
        }
        char buf[1024];
        const int n = ::recv(handle(fd_), buf, sizeof buf, 0);
        if (n > 0) {
            buffer_.append(buf, n);
            continue;
        }
        if (n == 0) {
            fail(QStringLiteral("connection closed by the gateway"));
            return ReadStatus::Error;
        }
        const int err = WSAGetLastError();
        if (err != WSAEWOULDBLOCK) {
            fail(socketErrorText(err));
            return ReadStatus::Error;
        }
        const int wait = msLeft(deadline);
        if (wait == 0) {
            error_ = QStringLiteral("no answer within %1 ms").arg(timeoutMs);
            return ReadStatus::Timeout;
        }
        WSAPOLLFD pfd{handle(fd_), POLLIN, 0};
        ::WSAPoll(&pfd, 1, wait);
    }
}

} // namespace tev
