#pragma once

// The Windows build's pseudo-terminal, for the test programs that run under Wine: Wine starts
// pty_bridge.py (a Linux program) which opens the pseudo-terminal, links a free COM name of the
// Wine prefix (COM10 and up) to it and relays the device side over a loopback connection. The port
// under test opens path() ("COM10") as the settings name it; the test plays the device.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tev::test {

class PtyPair {
public:
    PtyPair() {
        WSADATA wsa;
        WSAStartup(MAKEWORD(2, 2), &wsa);
        static std::atomic<int> serial{0};
        const QString info = QStringLiteral("/tmp/tevrf-pty-%1-%2").arg(GetCurrentProcessId()).arg(++serial);
        QByteArray command = "/usr/bin/python3 " TEVRF_PTY_BRIDGE " " + info.toLocal8Bit();
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            return;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        // Z: is the Unix root under Wine.
        QFile file(QStringLiteral("Z:") + info);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!file.exists() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!file.open(QIODevice::ReadOnly))
            return;
        const QList<QByteArray> words = file.readAll().trimmed().split(' ');
        file.remove();
        if (words.size() < 2)
            return;
        port_ = words[1].toUShort();
        data_ = connectBridge();
        if (data_ != INVALID_SOCKET)
            path_ = QString::fromLatin1(words[0]);
    }
    ~PtyPair() {
        if (control_ != INVALID_SOCKET)
            closesocket(control_);
        if (data_ != INVALID_SOCKET)
            closesocket(data_);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return !path_.isEmpty(); }
    const QString& path() const { return path_; }

    void write(const QByteArray& bytes) const {
        const char* p = bytes.constData();
        int left = int(bytes.size());
        while (left > 0) {
            const int n = send(data_, p, left, 0);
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
            WSAPOLLFD pfd{data_, POLLRDNORM, 0};
            if (WSAPoll(&pfd, 1, int(left)) <= 0)
                break;
            char buf[512];
            const int n = recv(data_, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            out.append(buf, n);
        }
        return out;
    }
    // The far end goes away.
    void closeMaster() { ask("hangup"); }
    // The line's settings as the far end sees them: "speed=57600 csize=8 parenb=0 parodd=0 cstopb=0".
    QByteArray farEnd() { return ask("termios"); }

private:
    SOCKET connectBridge() const {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (s != INVALID_SOCKET && ::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            closesocket(s);
            return INVALID_SOCKET;
        }
        const BOOL on = TRUE;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        return s;
    }
    QByteArray ask(const char* what) {
        if (control_ == INVALID_SOCKET)
            control_ = connectBridge();
        if (control_ == INVALID_SOCKET)
            return {};
        const QByteArray line = QByteArray(what) + '\n';
        send(control_, line.constData(), int(line.size()), 0);
        QByteArray answer;
        char buf[256];
        while (!answer.endsWith('\n')) {
            WSAPOLLFD pfd{control_, POLLRDNORM, 0};
            if (WSAPoll(&pfd, 1, 5000) <= 0)
                break;
            const int n = recv(control_, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            answer.append(buf, n);
        }
        return answer.trimmed();
    }

    QString path_;
    unsigned short port_ = 0;
    SOCKET data_ = INVALID_SOCKET;
    SOCKET control_ = INVALID_SOCKET;
};

} // namespace tev::test
