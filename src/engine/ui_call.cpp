#include "ui_call.h"

#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <thread>

namespace tev {

void UiCall::run(const std::function<void()>& fn) {
    if (QThread::currentThread() == thread()) {
        fn();
        return;
    }
    std::lock_guard caller(callers_);
    std::unique_lock lock(mutex_);
    pending_ = &fn;
    const quint64 ticket = ++posted_;
    lock.unlock();
    QMetaObject::invokeMethod(this, [this] { serve(); }, Qt::QueuedConnection);
    // Polled rather than waited on a condition variable: the thread sanitizer follows mutexes
    // exactly, and the wait is short.
    for (;;) {
        lock.lock();
        if (finished_ >= ticket)
            return;
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void UiCall::serve() {
    std::unique_lock lock(mutex_);
    const std::function<void()>* fn = pending_;
    pending_ = nullptr;
    if (!fn)
        return;
    lock.unlock();
    (*fn)();
    lock.lock();
    ++finished_;
}

} // namespace tev
