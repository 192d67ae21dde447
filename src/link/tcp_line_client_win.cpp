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

qsizetype TcpLineClient::sendSome(const char* data, qsizetype size, QString& error) {
    const int n = ::send(handle(fd_), data, int(size), 0);
    if (n >= 0)
        return n > 0 ? n : kAgain;
    const int err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK)
        return kAgain;
    error = socketErrorText(err);
    return kFailed;
}

qsizetype TcpLineClient::receiveSome(char* data, qsizetype size, QString& error) {
    const int n = ::recv(handle(fd_), data, int(size), 0);
    if (n >= 0)
        return n;
    const int err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK)
        return kAgain;
    error = socketErrorText(err);
    return kFailed;
}

bool TcpLineClient::waitFor(bool writable, int ms) {
    WSAPOLLFD pfd{handle(fd_), short(writable ? POLLOUT : POLLIN), 0};
    return ::WSAPoll(&pfd, 1, ms) > 0;
}

} // namespace tev
