// Under Wine: the bridge program holds the pseudo-terminal and relays its master over a loopback
// connection (see pty_end.h). A second connection asks it for the line's settings and has it hang up
// and open a new line under the same COM name.
#include "pty_end.h"

#include <QFile>
#include <QList>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tev::sim {

namespace {

constexpr int kBridgeStartMs = 15000;
constexpr int kBridgeAnswerMs = 5000;

SOCKET ConnectLoopback(unsigned short port) {
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return s;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        ::closesocket(s);
        return INVALID_SOCKET;
    }
    const BOOL on = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return s;
}

// One line to the bridge's control connection, its one-line answer.
QByteArray Ask(qintptr control, const char* what) {
    if (control == -1)
        return {};
    const QByteArray line = QByteArray(what) + '\n';
    ::send(SOCKET(control), line.constData(), int(line.size()), 0);
    QByteArray answer;
    char buf[256];
    while (!answer.endsWith('\n')) {
        WSAPOLLFD pfd{SOCKET(control), POLLRDNORM, 0};
        if (WSAPoll(&pfd, 1, kBridgeAnswerMs) <= 0)
            break;
        const int n = ::recv(SOCKET(control), buf, sizeof buf, 0);
        if (n <= 0)
            break;
        answer.append(buf, n);
    }
    return answer.trimmed();
}

} // namespace

bool PtyEnd::open(const QString& link, const QString& bridge) {
    link_ = link;
    bridge_ = bridge;
    if (bridge_.isEmpty())
        return false;
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    static std::atomic<int> serial{0};
    const QString info = QStringLiteral("/tmp/tevrf-sim-pty-%1-%2").arg(GetCurrentProcessId()).arg(++serial);
    QByteArray command = "/usr/bin/python3 " + QFile::encodeName(bridge_) + ' ' + QFile::encodeName(info);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // Z: is the Unix root under Wine.
    QFile file(QStringLiteral("Z:") + info);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBridgeStartMs);
    while (!file.exists() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> words = file.readAll().trimmed().split(' ');
    file.remove();
    if (words.size() < 2)
        return false;
    const unsigned short port = words[1].toUShort();
    const SOCKET data = ConnectLoopback(port);
    if (data == INVALID_SOCKET)
        return false;
    master_ = qintptr(data);
    const SOCKET control = ConnectLoopback(port);
    hold_ = control == INVALID_SOCKET ? -1 : qintptr(control);
    name_ = words[0];
    return true;
}

bool PtyEnd::reopen() { return Ask(hold_, "reopen") == "ok"; }

void PtyEnd::close() {
    if (hold_ != -1)
        ::closesocket(SOCKET(hold_));
    // The bridge ends with its data connection, and takes the COM name with it.
    if (master_ != -1)
        ::closesocket(SOCKET(master_));
    master_ = hold_ = -1;
}

qint64 PtyEnd::read(char* buf, qint64 size) {
    const int n = ::recv(SOCKET(master_), buf, int(size), 0);
    if (n >= 0)
        return n;
    return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

qint64 PtyEnd::write(const char* data, qint64 size) {
    qint64 sent = 0;
    while (sent < size) {
        const int n = ::send(SOCKET(master_), data + sent, int(size - sent), 0);
        if (n > 0) {
            sent += n;
        } else if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
            std::this_thread::yield();
        } else {
            break;
        }
    }
    return sent > 0 ? sent : -1;
}

// "speed=57600 csize=8 parenb=0 parodd=0 cstopb=0": what the configurator set through Wine.
bool PtyEnd::timing(int& baud, int& bitsPerChar) {
    const QByteArray answer = Ask(hold_, "termios");
    int speed = 0, size = 8, parity = 0, twoStop = 0;
    for (const QByteArray& word : answer.split(' ')) {
        const qsizetype eq = word.indexOf('=');
        const QByteArray key = word.left(eq);
        const int value = word.mid(eq + 1).toInt();
        if (key == "speed")
            speed = value;
        else if (key == "csize")
            size = value;
        else if (key == "parenb")
            parity = value;
        else if (key == "cstopb")
            twoStop = value;
    }
    if (speed <= 0)
        return false;
    baud = speed;
    bitsPerChar = 1 + size + parity + (twoStop ? 2 : 1);
    return true;
}

} // namespace tev::sim
