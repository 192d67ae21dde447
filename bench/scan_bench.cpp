// The scan's time per slot against its floor, over the gateway and over a pseudo-terminal, at the
// shortest period (0) and at 200 ms. The simulator answers at the line's speed (--pace), so every
// figure holds the frames' real time on the line, and the floor is reckoned from outside figures
// only: the state machine's pauses (p at the start of the slot's step and of the step after it, the
// period, 10..19 ms, on average 14.5), the pauses before each serial write and read, the serial read
// window, and the frames' time on the line at 57600 baud 8E1 (11 bits a character).
//   bench_scan [seconds per case, default 20] [period: only the cases of that period]
#include "bench_window.h"
#include "link/serial_port.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cmath>

namespace {

// The frames of one slot: the state read (request 9 characters, answer 65) and the values read
// (request 9, answer 33), as the command table sizes their time-outs.
struct Exchange {
    int request;
    int answer;
};
constexpr Exchange kSlotExchanges[] = {{9, 65}, {9, 33}};
constexpr double kMeanRandomPauseMs = 14.5;  // 10..19 ms, whole milliseconds

struct Case {
    bool pty;
    int period;
};

// The floor of one slot with the program's settings as loaded.
double floorMs(const tev::TCommSetup& c, bool pty) {
    const int p = std::max(c.ScanPeriod / 10, 30);
    const double charMs = tev::CharTimeMs(57600, tev::ParityEven, tev::OneStopBit, 8);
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
        r.session().scan().StopScan();
        const double floor = floorMs(r.session().commSetup(), c.pty);
        // The goal: the floor and 1 % more (at period 0 that is a millisecond a slot).
        char control[96];
        std::snprintf(control, sizeof control, "floor %.2f ms; over it %+.2f ms (ratio %.3f)", floor,
                      perSlot - floor, perSlot / floor);
        tev::bench::report(name, perSlot, floor * 1.01, "ms", control,
                           std::to_string(read) + " slots");
    }
    return 0;
}
