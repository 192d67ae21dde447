#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

namespace tev {

// Runs functions on the thread this object lives in, posted from any thread. A queued call of a
// lambda would carry the function inside a Qt event, handed between the threads under Qt's own
// locks, which the thread sanitizer cannot see (Qt is not built with it): every such hand-over
// would look like a race, and whatever the function touches would be checked against nothing. Here
// the functions wait in a queue under a standard mutex, which the sanitizer follows; the Qt event
// only says "one more". One event per function, so the functions keep their order against the
// other events the thread gets. Functions still waiting when this object goes are dropped unrun.
class QueuedCalls : public QObject {
    Q_OBJECT
public:
    explicit QueuedCalls(QObject* parent = nullptr) : QObject(parent) {}

    void post(std::function<void()> fn);

private:
    Q_INVOKABLE void runOne();

    std::mutex mutex_;
    std::deque<std::function<void()>> pending_;
};

} // namespace tev
