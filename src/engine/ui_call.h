#pragma once

#include "base/queued_calls.h"

#include <QObject>

#include <condition_variable>
#include <functional>
#include <mutex>

namespace tev {

// Runs a function on the thread this object lives in (the user-interface thread) and waits until
// it has run. The hand-over goes through a standard mutex and condition variable, so everything
// the caller wrote before is visible to the function and everything it wrote is visible after,
// in a way the thread sanitizer can check; the caller sleeps until it is woken, once, by the
// call's end. A call made on the object's own thread runs at once.
class UiCall : public QObject {
public:
    explicit UiCall(QObject* parent = nullptr) : QObject(parent) {}
    void run(const std::function<void()>& fn);

private:
    void serve();

    QueuedCalls calls_{this};
    std::mutex mutex_;
    std::condition_variable done_;
    const std::function<void()>* pending_ = nullptr;
    quint64 posted_ = 0;
    quint64 finished_ = 0;
    std::mutex callers_;  // one waiting call at a time
};

} // namespace tev
