#include "serial_port.h"

#include <algorithm>
#include <cmath>

namespace tev {

int ParityCodeOf(const QString& parity) {
    const QString p = parity.toUpper();
    if (p == QLatin1String("EVEN") || p == QLatin1String("E"))
        return ParityEven;
    if (p == QLatin1String("ODD") || p == QLatin1String("O"))
        return ParityOdd;
    return ParityNone;
}

int DataBitsCodeOf(const QString& dataBits) {
    if (dataBits == QLatin1String("5") || dataBits == QLatin1String("6") || dataBits == QLatin1String("7"))
        return dataBits.toInt();
    return 8;
}

int StopBitsCodeOf(const QString& stopBits) {
    if (stopBits == QLatin1String("1"))
        return OneStopBit;
    if (stopBits == QLatin1String("2"))
        return TwoStopBits;
    return OneAndHalfStopBits;
}

int BaudValueOf(const QString& baud) {
    for (QChar c : baud)
        if (!c.isDigit())
            return 0;
    bool ok = false;
    const int v = baud.toInt(&ok);
    return ok && v > 0 ? v : 0;
}

double CharTimeMs(int baud, int parityCode, int stopBitsCode, int dataBits) {
    if (baud <= 0)
        return 0.0;
    return (dataBits + (parityCode != 0 ? 1 : 0) + stopBitsCode + 2) * 1000.0 / baud;
}

SerialPort::~SerialPort() { PortClose(); }

void SerialPort::keepTimeouts(int receiveMs, int transmitMs, int readRepeats) {
    readRepeats_ = std::max(0, readRepeats);
    receiveMs_ = std::max(receiveMs, kMinReceiveMs);
    transmitMs_ = std::max(transmitMs, 0);
}

int SerialPort::quietGapMs() const {
    return std::max(kMinQuietGapMs, int(std::ceil(kQuietGapChars * charTimeMs_)));
}

SerialPort::ReadResult SerialPort::PortRead() {
    ReadResult r;
    if (!isOpen())
        return r;
    int counter = readRepeats_;
    QByteArray received;
    for (;;) {
        QByteArray chunk;
        if (!readWindow(chunk, kChunk)) {
            r.failed = true;
            return r;
        }
        // NUL bytes are noise on this line: the driver of the original discarded them.
        chunk.replace('\0', QByteArray());
        const qsizetype n = chunk.size();
        if (n > 0 && received.size() + n >= kChunk)
            return r;  // 512 bytes and more: nothing usable
        received += chunk;
        if (counter == 0)
            break;
        --counter;
    }
    r.text = received;
    return r;
}

} // namespace tev
