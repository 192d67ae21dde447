#pragma once

namespace tev::sim {

// The speed the configurator set on the pseudo-terminal, and the bits one character takes on such a
// line (start bit, data bits, parity bit, stop bits). False when the settings cannot be read.
bool ReadLineTiming(int fd, int& baud, int& bitsPerChar);

} // namespace tev::sim
