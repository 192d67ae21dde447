#pragma once

namespace tev {

// The whole line set-up in one call: raw 8-bit mode, receiver on, the frame format and the speed.
// Done with termios2 (TCGETS2/TCSETS2) from start to end, so that a speed without a B-constant
// (BOTHER), left on the device by an earlier set-up or an earlier program, never meets the
// classic termios calls, which refuse it. Standard rates are set with their B-constant, so other
// programs find the device as they expect it. Kept apart because the kernel's termios2 header
// clashes with libc's. False with errno set when the driver refuses.
struct SerialLine {
    int baud = 0;
    int dataBits = 8;      // 5..8
    int parity = 0;        // 0 none, 1 odd, 2 even
    bool twoStopBits = false;
};
bool SetSerialLine(int fd, const SerialLine& line);

} // namespace tev
