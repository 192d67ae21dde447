#pragma once

#include <QStringList>

#include <functional>

namespace tev {

// The program without windows: the same start-up, the scan started at once, every log line also
// on standard output, and on SIGINT or SIGTERM the exit sequence. Returns the exit code. It runs
// in the application the caller made, or in a QCoreApplication of its own.
class Session;
// `configure` adds what the program brings beyond the core (the workbook export).
int RunHeadless(int argc, char** argv, int channel, const std::function<void(Session&)>& configure = {});

} // namespace tev
