#pragma once

// Asking a program a test started to end, the way the system asks it: SIGTERM on Linux; on Windows
// Ctrl+Break to the console process group the program leads, which it watches as console control
// events like Ctrl+C, closing its console, logoff and shutdown.

#include <QProcess>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

namespace tev::test {

// Before p.start(): on Windows the program leads a process group of its own, which the request is
// sent to (and which keeps the request away from the test program itself).
inline void PrepareEndRequest(QProcess& p) {
#ifdef _WIN32
    p.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* a) {
        a->flags |= CREATE_NEW_PROCESS_GROUP;
    });
#else
    (void)p;
#endif
}

inline bool RequestEnd(const QProcess& p) {
#ifdef _WIN32
    return GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, DWORD(p.processId())) != 0;
#else
    return ::kill(pid_t(p.processId()), SIGTERM) == 0;
#endif
}

} // namespace tev::test
