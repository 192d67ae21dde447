#include "pty_line.h"

// termios2 gives the speed as a number whatever way it was set; kept apart from libc's termios.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace tev::sim {

bool ReadLineTiming(int fd, int& baud, int& bitsPerChar) {
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0 || tio.c_ospeed == 0)
        return false;
    baud = int(tio.c_ospeed);
    int data = 8;
    switch (tio.c_cflag & CSIZE) {
    case CS5: data = 5; break;
    case CS6: data = 6; break;
    case CS7: data = 7; break;
    default: break;
    }
    bitsPerChar = 1 + data + ((tio.c_cflag & PARENB) ? 1 : 0) + ((tio.c_cflag & CSTOPB) ? 2 : 1);
    return true;
}

} // namespace tev::sim
