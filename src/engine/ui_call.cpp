#include "ui_call.h"

#include <QThread>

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
    calls_.post([this] { serve(); });
    // Woken by the call's end rather than looking every fraction of a millisecond: eight copies
    // side by side each make a few such calls a slot, and every look was a wake-up.
    lock.lock();
    done_.wait(lock, [&] { return finished_ >= ticket; });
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
    lock.unlock();
    done_.notify_all();
}

} // namespace tev
