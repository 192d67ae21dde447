#include "support/fake_transport.h"

#include <utility>

namespace tev::test {

// The length is given because the second byte is zero, where a measured string would end.
const QByteArray FakeTransport::kGarbage("\x9b\x00\x7f~~", 5);

const char* FakeTransport::nameOf(Fault fault) {
    switch (fault) {
    case Fault::None: return "None";
    case Fault::OpenFails: return "OpenFails";
    case Fault::SetupRefused: return "SetupRefused";
    case Fault::TimeoutsRefused: return "TimeoutsRefused";
    case Fault::WriteFails: return "WriteFails";
    case Fault::NoAnswer: return "NoAnswer";
    case Fault::ShortAnswer: return "ShortAnswer";
    case Fault::LateAnswer: return "LateAnswer";
    case Fault::BrokenMidFrame: return "BrokenMidFrame";
    case Fault::Garbage: return "Garbage";
    case Fault::CloseFails: return "CloseFails";
    }
    return "?";
}

// The markers overwrite the outer bytes, so the length stays the same: "abcd" becomes 0x02, "bc",
// 0x03. A single byte becomes 0x02 alone and an empty frame stays empty.
QByteArray FakeTransport::Echo(const QByteArray& frame) {
    QByteArray answer = frame;
    if (!answer.isEmpty())
        answer.front() = '\x02';
    if (answer.size() > 1)
        answer.back() = '\x03';
    return answer;
}

bool FakeTransport::strikes(Fault fault) {
    if (fault_ != fault)
        return false;
    // Cleared on the first match, so a retry of the same step succeeds.
    fault_ = Fault::None;
    return true;
}

uint8_t FakeTransport::attempts(const TCommSetup& setup) const {
    return flavour_ == Flavour::Serial ? setup.Retrying : 1;
}

QString FakeTransport::description(const TCommSetup& setup) const {
    return flavour_ == Flavour::Serial ? setup.COMPort : setup.TCPHost;
}

TransportStep FakeTransport::open(const TCommSetup& setup, const QString& user) {
    if (strikes(Fault::OpenFails))
        return {failure(), description(setup) + QStringLiteral(" - refused")};
    open_ = true;
    input_.clear();
    if (flavour_ == Flavour::Gateway)
        return {StatusOk, description(setup) + QStringLiteral(" - ") + user};
    return {StatusOk, description(setup)};
}

std::optional<int> FakeTransport::close() {
    const bool wasOpen = open_;
    open_ = false;
    if (!wasOpen && flavour_ == Flavour::Gateway)
        return std::nullopt;
    if (strikes(Fault::CloseFails))
        return failure();
    return StatusOk;
}

TransportStep FakeTransport::setUp(TCommSetup&) {
    if (!open_)
        return {failure(), {}};
    if (strikes(Fault::SetupRefused))
        return {StatusPortFailure, {}};
    return {};
}

TransportStep FakeTransport::setTimeouts(int receiveMs, int transmitMs, const TCommSetup&) {
    if (!open_)
        return {failure(), flavour_ == Flavour::Gateway ? QStringLiteral("not connected") : QString()};
    if (strikes(Fault::TimeoutsRefused))
        return {StatusPortFailure, {}};
    receiveMs_ = receiveMs;
    transmitMs_ = transmitMs;
    return {};
}

int FakeTransport::send(const QByteArray& frame, const TCommSetup&) {
    if (!open_)
        return failure();
    // Both real lines drop what is waiting before they write: an answer that came too late.
    input_.clear();
    if (strikes(Fault::WriteFails)) {
        if (flavour_ == Flavour::Gateway)
            open_ = false;
        return failure();
    }
    // Reached only by frames that got through: a failed write is neither recorded nor answered.
    written_.append(frame);
    input_ = reply_(frame);
    return StatusOk;
}

int FakeTransport::receive(QByteArray& text, const TCommSetup&) {
    if (!open_)
        return failure();
    // Checked before the faults, so a struck receive fault stays pending until there is an answer
    // for it to spoil.
    if (input_.isEmpty())
        return StatusNoAnswer;
    if (strikes(Fault::NoAnswer)) {
        input_.clear();
        return StatusNoAnswer;
    }
    if (strikes(Fault::LateAnswer)) {
        // The gateway's client hangs up on a silent gateway; a serial answer waits on the line.
        if (flavour_ == Flavour::Gateway) {
            open_ = false;
            input_.clear();
        }
        // On a serial line the input is kept: another receive without a send in between returns
        // the late answer, while a send discards it.
        return StatusNoAnswer;
    }
    if (strikes(Fault::BrokenMidFrame)) {
        open_ = false;
        input_.clear();
        return failure();
    }
    // Half is rounded down, so 9 bytes leave 4; the status is still StatusOk and the caller has to
    // notice the missing end.
    if (strikes(Fault::ShortAnswer))
        input_.truncate(input_.size() / 2);
    if (strikes(Fault::Garbage))
        input_ = kGarbage;
    text = std::exchange(input_, {});
    return StatusOk;
}

// The factory keeps a reference to the array, which must outlive it. The pointers stored there do
// not own the fakes and are good only while the transport handed out lives; a second fake of the
// same kind replaces the first one's entry.
TransportFactory FakeTransports(FakeTransport* (&made)[kTransportKinds]) {
    return [&made](TransportKind kind, Transport::Pause) -> std::unique_ptr<Transport> {
        auto fake = std::make_unique<FakeTransport>(kind == TransportKind::Serial ? FakeTransport::Flavour::Serial
                                                                                  : FakeTransport::Flavour::Gateway);
        made[size_t(kind)] = fake.get();
        return fake;
    };
}

} // namespace tev::test
