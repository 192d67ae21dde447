#pragma once

#include "link/serial_port.h"
#include "link/transport.h"

namespace tev {

// The module on a local serial port: failures are status 13, every attempt of a transaction is
// made here, and the settings' pauses come before each write and each read.
class SerialTransport final : public Transport {
public:
    explicit SerialTransport(Pause pause) : pause_(std::move(pause)) {}

    uint8_t attempts(const TCommSetup& setup) const override { return setup.Retrying; }
    TransportStep open(const TCommSetup& setup, const QString& user) override;
    // A port is always reported closed, open or not.
    std::optional<int> close() override;
    void drop() override { port_.PortClose(); }
    TransportStep setUp(TCommSetup& setup) override;
    TransportStep setTimeouts(int receiveMs, int transmitMs, const TCommSetup& setup) override;
    int send(const QByteArray& frame, const TCommSetup& setup) override;
    int receive(QByteArray& text, const TCommSetup& setup) override;
    bool isOpen() const override { return port_.isOpen(); }
    QString description(const TCommSetup& setup) const override;

    SerialPort& port() { return port_; }

private:
    Pause pause_;
    SerialPort port_;
};

} // namespace tev
