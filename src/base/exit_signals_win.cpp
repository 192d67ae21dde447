#include "exit_signals.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <cstdio>
#include <future>
#include <thread>
#include <windows.h>

namespace tev {

namespace {

// Ctrl+C, Ctrl+Break, the console's close button, logoff and shutdown reach the program as console
// control events on a thread of the system's; the exit sequence runs on the context's thread.
std::function<void()>* exitHandler = nullptr;
QPointer<QObject> exitContext;
std::atomic<bool> exitStarted{false};

// The exit sequence, once, on the context's thread.
void startExit() {
    if (exitStarted.exchange(true) || !exitContext)
        return;
    QMetaObject::invokeMethod(exitContext.data(), [] { (*exitHandler)(); }, Qt::QueuedConnection);
}

// A program without a console (a GUI-subsystem one whose output goes to pipes or files, as when it
// runs headless under a service manager) gets no console events: it is asked to end by messages to
// its top-level windows instead. A hidden one of its own takes them, on a thread of its own that
// does nothing else (so that no sender waits for the program's own thread): WM_CLOSE (taskkill
// without /F) and the end of the session at logoff or shutdown, after which the system ends the
// process.
constexpr wchar_t kRequestWindowClass[] = L"TevrfExitRequests";

LRESULT CALLBACK onRequestMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CLOSE:
        startExit();
        return 0;
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        // The process ends when this returns: wait for the sequence on the context's thread.
        if (wParam && !exitStarted.exchange(true) && exitContext)
            QMetaObject::invokeMethod(exitContext.data(), [] { (*exitHandler)(); }, Qt::BlockingQueuedConnection);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

bool makeRequestWindow() {
    static std::atomic<bool> made{false};
    if (made.exchange(true))
        return true;
    std::promise<bool> ready;
    std::future<bool> created = ready.get_future();
    std::thread([ready = std::move(ready)]() mutable {
        WNDCLASSW wc{};
        wc.lpfnWndProc = onRequestMessage;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kRequestWindowClass;
        RegisterClassW(&wc);
        const HWND window = CreateWindowExW(0, kRequestWindowClass, L"TEV-RF Configurator", WS_OVERLAPPED, 0, 0, 0,
                                            0, nullptr, nullptr, wc.hInstance, nullptr);
        ready.set_value(window != nullptr);
        if (!window)
            return;
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }).detach();
    return created.get();
}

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
    if (exitStarted.load())
        return TRUE;
    startExit();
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
    if (!makeRequestWindow()) {
        std::fprintf(stderr, "tevrf: the window for exit requests could not be made\n");
        return false;
    }
    return true;
}

} // namespace tev
