#include "pty_line.h"

namespace tev::sim {

// No pseudo-terminals on Windows: the line's timing is never asked for.
bool ReadLineTiming(int, int&, int&) { return false; }

} // namespace tev::sim
