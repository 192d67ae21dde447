#pragma once

// Linux programs for a test program under Wine (openssl, mosquitto and its tools, the test
// servers): Wine starts a Linux program from CreateProcess but hands it no pipes of ours and gives
// no handle to wait for or signal it. So a Linux program that the test needs to run to its end,
// keep and signal is started by tests/support/linux_runner.py, one per test program, over a
// loopback connection; files are named to it by their Unix names.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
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

// A file that a Linux program writes, waited for (it is renamed into place whole); empty after
// `seconds` without it.
inline QByteArray AwaitFile(const QString& name, int seconds) {
    QFile file(name);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!file.exists() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = file.readAll().trimmed();
    file.close();
    file.remove();
    return text;
}

inline SOCKET ConnectLoopback(unsigned short port) {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s != INVALID_SOCKET && ::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

class LinuxRunner {
public:
    static LinuxRunner& instance() {
        static LinuxRunner runner;
        return runner;
    }

    // Runs `argv` to its end: its exit code, -1 when it could not run.
    int run(const QStringList& argv) {
        const QByteArray a = ask(QStringList{QStringLiteral("run")} + argv);
        return a.startsWith("rc ") ? a.mid(3).toInt() : -1;
    }
    // Starts `argv` with its output and errors into the files `out` and `err` (Windows names;
    // empty: dropped): its id, 0 when it did not start.
    qint64 start(const QStringList& argv, const QString& out = {}, const QString& err = {}) {
        const auto unixName = [](const QString& f) { return f.isEmpty() ? QString() : UnixFileName(f); };
        const QByteArray a = ask(QStringList{QStringLiteral("start"), unixName(out), unixName(err)} + argv);
        return a.startsWith("id ") ? a.mid(3).toLongLong() : 0;
    }
    // Sends signal number `signal`; after SIGKILL (9) the program has ended on return.
    void signal(qint64 id, int signal) { ask({QStringLiteral("signal"), QString::number(id), QString::number(signal)}); }
    bool ended(qint64 id) { return ask({QStringLiteral("ended"), QString::number(id)}) == "yes"; }

private:
    static constexpr int kStartS = 30;
    static constexpr int kAnswerMs = 120000;

    LinuxRunner() {
        static std::atomic<int> serial{0};
        const QString info = QDir::tempPath() + QStringLiteral("/tevrf-runner-%1-%2").arg(GetCurrentProcessId()).arg(++serial);
        if (!StartUnixProgram({QStringLiteral("/usr/bin/python3"), QStringLiteral(TEVRF_LINUX_RUNNER), UnixFileName(info)}))
            return;
        const QList<QByteArray> words = AwaitFile(info, kStartS).split(' ');
        if (words.size() == 2)
            control_ = ConnectLoopback(words[1].toUShort());
    }
    ~LinuxRunner() {
        if (control_ != INVALID_SOCKET)
            closesocket(control_);
    }

    QByteArray ask(const QStringList& words) {
        const std::lock_guard lock(mutex_);
        if (control_ == INVALID_SOCKET)
            return {};
        const QByteArray line = words.join(QLatin1Char('\t')).toUtf8() + '\n';
        if (send(control_, line.constData(), int(line.size()), 0) != line.size())
            return {};
        QByteArray answer;
        char buf[256];
        while (!answer.endsWith('\n')) {
            WSAPOLLFD p{control_, POLLRDNORM, 0};
            if (WSAPoll(&p, 1, kAnswerMs) <= 0)
                return {};
            const int n = recv(control_, buf, sizeof buf, 0);
            if (n <= 0)
                return {};
            answer.append(buf, n);
        }
        return answer.trimmed();
    }

    std::mutex mutex_;
    SOCKET control_ = INVALID_SOCKET;
};

} // namespace tev::test
