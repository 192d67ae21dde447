#include "exit_signals.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <cstdio>
#include <windows.h>

namespace tev {

namespace {

// Ctrl+C, Ctrl+Break, the console's close button, logoff and shutdown reach the program as console
// control events on a thread of the system's; the exit sequence runs on the context's thread.
std::function<void()>* exitHandler = nullptr;
QPointer<QObject> exitContext;
std::atomic<bool> exitStarted{false};

BOOL WINAPI onControl(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    // A second event while the sequence runs changes nothing.
    if (exitStarted.exchange(true) || !exitContext)
        return TRUE;
    QMetaObject::invokeMethod(exitContext.data(), [] { (*exitHandler)(); }, Qt::QueuedConnection);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // The system ends the process when this returns: give the sequence its time (the system
        // allows a few seconds) while the context's thread runs it.
        constexpr DWORD kExitWaitMs = 4500;
        Sleep(kExitWaitMs);
    }
    return TRUE;
}

} // namespace

bool WatchExitSignals(QObject* context, std::function<void()> handler) {
    delete exitHandler;
    exitHandler = new std::function<void()>(std::move(handler));
    exitContext = context;
    exitStarted = false;
    if (!SetConsoleCtrlHandler(onControl, TRUE)) {
        std::fprintf(stderr, "tevrf: SetConsoleCtrlHandler failed\n");
        return false;
    }
    return true;
}

} // namespace tev
