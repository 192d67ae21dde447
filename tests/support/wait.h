#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>
#include <thread>

namespace tev::test {

// Serves the event loop until `done` holds or `ms` have passed; returns whether it held.
inline bool waitUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace tev::test
