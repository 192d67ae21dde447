#pragma once

#include "link/transport.h"

#include <QByteArray>
#include <QByteArrayList>

#include <functional>

namespace tev::test {

// A line scripted in memory, so that the link control and what sits on it can be tested without
// sockets or terminals. Every frame written is answered with what `reply` makes of it (by
// default the frame itself between the answer markers); a struck fault hits once,
// at the step it belongs to, and leaves the line as the real line of the same flavour would be
// left: a serial port stays open after a failed write or a silent module, a gateway connection
// is gone after a failed write, a broken line or an answer that came too late.
class FakeTransport final : public Transport {
public:
    enum class Flavour { Serial, Gateway };
    enum class Fault {
        None,
        OpenFails,
        SetupRefused,
        TimeoutsRefused,
        WriteFails,
        NoAnswer,        // nothing comes back within the time-out
        ShortAnswer,     // the first half of the answer, then silence
        LateAnswer,      // the answer comes after the receive gave up on it
        BrokenMidFrame,  // part of the answer, then the line is gone
        Garbage,         // bytes that are no frame at all
        CloseFails,      // the line will not close
    };
    static const char* nameOf(Fault fault);
    // What a garbled answer brings.
    static const QByteArray kGarbage;

    using Reply = std::function<QByteArray(const QByteArray& frame)>;
    static QByteArray Echo(const QByteArray& frame);

    explicit FakeTransport(Flavour flavour, Reply reply = Echo) : flavour_(flavour), reply_(std::move(reply)) {}

    void strike(Fault fault) { fault_ = fault; }
    // The frames that reached the line, in order.
    const QByteArrayList& written() const { return written_; }
    // The time-outs last taken.
    int receiveMs() const { return receiveMs_; }
    int transmitMs() const { return transmitMs_; }

    uint8_t attempts(const TCommSetup& setup) const override;
    TransportStep open(const TCommSetup& setup, const QString& user) override;
    std::optional<int> close() override;
    void drop() override { open_ = false; }
    TransportStep setUp(TCommSetup& setup) override;
    TransportStep setTimeouts(int receiveMs, int transmitMs, const TCommSetup& setup) override;
    int send(const QByteArray& frame, const TCommSetup& setup) override;
    int receive(QByteArray& text, const TCommSetup& setup) override;
    bool isOpen() const override { return open_; }
    QString description(const TCommSetup& setup) const override;

private:
    // True once when `fault` is the struck one.
    bool strikes(Fault fault);
    int failure() const { return flavour_ == Flavour::Serial ? StatusPortFailure : StatusTcpFailure; }

    Flavour flavour_;
    Reply reply_;
    Fault fault_ = Fault::None;
    bool open_ = false;
    QByteArray input_;  // arrived and not yet read
    QByteArrayList written_;
    int receiveMs_ = 0;
    int transmitMs_ = 0;
};

// For Link: a fake of the matching flavour for each kind of transport; `made` is given them.
TransportFactory FakeTransports(FakeTransport* (&made)[kTransportKinds]);

} // namespace tev::test
