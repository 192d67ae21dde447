#pragma once

// A program a crash test starts and then kills outright, at a moment of its choosing: SIGKILL on
// Linux, TerminateProcess on Windows (neither lets the program finish anything). Its standard output
// goes to a pipe the test reads, or to a file; its standard error to a file when one is named.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include "support/end_request.h"

#ifdef _WIN32
#include <QDir>
#include <QProcessEnvironment>

#include <windows.h>
#else
#include "support/child_process.h"

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tev::test {

struct KillableSetup {
    QList<QPair<QByteArray, QByteArray>> env; // set in its environment
    QString outFile;                          // its standard output, instead of a pipe
    QString errFile;                          // its standard error, instead of ours
};

class KillableChild {
public:
    KillableChild(const QStringList& argv, const KillableSetup& setup = {});
    ~KillableChild() { close(); }
    KillableChild(const KillableChild&) = delete;
    KillableChild& operator=(const KillableChild&) = delete;

    bool started() const;
    // Waits until its standard output (a pipe) has something to read.
    bool waitForOutput(int timeoutMs);
    void kill();
    // Asks it to end as the system does (SIGTERM; on Windows WM_CLOSE to its windows).
    void askToEnd();
    // Waits for its end: whether it was killed, else its exit code.
    bool waitKilled(int* exitCode = nullptr);
    // What it wrote to the pipe, once it has ended.
    QByteArray output();

private:
    void close();
#ifdef _WIN32
    PROCESS_INFORMATION pi_{};
    HANDLE fromChild_ = nullptr;
    static constexpr DWORD kKilledExitCode = 137;  // as a shell shows a SIGKILL
#else
    Child child_;
    int status_ = 0;
#endif
};

#ifdef _WIN32

namespace killable_detail {
inline HANDLE InheritableFile(const QString& path) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()), GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}
inline QString Quoted(const QString& arg) {
    QString q = arg;
    q.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}
} // namespace killable_detail

inline KillableChild::KillableChild(const QStringList& argv, const KillableSetup& setup) {
    using namespace killable_detail;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr;
    if (setup.outFile.isEmpty()) {
        if (!CreatePipe(&outRead, &outWrite, &sa, 0))
            return;
        SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    } else {
        outWrite = InheritableFile(setup.outFile);
    }
    HANDLE err = setup.errFile.isEmpty() ? GetStdHandle(STD_ERROR_HANDLE) : InheritableFile(setup.errFile);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto& [key, value] : setup.env)
        env.insert(QString::fromLocal8Bit(key), QString::fromLocal8Bit(value));
    QString block;
    for (const QString& entry : env.toStringList())
        block += entry + QChar(0);
    block += QChar(0);
    QString command;
    for (const QString& a : argv)
        command += (command.isEmpty() ? QString() : QStringLiteral(" ")) + Quoted(QDir::toNativeSeparators(a));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = outWrite;
    si.hStdError = err;
    std::wstring cmd = command.toStdWString();
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                        const_cast<wchar_t*>(reinterpret_cast<const wchar_t*>(block.utf16())), nullptr, &si, &pi_))
        pi_ = {};
    CloseHandle(outWrite);
    if (!setup.errFile.isEmpty())
        CloseHandle(err);
    fromChild_ = outRead;
}

inline bool KillableChild::started() const { return pi_.hProcess != nullptr; }

inline bool KillableChild::waitForOutput(int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 5) {
        DWORD available = 0;
        if (!PeekNamedPipe(fromChild_, nullptr, 0, nullptr, &available, nullptr))
            return false;
        if (available > 0)
            return true;
        Sleep(5);
    }
    return false;
}

inline void KillableChild::kill() { TerminateProcess(pi_.hProcess, kKilledExitCode); }

inline void KillableChild::askToEnd() { RequestEndOf(pi_.dwProcessId); }

inline bool KillableChild::waitKilled(int* exitCode) {
    // A program that does not end when asked is killed after a while, and then counts as killed.
    constexpr DWORD kEndWaitMs = 60000;
    if (WaitForSingleObject(pi_.hProcess, kEndWaitMs) != WAIT_OBJECT_0) {
        TerminateProcess(pi_.hProcess, kKilledExitCode);
        WaitForSingleObject(pi_.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(pi_.hProcess, &code);
    if (exitCode)
        *exitCode = int(code);
    return code == kKilledExitCode;
}

inline QByteArray KillableChild::output() {
    QByteArray out;
    char buffer[65536];
    DWORD n = 0;
    while (fromChild_ && ReadFile(fromChild_, buffer, sizeof buffer, &n, nullptr) && n > 0)
        out.append(buffer, int(n));
    return out;
}

inline void KillableChild::close() {
    if (fromChild_)
        CloseHandle(fromChild_);
    if (pi_.hThread)
        CloseHandle(pi_.hThread);
    if (pi_.hProcess)
        CloseHandle(pi_.hProcess);
    fromChild_ = nullptr;
    pi_ = {};
}

#else

inline KillableChild::KillableChild(const QStringList& argv, const KillableSetup& setup)
    : child_(StartChild(argv, ChildSetup{setup.env, setup.outFile, setup.errFile})) {}

inline bool KillableChild::started() const { return child_.pid > 0; }

inline bool KillableChild::waitForOutput(int timeoutMs) {
    pollfd pfd{child_.fromChild, POLLIN, 0};
    return ::poll(&pfd, 1, timeoutMs) == 1;
}

inline void KillableChild::kill() { ::kill(child_.pid, SIGKILL); }

inline void KillableChild::askToEnd() { RequestEndOf(child_.pid); }

inline bool KillableChild::waitKilled(int* exitCode) {
    ::waitpid(child_.pid, &status_, 0);
    if (exitCode)
        *exitCode = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    return WIFSIGNALED(status_);
}

inline QByteArray KillableChild::output() {
    QByteArray out;
    char buffer[65536];
    for (ssize_t n; child_.fromChild >= 0 && (n = ::read(child_.fromChild, buffer, sizeof buffer)) > 0;)
        out.append(buffer, n);
    return out;
}

inline void KillableChild::close() {
    if (child_.fromChild >= 0)
        ::close(child_.fromChild);
    if (child_.toChild >= 0)
        ::close(child_.toChild);
    child_.fromChild = child_.toChild = -1;
}

#endif

} // namespace tev::test
