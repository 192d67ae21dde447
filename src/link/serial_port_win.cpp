#include "serial_port.h"

#include "link/serial_calls.h"

#include <windows.h>

#include <algorithm>
#include <string>

namespace tev {

namespace {

QString SystemErrorText(unsigned long error) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, DWORD(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message = n > 0 ? QString::fromWCharArray(text, int(n)).trimmed() : QString();
    if (text)
        LocalFree(text);
    if (message.isEmpty())
        message = QStringLiteral("system error %1").arg(error);
    return message;
}

// Port names are plain ASCII ("COM3", "COM10"); anything else cannot name a COM port.
std::string PortNameBytes(const QString& portName) { return portName.toLatin1().toStdString(); }

} // namespace

QString SerialDevicePath(const QString& portName) {
    return QString::fromStdString(win32::DeviceName(PortNameBytes(portName)));
}

SerialPort::SerialPort() : handle_(win32::InvalidHandle()), claim_(win32::InvalidHandle()) {}

bool SerialPort::isOpen() const { return handle_ != win32::InvalidHandle(); }

bool SerialPort::PortOpen(const QString& portName, int queueSize) {
    if (isOpen()) {
        // Already open: not reopened, only the queues set again.
        if (SetupComm(handle_, DWORD(queueSize), DWORD(queueSize)))
            return true;
        lastError_ = SystemErrorText(GetLastError());
        return false;
    }
    const std::string name = PortNameBytes(portName);
    claim_ = win32::ClaimPort(name);
    if (claim_ == win32::InvalidHandle()) {
        lastError_ = SystemErrorText(GetLastError());
        return false;
    }
    unsigned long error = 0;
    handle_ = win32::OpenComm(name, unsigned(queueSize), error);
    if (!isOpen()) {
        win32::ReleaseClaim(claim_);
        claim_ = win32::InvalidHandle();
    }
    if (error != 0)
        lastError_ = SystemErrorText(error);
    else
        lastError_.clear();
    return isOpen() && error == 0;
}

bool SerialPort::PortClose() {
    win32::CloseComm(handle_);
    handle_ = win32::InvalidHandle();
    win32::ReleaseClaim(claim_);
    claim_ = win32::InvalidHandle();
    return false;
}

bool SerialPort::PortSetup(int baud, int parityCode, int dataBits, int stopBitsCode) {
    if (!isOpen())
        return false;
    if (baud <= 0) {
        lastError_ = QStringLiteral("baud rate is not a number");
        return false;
    }
    unsigned long error = 0;
    if (!win32::SetupCommLine(handle_, baud, parityCode, dataBits, stopBitsCode, error)) {
        lastError_ = SystemErrorText(error);
        return false;
    }
    charTimeMs_ = CharTimeMs(baud, parityCode, stopBitsCode, dataBits);
    lastError_.clear();
    return true;
}

bool SerialPort::PortTimeouts(int receiveMs, int transmitMs, int readRepeats) {
    keepTimeouts(receiveMs, transmitMs, readRepeats);
    if (!isOpen())
        return false;
    unsigned long error = 0;
    if (!win32::SetCommWindow(handle_, unsigned(receiveMs_), unsigned(std::max(transmitMs_, kMinWriteMs)), error)) {
        lastError_ = SystemErrorText(error);
        return false;
    }
    return true;
}

bool SerialPort::PortWrite(const QByteArray& text) {
    if (!isOpen())
        return false;
    unsigned long error = 0;
    if (!win32::PurgeAndWrite(handle_, text.constData(), std::size_t(text.size()), error)) {
        lastError_ = SystemErrorText(error);
        return false;
    }
    return true;
}

bool SerialPort::readWindow(QByteArray& chunk, int room) {
    const win32::ReadWindowPlan plan{unsigned(receiveMs_), unsigned(std::max(transmitMs_, kMinWriteMs)),
                                     unsigned(quietGapMs()), kAnswerEnd};
    std::string bytes;
    unsigned long error = 0;
    const bool ok = win32::ReadWindow(handle_, plan, bytes, std::size_t(room), error);
    if (!ok) {
        lastError_ = SystemErrorText(error);
        return false;
    }
    chunk = QByteArray::fromStdString(bytes);
    return true;
}

} // namespace tev
