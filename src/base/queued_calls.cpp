#include "queued_calls.h"

#include <QMetaObject>

namespace tev {

void QueuedCalls::post(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(fn));
    }
    // By name: the event is then made and freed inside Qt, and holds nothing of ours.
    QMetaObject::invokeMethod(this, "runOne", Qt::QueuedConnection);
}

void QueuedCalls::runOne() {
    std::function<void()> fn;
    {
        std::lock_guard lock(mutex_);
        if (pending_.empty())
            return;
        fn = std::move(pending_.front());
        pending_.pop_front();
    }
    fn();
}

} // namespace tev
