#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace tev {

// Line settings as the port needs them.
enum ParityCode : int { ParityNone = 0, ParityOdd = 1, ParityEven = 2 };
enum StopBitsCode : int { OneStopBit = 0, OneAndHalfStopBits = 1, TwoStopBits = 2 };

// "EVEN"/"E" even, "ODD"/"O" odd (any case), anything else none.
int ParityCodeOf(const QString& parity);
// "5", "6", "7" as such, anything else 8.
int DataBitsCodeOf(const QString& dataBits);
// "1" one, "2" two, anything else one and a half.
int StopBitsCodeOf(const QString& stopBits);
// The baud rate of a decimal text; 0 when the text is not a positive decimal number.
int BaudValueOf(const QString& baud);
// Milliseconds one character takes: (data bits + parity bit + stop-bits code + 2) * 1000 / baud.
// 0 for a baud rate of 0, so that callers fall back to fixed time-outs.
double CharTimeMs(int baud, int parityCode, int stopBitsCode, int dataBits);

// The device a stored port name stands for. On Windows "COMn" opens as "\\.\COMn" (the only
// name by which COM10 and above open). Elsewhere "COMn" is the n-th serial port (/dev/ttyS<n-1>)
// and anything else is taken as a device path.
QString SerialDevicePath(const QString& portName);

// One serial port: the Win32 communications functions on Windows, POSIX termios elsewhere. It
// takes no lock of its own and may be used from any thread, one at a time (the link control keeps
// two transactions from overlapping).
class SerialPort {
public:
    // A receive time-out of 0 would make no sense on the line; this is the least one used.
    static constexpr int kMinReceiveMs = 10;
    // Writing hands the frame to the driver, whose queue may hold it up for a moment (a USB
    // adapter's frame): a write is never given less time than this, whatever the transmit time-out.
    static constexpr int kMinWriteMs = 50;
    static constexpr int kChunk = 512;
    // Bytes that follow each other closer than this belong to one answer, whatever the speed.
    static constexpr int kMinQuietGapMs = 20;
    static constexpr int kQuietGapChars = 4;
    // The last byte of every answer on this line (the frame format's end marker, which occurs
    // nowhere else in an answer): once it has come, nothing of the answer is still due.
    static constexpr char kAnswerEnd = 0x03;

    SerialPort();
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens the port exclusively (Windows: no sharing; elsewhere flock on the device, then
    // TIOCEXCL). An already open port is kept (on Windows its queues are set again). False when the
    // device is missing or another program holds it.
    bool PortOpen(const QString& portName, int queueSize = kChunk);
    // Always false ("no error").
    bool PortClose();
    bool isOpen() const;
    // Raw binary line, parity checked, NUL bytes dropped, no flow control, DTR off, RTS only while
    // sending where the driver can do RS-485 direction control. False without an open port or for
    // a baud rate of 0 (see lastError()).
    bool PortSetup(int baud, int parityCode, int dataBits, int stopBitsCode);
    bool PortTimeouts(int receiveMs, int transmitMs, int readRepeats);
    // Discards pending input and output, then writes every byte within the transmit time-out.
    bool PortWrite(const QByteArray& text);
    struct ReadResult {
        QByteArray text;   // empty when nothing arrived or 512 bytes and more did
        bool failed = false;
    };
    // Listens for (read repeats + 1) receive time-outs. An answer still arriving when a window ends
    // is read on until its end marker comes or the line has been quiet for quietGapMs(), so that it
    // comes back whole.
    ReadResult PortRead();
    // The quiet time that ends an answer: a few characters, and never less than kMinQuietGapMs.
    int quietGapMs() const;

    QString lastError() const { return lastError_; }
    int receiveMs() const { return receiveMs_; }
    int readRepeats() const { return readRepeats_; }

private:
    // One read call: what arrives within the receive time-out, at most `room` bytes.
    bool readWindow(QByteArray& chunk, int room);
    // The time-outs as the port gets them: never a receive time-out below kMinReceiveMs.
    void keepTimeouts(int receiveMs, int transmitMs, int readRepeats);

#ifdef Q_OS_WIN
    void* handle_;  // INVALID_HANDLE_VALUE while closed
    void* claim_;   // this program's hold on the port while it is open
#else
    int fd_ = -1;
#endif
    int receiveMs_ = kMinReceiveMs;
    int transmitMs_ = kMinReceiveMs;
    int readRepeats_ = 0;
    double charTimeMs_ = 0.0;  // of the line as last set up
    QString lastError_;
};

} // namespace tev
