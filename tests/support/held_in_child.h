#pragma once

#ifdef _WIN32
#include "support/held_in_child_win.h"
#else

#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace tev::test {

// Another process that takes something (a port, a lock) and keeps it until this object ends.
class HeldInChild {
public:
    explicit HeldInChild(const std::function<bool()>& take) {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            const char c = take() ? 'y' : 'n';
            (void)!::write(ready[1], &c, 1);
            ::pause();
            ::_exit(0);
        }
        char c = 0;
        ok_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c == 'y';
        ::close(ready[0]);
        ::close(ready[1]);
    }
    ~HeldInChild() { release(); }
    bool ok() const { return ok_; }
    // The child dies; what it held is free again.
    void release() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool ok_ = false;
};

} // namespace tev::test

#endif
