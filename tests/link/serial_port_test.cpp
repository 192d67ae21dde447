#include "link/serial_port.h"
#include "support/pty_pair.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <chrono>
#include <thread>
#ifndef _WIN32
#include "support/held_in_child.h"

#include <csignal>
#include <sys/wait.h>
#endif

namespace tev {
namespace {

using test::PtyPair;

TEST(SerialConversions, Table) {
    struct {
        const char* text;
        int parity;
    } parities[] = {{"EVEN", ParityEven}, {"E", ParityEven}, {"even", ParityEven}, {"ODD", ParityOdd},
                    {"o", ParityOdd},     {"NONE", ParityNone}, {"N", ParityNone}, {"MARK", ParityNone}, {"", ParityNone}};
    for (const auto& c : parities)
        EXPECT_EQ(ParityCodeOf(c.text), c.parity) << c.text;
    struct {
        const char* text;
        int bits;
    } dataBits[] = {{"5", 5}, {"6", 6}, {"7", 7}, {"8", 8}, {"9", 8}, {"", 8}, {" 7", 8}};
    for (const auto& c : dataBits)
        EXPECT_EQ(DataBitsCodeOf(c.text), c.bits) << c.text;
    struct {
        const char* text;
        int code;
    } stopBits[] = {{"1", OneStopBit}, {"2", TwoStopBits}, {"1.5", OneAndHalfStopBits}, {"", OneAndHalfStopBits}};
    for (const auto& c : stopBits)
        EXPECT_EQ(StopBitsCodeOf(c.text), c.code) << c.text;
    struct {
        const char* text;
        int baud;
    } bauds[] = {{"57600", 57600}, {"9600", 9600}, {"x", 0}, {"user", 0}, {"", 0}, {"-5", 0}, {"12a", 0}};
    for (const auto& c : bauds)
        EXPECT_EQ(BaudValueOf(c.text), c.baud) << c.text;
    struct {
        const char* name;
        const char* path;
#ifdef _WIN32
    } ports[] = {{"COM1", "\\\\.\\COM1"}, {"COM10", "\\\\.\\COM10"}, {"COM256", "\\\\.\\COM256"}};
#else
    } ports[] = {{"COM1", "/dev/ttyS0"}, {"COM12", "/dev/ttyS11"}, {"com3", "/dev/ttyS2"},
                 {"/dev/ttyUSB0", "/dev/ttyUSB0"}, {"COMx", "COMx"}, {"COM0", "COM0"}};
#endif
    for (const auto& c : ports)
        EXPECT_EQ(SerialDevicePath(c.name), c.path) << c.name;
}

TEST(SerialConversions, CharTime) {
    EXPECT_NEAR(CharTimeMs(57600, ParityEven, OneStopBit, 8), 11000.0 / 57600, 1e-9);  // 0.19097
    EXPECT_NEAR(CharTimeMs(57600, ParityEven, TwoStopBits, 8), 13000.0 / 57600, 1e-9);
    EXPECT_NEAR(CharTimeMs(9600, ParityNone, OneAndHalfStopBits, 7), 10000.0 / 9600, 1e-9);
    EXPECT_EQ(CharTimeMs(0, ParityEven, OneStopBit, 8), 0.0);
}

// The parity the pseudo-terminal tests set up. Wine reads the line back after setting it and
// refuses what did not stick, and pseudo-terminals take no parity bit (the kernel keeps them at
// 8 bits without parity), so under Wine they run without one.
#ifdef _WIN32
constexpr int kPtyParity = ParityNone;
#else
constexpr int kPtyParity = ParityEven;
#endif

class SerialOnPty : public ::testing::Test {
protected:
    PtyPair pty;
    SerialPort port;
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        ASSERT_TRUE(port.PortOpen(pty.path()));
        ASSERT_TRUE(port.PortSetup(57600, kPtyParity, 8, OneStopBit)) << port.lastError().toStdString();
    }
};

TEST_F(SerialOnPty, OpeningTwiceKeepsTheFirstHandle) {
    EXPECT_TRUE(port.PortOpen(pty.path()));
    EXPECT_TRUE(port.PortOpen("/dev/does-not-exist"));  // already open: not reopened
    EXPECT_FALSE(port.PortClose());
    EXPECT_FALSE(port.isOpen());
    EXPECT_FALSE(port.PortOpen("/dev/does-not-exist"));
}

