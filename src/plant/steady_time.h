#pragma once

#include <QtGlobal>

#include <chrono>

namespace tev {

// Milliseconds of a clock that only moves forward, for the plant link's pauses and throttles. The
// time of day stays the injectable clock's; these spans must not jump with it.
inline qint64 SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace tev
