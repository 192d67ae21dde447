#pragma once

// The mail server for a test program under Wine. The server is a Linux program
// (tests/services/smtp_server.py with python3-aiosmtpd) that Wine starts from CreateProcess; Wine
// hands such a program no pipes of ours, so it is told its folder and a control file by their Unix
// names, writes its ports there, and takes its lines over a loopback connection instead of its
// standard input: it ends when that connection ends.

#include "support/linux_runner_win.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>

namespace tev::test {

class SmtpServer {
public:
    SmtpServer(const QString& dir, QStringList args) {
        static std::atomic<int> serial{0};
        const QString info = dir + QStringLiteral("/smtp-control-%1").arg(++serial);
        QStringList argv{QStringLiteral("/usr/bin/python3"), QStringLiteral(TEVRF_SMTP_SCRIPT), UnixFileName(dir)};
        argv << args << QStringLiteral("--control") << UnixFileName(info);
        if (!StartUnixProgram(argv))
            return;
        // "port N control M"
        const QList<QByteArray> words = AwaitFile(info, kStartS).split(' ');
        if (words.size() < 4)
            return;
        control_ = ConnectLoopback(words[3].toUShort());
        if (control_ == INVALID_SOCKET)
            return;
        port_ = words[1].toInt();
    }
    // The connection ends from here; the server stops and then closes its end, which is awaited.
    ~SmtpServer() {
        if (control_ == INVALID_SOCKET)
            return;
        shutdown(control_, SD_SEND);
        const DWORD waitMs = kStopS * 1000;
        setsockopt(control_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&waitMs), sizeof waitMs);
        char buf[64];
        while (recv(control_, buf, sizeof buf, 0) > 0) {
        }
        closesocket(control_);
    }
    SmtpServer(const SmtpServer&) = delete;
    SmtpServer& operator=(const SmtpServer&) = delete;

    int port() const { return port_; }
    // A server started with --listen-later listens from now on; false when it did not say so.
    bool listen() {
        if (control_ == INVALID_SOCKET || send(control_, "listen\n", 7, 0) != 7)
            return false;
        QByteArray said;
        char buf[64];
        while (!said.contains('\n')) {
            WSAPOLLFD p{control_, POLLRDNORM, 0};
            if (WSAPoll(&p, 1, kStartS * 1000) <= 0)
                return false;
            const int n = recv(control_, buf, sizeof buf, 0);
            if (n <= 0)
                return false;
            said.append(buf, n);
        }
        return said.trimmed() == "listening";
    }

private:
    static constexpr int kStartS = 30;
    static constexpr int kStopS = 5;
    int port_ = 0;
    SOCKET control_ = INVALID_SOCKET;
};

} // namespace tev::test