TEST_F(SerialOnPty, APortHeldByAnotherProgramCannotBeOpened) {
    port.PortClose();
#ifdef _WIN32
    // A port is held by its handle, whoever opened it: another one here stands for another program.
    SerialPort other;
    ASSERT_TRUE(other.PortOpen(pty.path()));
    EXPECT_FALSE(port.PortOpen(pty.path()));
    EXPECT_FALSE(port.isOpen());
    other.PortClose();
#else
    // The child keeps its port open until it is killed.
    test::HeldInChild other([&] { return (new SerialPort)->PortOpen(pty.path()); });
    ASSERT_TRUE(other.ok());
    EXPECT_FALSE(port.PortOpen(pty.path()));
    other.release();
#endif
    EXPECT_TRUE(port.PortOpen(pty.path()));
}

TEST_F(SerialOnPty, WritesTheTextAndReadsTheAnswer) {
    ASSERT_TRUE(port.PortTimeouts(100, 10, 0));
    const QByteArray frame("\x01\xa2" "7000" "70\x04", 9);
    ASSERT_TRUE(port.PortWrite(frame));
    EXPECT_EQ(pty.read(9, 1000), frame);
    pty.write("\x02\xa2" "answer\x03");
    const auto r = port.PortRead();
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.text, "\x02\xa2" "answer\x03");
}

TEST_F(SerialOnPty, WriteDiscardsWhatWasLeftFromBefore) {
    ASSERT_TRUE(port.PortTimeouts(60, 10, 0));
    pty.write("stale answer");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(port.PortWrite("req"));
    pty.read(3, 500);
    EXPECT_TRUE(port.PortRead().text.isEmpty());
}

TEST_F(SerialOnPty, ReadListensForRepeatsPlusOneWindows) {
    for (int repeats : {0, 2}) {
        ASSERT_TRUE(port.PortTimeouts(100, 10, repeats));
        QElapsedTimer t;
        t.start();
        const auto r = port.PortRead();
        const qint64 ms = t.elapsed();
        EXPECT_TRUE(r.text.isEmpty());
        EXPECT_FALSE(r.failed);
        EXPECT_GE(ms, 100 * (repeats + 1) - 5) << repeats;
        EXPECT_LT(ms, 100 * (repeats + 1) + 150) << repeats;
    }
}

#ifdef _WIN32
// A read lasts its whole time-out: a module that answers in the window's last millisecond is heard.
// Judged by the least time a silent read takes, which no load can shorten.
TEST_F(SerialOnPty, ASilentReadLastsItsWholeWindow) {
    for (int windowMs : {10, 11, 13, 30})
        for (int repeats : {0, 2}) {
            ASSERT_TRUE(port.PortTimeouts(windowMs, 10, repeats));
            const auto start = std::chrono::steady_clock::now();
            const auto r = port.PortRead();
            const auto took = std::chrono::steady_clock::now() - start;
            EXPECT_TRUE(r.text.isEmpty());
            EXPECT_GE(took, std::chrono::milliseconds(windowMs * (repeats + 1))) << windowMs << " ms, " << repeats;
        }
}
#endif

TEST_F(SerialOnPty, AnAnswerInTwoPiecesComesBackWhole) {
    ASSERT_TRUE(port.PortTimeouts(300, 10, 0));
    std::thread peer([this] {
        pty.write("\x02" "first half ");
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        pty.write("second half\x03");
    });
    const auto r = port.PortRead();
    peer.join();
    EXPECT_EQ(r.text, "\x02" "first half second half\x03");
}

TEST_F(SerialOnPty, AnAnswerArrivingAfterTheLastWindowIsCut) {
    ASSERT_TRUE(port.PortTimeouts(80, 10, 1));
    std::thread peer([this] {
        pty.write("early");
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        pty.write("late");
    });
    const auto r = port.PortRead();
    peer.join();
    EXPECT_EQ(r.text, "early");
}

