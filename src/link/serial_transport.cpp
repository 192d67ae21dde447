/*
 * Carries out the link control's steps on one local serial port. It converts the text settings
 * into the port's codes, puts the configured pauses before each write and read, and turns the
 * port's results into link statuses with a text for the log. Set-up, time-outs and sending all
 * report a failure until open has succeeded.
 */
#include "serial_transport.h"

#include "link/visible_text.h"

namespace tev {

QString SerialTransport::description(const TCommSetup& setup) const { return VisibleText(setup.COMPort); }

TransportStep SerialTransport::open(const TCommSetup& setup, const QString& /*user*/) {
    if (port_.PortOpen(setup.COMPort, SerialPort::kChunk))
        return {StatusOk, description(setup)};
    return {StatusPortFailure, description(setup) + QStringLiteral(" - used")};
}

std::optional<int> SerialTransport::close() {
    port_.PortClose();
    return StatusOk;
}

TransportStep SerialTransport::setUp(TCommSetup& setup) {
    // Text such as "9600x" or an empty string gives 0, which PortSetup refuses, so the call below
    // needs no check of its own.
    const int baud = BaudValueOf(setup.Baud);
    if (port_.PortSetup(baud, ParityCodeOf(setup.Parity), DataBitsCodeOf(setup.DataBits),
                        StopBitsCodeOf(setup.StopBits)))
        return {};
    // Without an open port there is nothing more to say than the failure itself.
    if (!port_.isOpen())
        return {StatusPortFailure, {}};
    if (baud == 0)
        return {StatusPortFailure, QStringLiteral("baud rate \"%1\" is not a number").arg(VisibleText(setup.Baud))};
    return {StatusPortFailure, port_.lastError()};
}

TransportStep SerialTransport::setTimeouts(int receiveMs, int transmitMs, const TCommSetup& setup) {
    return {port_.PortTimeouts(receiveMs, transmitMs, setup.RepeatWait) ? StatusOk : StatusPortFailure, {}};
}

int SerialTransport::send(const QByteArray& frame, const TCommSetup& setup) {
    pause_(setup.WaitBeforeSend);
    return port_.PortWrite(frame) ? StatusOk : StatusPortFailure;
}

int SerialTransport::receive(QByteArray& text, const TCommSetup& setup) {
    pause_(setup.WaitBeforeReceive);
    const SerialPort::ReadResult r = port_.PortRead();
    if (r.failed)
        return StatusPortFailure;
    // Empty covers a silent line and also an answer of 512 bytes or more, which PortRead drops.
    // The caller's text stays untouched here.
    if (r.text.isEmpty())
        return StatusNoAnswer;
    text = r.text;
    return StatusOk;
}

} // namespace tev
