#pragma once

// Asking a program a test started to end, the way the system asks it: SIGTERM on Linux; on Windows
// WM_CLOSE to its top-level windows, as taskkill without /F does (a program without a console gets
// no console events; the program keeps a hidden window for such requests).

#include <QProcess>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <sys/types.h>
#endif

namespace tev::test {

#ifdef _WIN32
inline bool RequestEndOf(qint64 pid) {
    struct Search {
        DWORD pid;
        int asked;
    } search{DWORD(pid), 0};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == s->pid && PostMessageW(window, WM_CLOSE, 0, 0))
                ++s->asked;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.asked > 0;
}
#else
inline bool RequestEndOf(qint64 pid) { return ::kill(pid_t(pid), SIGTERM) == 0; }
#endif

inline bool RequestEnd(const QProcess& p) { return RequestEndOf(p.processId()); }

} // namespace tev::test
