// The scripted gateway of fake_gateway.h on Winsock. The thread is woken by a datagram to a loopback
// socket of its own (Windows has no pipe that WSAPoll watches).
#include "fake_gateway.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace tev::test {

namespace {

sockaddr_in Loopback() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

} // namespace

FakeGateway::FakeGateway(Handler handler) : handler_(std::move(handler)) {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr = Loopback();
    ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listenFd_, 4);
    int len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    wakeFd_[0] = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    wakeFd_[1] = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in wake = Loopback();
    ::bind(wakeFd_[0], reinterpret_cast<sockaddr*>(&wake), sizeof wake);
    len = sizeof wake;
    ::getsockname(wakeFd_[0], reinterpret_cast<sockaddr*>(&wake), &len);
    ::connect(wakeFd_[1], reinterpret_cast<sockaddr*>(&wake), sizeof wake);
    thread_ = std::thread([this] { run(); });
}

FakeGateway::~FakeGateway() {
    const char c = 'q';
    ::send(wakeFd_[1], &c, 1, 0);
    thread_.join();
    ::closesocket(listenFd_);
    ::closesocket(wakeFd_[0]);
    ::closesocket(wakeFd_[1]);
    WSACleanup();
}

QByteArrayList FakeGateway::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

FakeGateway::Reply FakeGateway::standard(const QByteArray& line, const QByteArray& frame) {
    if (line.startsWith("USER="))
        return {Reply::Line, line + " OK"};
    if (line.startsWith("BAUD="))
        return {Reply::Line, line};
    if (line.startsWith("TOUT="))
        return {Reply::Line, line};
    if (line.startsWith("BODY="))
        return {Reply::Line, line.left(line.size() - 1) + " ANSWER=" + frame + "END "};
    return {Reply::Line, "ERROR=Unknown "};
}

void FakeGateway::run() {
    SOCKET client = INVALID_SOCKET;
    QByteArray buffer;
    auto sendAll = [&client](const QByteArray& bytes) {
        const char* p = bytes.constData();
        int left = int(bytes.size());
        while (left > 0) {
            const int n = ::send(client, p, left, 0);
            if (n <= 0)
                return;
            p += n;
            left -= n;
        }
    };
    for (;;) {
        WSAPOLLFD fds[2] = {{SOCKET(wakeFd_[0]), POLLRDNORM, 0},
                            {client != INVALID_SOCKET ? client : SOCKET(listenFd_), POLLRDNORM, 0}};
        if (WSAPoll(fds, 2, -1) < 0)
            continue;
        if (fds[0].revents)
            break;
        if (!fds[1].revents)
            continue;
        if (client == INVALID_SOCKET) {
            client = ::accept(listenFd_, nullptr, nullptr);
            buffer.clear();
            continue;
        }
        char buf[4096];
        const int n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0) {
            ::closesocket(client);
            client = INVALID_SOCKET;
            continue;
        }
        buffer.append(buf, n);
        qsizetype end;
        while (client != INVALID_SOCKET && (end = buffer.indexOf("\r\n")) >= 0) {
            const QByteArray line = buffer.left(end);
            buffer.remove(0, end + 2);
            {
                std::lock_guard lock(mutex_);
                received_ << line;
            }
            const Reply r = handler_(line);
            if (r.kind == Reply::Drop) {
                ::closesocket(client);
                client = INVALID_SOCKET;
            } else if (r.kind == Reply::Line) {
                sendAll(r.bytes + "\r\n");
            } else if (r.kind == Reply::Raw || r.kind == Reply::Broken) {
                sendAll(r.bytes);
                if (r.kind == Reply::Broken) {
                    ::closesocket(client);
                    client = INVALID_SOCKET;
                }
            }
        }
    }
    if (client != INVALID_SOCKET)
        ::closesocket(client);
}

} // namespace tev::test
