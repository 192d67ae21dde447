// Linked into the test programs of the thread sanitizer tree only.
//
// QProcess (Qt 6.4) starts a program with clone(CLONE_VM | CLONE_VFORK): the child runs in the
// parent's memory, on the parent's thread state, until it execs. The sanitizer's clone interceptor
// treats every clone as a fork and does its fork bookkeeping in the child too, so in this one shared
// memory the starting thread's counters are changed twice: started while it was the only thread,
// the thread's mutexes and other interceptors are no longer seen afterwards (a mutex-guarded hand-over
// is then reported as a race); started beside other threads, every access of the thread is ignored
// for the rest of the run (real races hidden). Such a start becomes a plain fork here, which the
// sanitizer follows: the child has memory of its own, runs Qt's child function and execs, as the
// sanitizer's own vfork interceptor does. Other clones go on to the sanitizer unchanged.
#include <dlfcn.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) {
    va_list rest;
    va_start(rest, arg);
    pid_t* parentTid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    pid_t* childTid = va_arg(rest, pid_t*);
    va_end(rest);

    constexpr int kVforkStyle = CLONE_VM | CLONE_VFORK;
    if ((flags & kVforkStyle) != kVforkStyle || (flags & CLONE_THREAD)) {
        using Clone = int (*)(int (*)(void*), void*, int, void*, pid_t*, void*, pid_t*);
        static const auto next = reinterpret_cast<Clone>(::dlsym(RTLD_NEXT, "clone"));
        if (!next) {
            errno = ENOSYS;
            return -1;
        }
        return next(fn, stack, flags, arg, parentTid, tls, childTid);
    }
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(fn(arg));
    if (pid > 0 && (flags & CLONE_PIDFD)) {
        // What the clone would have handed back: a descriptor of the child (close-on-exec, as there).
        const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
        if (pidfd < 0)
            return -1;
        *parentTid = pidfd;
    } else if (pid > 0 && (flags & CLONE_PARENT_SETTID)) {
        *parentTid = pid;
    }
    return pid;
}
