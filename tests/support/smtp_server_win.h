#pragma once

// The mail server for a test program under Wine. The server is a Linux program
// (tests/services/smtp_server.py with python3-aiosmtpd) that Wine starts from CreateProcess; Wine
// hands such a program no pipes of ours, so it is told its folder and a control file by their Unix
// names, writes its ports there, and takes its lines over a loopback connection instead of its
// standard input: it ends when that connection ends.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tev::test {

// The Unix name of a file under Wine (Wine's own kernel32 call; the name itself elsewhere).
inline QString UnixFileName(const QString& path) {
    using ToUnix = char* (*)(const wchar_t*);
    const auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix)
        return path;
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    char* unix = toUnix(native.c_str());
    if (!unix)
        return path;
    const QString out = QString::fromLocal8Bit(unix);
    HeapFree(GetProcessHeap(), 0, unix);
    return out;
}

// Starts a Linux program through Wine, its words quoted for Wine's command line.
inline bool StartUnixProgram(const QStringList& argv) {
    QString line;
    for (const QString& a : argv)
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + QLatin1Char('"') + a + QLatin1Char('"');
    std::wstring command = line.toStdWString();
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    // (A Linux program is no Windows process: Wine gives no handles for it.)
    if (pi.hThread)
        CloseHandle(pi.hThread);
    if (pi.hProcess)
        CloseHandle(pi.hProcess);
    return true;
}

class SmtpServer {
public:
    SmtpServer(const QString& dir, QStringList args) {
        WSADATA wsa;
        WSAStartup(MAKEWORD(2, 2), &wsa);
        static std::atomic<int> serial{0};
        const QString info = dir + QStringLiteral("/smtp-control-%1").arg(++serial);
        QStringList argv{QStringLiteral("/usr/bin/python3"), QStringLiteral(TEVRF_SMTP_SCRIPT), UnixFileName(dir)};
        argv << args << QStringLiteral("--control") << UnixFileName(info);
        if (!StartUnixProgram(argv))
            return;
        QFile file(info);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStartS);
        while (!file.exists() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!file.open(QIODevice::ReadOnly))
            return;
        // "port N control M"
        const QList<QByteArray> words = file.readAll().trimmed().split(' ');
        file.close();
        file.remove();
        if (words.size() < 4)
            return;
        control_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(words[3].toUShort());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (control_ == INVALID_SOCKET || ::connect(control_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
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