TEST_F(SerialOnPty, FiveHundredTwelveBytesAndMoreGiveNothing) {
    ASSERT_TRUE(port.PortTimeouts(100, 10, 0));
    pty.write(QByteArray(511, 'a'));
    EXPECT_EQ(port.PortRead().text.size(), 511);
    pty.write(QByteArray(600, 'b'));
    EXPECT_TRUE(port.PortRead().text.isEmpty());
}

TEST_F(SerialOnPty, ZeroReceiveTimeOutNeverReachesThePort) {
    ASSERT_TRUE(port.PortTimeouts(0, 0, 0));
    EXPECT_EQ(port.receiveMs(), SerialPort::kMinReceiveMs);
}

TEST_F(SerialOnPty, ABaudRateThatIsNoNumberFailsSetup) {
    EXPECT_FALSE(port.PortSetup(0, ParityEven, 8, OneStopBit));
#ifdef _WIN32
    EXPECT_TRUE(port.PortSetup(12345, ParityNone, 8, TwoStopBits));  // (the pseudo-terminal keeps 8 bits)
#else
    EXPECT_TRUE(port.PortSetup(12345, ParityNone, 7, TwoStopBits));  // rates without a B-constant work
#endif
}

TEST_F(SerialOnPty, AVanishedDeviceIsAFailureNotSilence) {
#ifdef _WIN32
    GTEST_SKIP() << "Wine reads a pseudo-terminal whose far end is gone as a silent line";
#endif
    ASSERT_TRUE(port.PortTimeouts(100, 10, 0));
    pty.closeMaster();
    EXPECT_TRUE(port.PortRead().failed);
}

// A real UART keeps its line settings across close and open, and so does a pseudo-terminal: every
// set-up after the first (reconnect, Stop then Start, a one-shot read, the next program start) finds
// the settings the last one left, standard speeds and others in any order.
TEST(SerialSetupAgain, AnyNumberOfSetupsOfOneDevice) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    const int speeds[] = {57600, 12345, 9600, 250000, 19200, 57600, 12345};
    auto exchange = [&](SerialPort& port, int baud) {
        SCOPED_TRACE(baud);
        ASSERT_TRUE(port.PortTimeouts(300, 10, 0));
        ASSERT_TRUE(port.PortWrite("req"));
        EXPECT_EQ(pty.read(3, 1000), "req");
        pty.write("\x02" "ans\x03");
        EXPECT_EQ(port.PortRead().text, "\x02" "ans\x03");
    };
    for (int baud : speeds) {
        SerialPort port;
        ASSERT_TRUE(port.PortOpen(pty.path()));
        ASSERT_TRUE(port.PortSetup(baud, kPtyParity, 8, OneStopBit)) << baud << ": " << port.lastError().toStdString();
        // The same port set up again while open (a one-shot read while the scan holds the link).
        ASSERT_TRUE(port.PortSetup(baud, kPtyParity, 8, OneStopBit)) << baud << ": " << port.lastError().toStdString();
        exchange(port, baud);
        port.PortClose();
    }
#ifndef _WIN32
    // The next program start: another process sets up the line the first one left behind.
    for (int baud : {57600, 38400}) {
        const pid_t child = ::fork();
        if (child == 0) {
            SerialPort port;
            const bool ok = port.PortOpen(pty.path()) && port.PortSetup(baud, ParityEven, 8, OneStopBit) &&
                            port.PortSetup(baud, ParityNone, 8, TwoStopBits);
            ::_exit(ok ? 0 : 1);
        }
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << baud;
    }
#endif
    SerialPort port;
    ASSERT_TRUE(port.PortOpen(pty.path()));
    ASSERT_TRUE(port.PortSetup(57600, kPtyParity, 8, OneStopBit)) << port.lastError().toStdString();
    exchange(port, 57600);
}

TEST(SerialPortClosed, EverythingFailsHarmlessly) {
    SerialPort port;
    EXPECT_FALSE(port.PortSetup(57600, ParityEven, 8, OneStopBit));
    EXPECT_FALSE(port.PortTimeouts(10, 10, 0));
    EXPECT_FALSE(port.PortWrite("x"));
    const auto r = port.PortRead();
    EXPECT_TRUE(r.text.isEmpty());
    EXPECT_FALSE(r.failed);
    EXPECT_FALSE(port.PortClose());
}

} // namespace
} // namespace tev
