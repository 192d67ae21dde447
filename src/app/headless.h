#pragma once

#include <QStringList>

namespace tev {

// The program without windows: the same start-up, the scan started at once, every log line also
// on standard output, and on SIGINT or SIGTERM the exit sequence. Returns the exit code.
int RunHeadless(int argc, char** argv, int channel);

} // namespace tev
