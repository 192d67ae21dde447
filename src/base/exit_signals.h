#pragma once

#include <functional>

class QObject;

namespace tev {

// SIGINT and SIGTERM (logout, shutdown, `kill`, Ctrl+C) end the program through its exit sequence:
// the signal only wakes the event loop, and `onSignal` runs there, on the thread of `context`, once.
// False when the signals could not be watched.
bool WatchExitSignals(QObject* context, std::function<void()> onSignal);

} // namespace tev
