#pragma once

namespace tev {

// Sets input and output speed to any rate the driver accepts (termios2 with BOTHER), so that rates
// without a B-constant work too. Kept apart because the kernel's termios2 header clashes with libc's.
bool SetSerialBaud(int fd, int baud);

} // namespace tev
