// The serial read window lasts its whole receive time-out, to the last fraction of a millisecond:
// a module answering just before the window ends is heard. Judged by lower bounds on a silent line
// and, for an answer at the window's end, by the program's clock moved by the test, never by how
// fast the machine happens to be.
#include "base/clock.h"
#include "link/link_status.h"
#include "link/serial_port.h"
#include "protocol/frame.h"
#include "sim_module.h"
#include "support/pty_pair.h"

#include <gtest/gtest.h>

#include <QFile>

#include <chrono>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace tev {
namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Real time, but at the call the test chooses it reads exactly `at` past the first call (the start
// of the read window), however long the test's own step took; from there on it runs with real time.
class SteppedClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    Steady::time_point steadyNow() const override {
        const int call = calls_++;
        if (call == 0)
            return first_ = Steady::now();
        if (call < stepAt)
            return Steady::now();
        if (call == stepAt) {
            if (onStep)
                onStep();
            stepped_ = Steady::now();
        }
        return first_ + at + (Steady::now() - stepped_);
    }
    // The call of steadyNow() that reads `at` past the first; `onStep` runs just before.
    int stepAt = 1;
    Steady::duration at{};
    std::function<void()> onStep;

private:
    // Read only by the thread that reads the port.
    mutable int calls_ = 0;
    mutable Steady::time_point first_{}, stepped_{};
};

class ClockInstalled {
public:
    explicit ClockInstalled(Clock& c) { Clock::setInstance(&c); }
    ~ClockInstalled() { Clock::setInstance(nullptr); }
};

class SerialWindowTest : public ::testing::Test {
protected:
    test::PtyPair pty;
    SerialPort port;
    int farEnd = -1;  // a second descriptor of the port's side, to see what has reached it

    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        farEnd = ::open(QFile::encodeName(pty.path()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(farEnd, 0);
        ASSERT_TRUE(port.PortOpen(pty.path()));
        ASSERT_TRUE(port.PortSetup(57600, ParityEven, 8, OneStopBit));
    }
    void TearDown() override {
        port.PortClose();
        if (farEnd >= 0)
            ::close(farEnd);
    }
    // Blocks until bytes written on the master side can be read on the port's side.
    bool arrived() const {
        pollfd pfd{farEnd, POLLIN, 0};
        return ::poll(&pfd, 1, 5000) == 1 && (pfd.revents & POLLIN);
    }
};

// A silent line: every read lasts at least (repeats + 1) whole receive time-outs.
TEST_F(SerialWindowTest, ASilentReadLastsItsWholeWindow) {
    const struct {
        int receiveMs, repeats;
    } rows[] = {{10, 0}, {11, 0}, {12, 2}, {25, 1}};
    for (const auto& r : rows) {
        ASSERT_TRUE(port.PortTimeouts(r.receiveMs, 10, r.repeats));
        const auto least = std::chrono::milliseconds(r.receiveMs * (r.repeats + 1));
        for (int i = 0; i < 5; ++i) {
            const auto start = Steady::now();
            const SerialPort::ReadResult got = port.PortRead();
            const auto lasted = Steady::now() - start;
            EXPECT_FALSE(got.failed);
            EXPECT_TRUE(got.text.isEmpty());
            EXPECT_GE(lasted, least) << r.receiveMs << " ms x " << (r.repeats + 1) << ": "
                                     << std::chrono::duration<double, std::milli>(lasted).count() << " ms";
        }
    }
}

// The module's answer (the simulator's) arrives in the window's last millisecond: 9.3 and 9.9 ms
// into a 10 ms window by the program's clock. It is read.
TEST_F(SerialWindowTest, AnAnswerInTheWindowsLastMillisecondIsRead) {
    sim::Module module(sim::ModuleOptions{}, [] { return qint64(0); });
    const FrameAddressing a{0xA1, false, 0x41};
    const QByteArray answer = module.handleText(EncodeFrame(BuildRequest(0x70, 2), a));
    ASSERT_FALSE(answer.isEmpty());
    for (const auto at : {9300us, 9900us}) {
        SCOPED_TRACE(at.count());
        ::tcflush(farEnd, TCIOFLUSH);
        SteppedClock clock;
        clock.at = at;
        clock.onStep = [&] {
            pty.write(answer);
            ASSERT_TRUE(arrived());
        };
        ASSERT_TRUE(port.PortTimeouts(10, 10, 0));
        const ClockInstalled installed(clock);
        const SerialPort::ReadResult got = port.PortRead();
        EXPECT_FALSE(got.failed);
        EXPECT_EQ(got.text, answer);
        TFrameBuffer out;
        int strays = 0;
        EXPECT_EQ(DecodeAnswerTo(got.text, a, BuildRequest(0x70, 2), out, strays), StatusOk);
    }
}

} // namespace
} // namespace tev
