// The scan's time per slot against its floor, over the gateway and over a pseudo-terminal, at the
// shortest period (0) and at 200 ms. The simulator answers at the line's speed (--pace), so every
// figure holds the frames' real time on the line, and the floor is reckoned from outside figures
// only: the state machine's pauses (p at the start of the slot's step and of the step after it, the
// period, 10..19 ms, on average 14.5), the pauses before each serial write and read, the serial read
// window, and the frames' time on the line. That time is the line's the simulator paces: through
// the gateway the serial line the gateway was told of (57600 baud 8E1 by default, 11 bits a
// character); on the pseudo-terminal the line as the device carries it, read back from it as the
// simulator reads it (a Linux pseudo-terminal keeps no parity bit: 8E1 is set, 8N1 is carried, 10
// bits a character). A figure below its floor by more than the run's noise (three standard errors of
// the mean slot, from the slots' own spread) means the floor or the measurement is wrong: the
// benchmark then fails.
//   bench_scan [seconds per case, default 20] [period: only the cases of that period]
#include "bench_window.h"
#include "link/serial_port.h"
#include "pty_line.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The frames of one slot: the state read (request 9 characters, answer 65) and the values read
// (request 9, answer 33), as the command table sizes their time-outs.
struct Exchange {
    int request;
    int answer;
};
constexpr Exchange kSlotExchanges[] = {{9, 65}, {9, 33}};
constexpr double kMeanRandomPauseMs = 14.5;  // 10..19 ms, whole milliseconds
// Standard errors of the mean slot that a figure may lie below its floor by chance.
constexpr double kNoiseStandardErrors = 3;

struct Case {
    bool pty;
    int period;
};

// The line the simulator paces its answers at: its speed and the bits of a character.
struct PacedLine {
    int baud = 0;
    int bitsPerChar = 0;
    double charMs() const { return 1000.0 * bitsPerChar / baud; }
};

// Through the gateway: the serial line it was told of. On the pseudo-terminal: the device's line as
// the simulator reads it (baud 0 when it cannot be read).
PacedLine pacedLine(const tev::TCommSetup& c, bool pty, const QString& ptyPath) {
    PacedLine line;
    if (pty) {
        int fd = ::open(ptyPath.toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            if (!tev::sim::ReadLineTiming(fd, line.baud, line.bitsPerChar))
                line.baud = 0;
            ::close(fd);
        }
        return line;
    }
    line.baud = c.Baud.toInt();
    // Start bit, data bits, parity bit, stop bits (one and a half counted as two, as a whole bit time
    // is what a character takes before the next can start).
    line.bitsPerChar = 1 + c.DataBits.toInt() + (tev::ParityCodeOf(c.Parity) != tev::ParityNone ? 1 : 0) +
                       (tev::StopBitsCodeOf(c.StopBits) == tev::OneStopBit ? 1 : 2);
    return line;
}

// The floor of one slot with the program's settings as loaded, on the line the simulator paces.
double floorMs(const tev::TCommSetup& c, bool pty, const PacedLine& line) {
    const int p = std::max(c.ScanPeriod / 10, 30);
    const double charMs = line.charMs();
    double ms = 2 * p + c.ScanPeriod + kMeanRandomPauseMs;
    for (const Exchange& e : kSlotExchanges) {
        const double wire = (e.request + e.answer) * charMs;
        if (!pty) {
            ms += wire;
            continue;
        }
        // A serial read lasts its window; an answer still on the line at its end is waited for.
        const double window = c.WaitBeforeReceive + (c.RepeatWait + 1) * double(c.TimeOut);
        ms += c.WaitBeforeSend + std::max(window, wire);
    }
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    tev::bench::offscreenUnlessChosen();
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(5, atoi(argv[1])) : 20;
    const int onlyPeriod = argc > 2 ? atoi(argv[2]) : -1;
    for (const Case& c : {Case{false, 0}, Case{true, 0}, Case{false, 200}, Case{true, 200}}) {
        if (onlyPeriod >= 0 && c.period != onlyPeriod)
            continue;
        const std::string name = std::string("scan: time per slot, period ") + std::to_string(c.period) + ", " +
                                 (c.pty ? "pseudo-terminal" : "gateway");
        tev::bench::WindowOnSim r({c.pty, !c.pty}, c.period);
        if (!r.ok()) {
            tev::bench::skipped(name, "the simulator did not start");
            continue;
        }
        if (!r.startScanning()) {
            tev::bench::skipped(name, "the scan did not start");
            continue;
        }
        // From the end of one slot to the end of the last one read in the time given.
        const int first = r.slotsRead();
        const qint64 firstNs = r.lastSlotNs();
        tev::bench::spin(seconds * 1000);
        const int read = r.slotsRead() - first;
        const double perSlot = double(r.lastSlotNs() - firstNs) / 1e6 / read;
        // Read while the program holds the line with its settings.
        const PacedLine line = pacedLine(r.session().commSetup(), c.pty, r.sim().ptyPath());
        r.session().scan().StopScan();
        if (line.baud <= 0 || line.bitsPerChar <= 0) {
            tev::bench::skipped(name, "the pseudo-terminal's line could not be read");
            ++tev::bench::figuresBelowFloor();
            continue;
        }
        std::vector<double> slotMs;
        const std::vector<qint64>& ends = r.slotEndsNs();
        for (size_t i = size_t(first); i < ends.size() && i < size_t(first + read); ++i)
            slotMs.push_back(double(ends[i] - ends[i - 1]) / 1e6);
        const double noise = kNoiseStandardErrors * tev::bench::standardError(slotMs);
        const double floor = floorMs(r.session().commSetup(), c.pty, line);
        const bool aboveFloor = tev::bench::checkFloor(name, perSlot, floor, noise, "ms");
        // The goal: the floor and 1 % more (at period 0 that is a millisecond a slot).
        char control[160];
        std::snprintf(control, sizeof control, "floor %.2f ms (%d baud, %d bits a character); over it %+.2f ms (ratio %.3f); noise %.2f ms",
                      floor, line.baud, line.bitsPerChar, perSlot - floor, perSlot / floor, noise);
        tev::bench::report(name, perSlot, floor * 1.01, "ms", control,
                           std::to_string(read) + " slots" + (aboveFloor ? "" : "; BELOW ITS FLOOR"));
    }
    return tev::bench::exitStatus();
}
