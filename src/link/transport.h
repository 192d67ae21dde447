#pragma once

#include "link/link_status.h"
#include "base/records.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tev {

// What one step over a transport came to: a link status and a text whose meaning the step
// states (what was opened or why not, a detail of the set-up, the error of a failed exchange).
struct TransportStep {
    int status = StatusOk;
    QString text;
    bool ok() const { return status == StatusOk; }
};

// The byte line under the link control: it carries one frame text each way and applies the line
// settings, while the link control keeps the record of every step (its messages and statuses).
// Each operation reads the live settings it is given, so a change in the settings dialog takes
// effect at the next step. Not thread-safe: the link control keeps two transactions apart.
class Transport {
public:
    // A pause before a step on the line, in milliseconds (replaceable so tests need not wait).
    using Pause = std::function<void(int ms)>;

    virtual ~Transport() = default;

    // The attempts one transaction makes over this line.
    virtual uint8_t attempts(const TCommSetup& setup) const = 0;
    // On success `text` names what was opened; on failure it says which line failed and why.
    // `user` is the name announced to a peer that asks for one.
    virtual TransportStep open(const TCommSetup& setup, const QString& user) = 0;
    // nullopt when nothing was open (and nothing changed); else the status of the close.
    virtual std::optional<int> close() = 0;
    // Closes without a word: the line that the settings no longer choose is not kept open.
    virtual void drop() = 0;
    // Applies the line parameters; a peer may replace them (and the retry count) in `setup`.
    // `text` is a detail for the log, on success as on failure; empty when there is none.
    virtual TransportStep setUp(TCommSetup& setup) = 0;
    // Receive and transmit time-outs of the next exchange; `text` is the error of a failed exchange.
    virtual TransportStep setTimeouts(int receiveMs, int transmitMs, const TCommSetup& setup) = 0;
    // A link status: 0, or the line's failure.
    virtual int send(const QByteArray& frame, const TCommSetup& setup) = 0;
    // A link status, with the answer text in `text` only when it is 0.
    virtual int receive(QByteArray& text, const TCommSetup& setup) = 0;
    virtual bool isOpen() const = 0;
    // The line's name in the link's messages (the port, the gateway's host).
    virtual QString description(const TCommSetup& setup) const = 0;
};

enum class TransportKind : uint8_t { Serial, Gateway };
constexpr int kTransportKinds = 2;

// The settings' `Type`: 0 is the serial port, every other value the TCP gateway.
constexpr TransportKind TransportKindOf(int type) { return type == 0 ? TransportKind::Serial : TransportKind::Gateway; }

// Makes the transport of one kind; `pause` is for the waits the line's discipline asks for.
using TransportFactory = std::function<std::unique_ptr<Transport>(TransportKind kind, Transport::Pause pause)>;
// The real ones: the serial port and the TCP gateway.
std::unique_ptr<Transport> MakeTransport(TransportKind kind, Transport::Pause pause);

} // namespace tev
