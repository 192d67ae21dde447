#pragma once

#ifdef _WIN32
#include <QHostAddress>
#include <QTcpServer>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <random>

namespace tev::test {

// Servers that must be told a port number (mosquitto, a port typed into a dialog) cannot bind port
// 0 and report what they got. Their ports come from ranges of their own, below the kernel's range
// for port 0 and outgoing connections (from 32768), so only these pickers compete for them; the
// search starts at a random place, so two test programs running side by side rarely meet.

// Ports of the test brokers (mosquitto); TestBroker::start tries fresh ones when another process
// took a port between the choice and the broker's start.
constexpr int kBrokerPortFirst = 19400;
constexpr int kBrokerPortLast = 19499;
// Ports typed into the web options dialog.
constexpr int kWebDialogPortFirst = 19500;
constexpr int kWebDialogPortLast = 19599;

// A loopback port of [first, last] that nobody holds now, other than `taken` (one this test chose
// already but may not listen on yet). The probe binds without SO_REUSEADDR, so a port that any
// socket holds, listening or not, is not free.
inline int FreePortIn(int first, int last, int taken = 0) {
    const int span = last - first + 1;
    static std::atomic<unsigned> next{unsigned(std::random_device{}())};
    const int start = int(next.fetch_add(1) % unsigned(span));
    for (int i = 0; i < span; ++i) {
        const int port = first + (start + i) % span;
        if (port == taken)
            continue;
#ifdef _WIN32
        // (Windows binds a listening socket exclusively unless asked otherwise.)
        const bool free = QTcpServer().listen(QHostAddress::LocalHost, quint16(port));
#else
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(port));
        const bool free = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (fd >= 0)
            ::close(fd);
#endif
        if (free)
            return port;
    }
    return 0;
}

} // namespace tev::test
