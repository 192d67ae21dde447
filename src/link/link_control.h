#pragma once

#include "base/records.h"
#include "link/gateway_transport.h"
#include "link/link_status.h"
#include "link/serial_port.h"
#include "link/serial_transport.h"
#include "link/tcp_line_client.h"
#include "link/transport.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace tev {

// The one record of the link: the outcome of its last step.
struct LinkState {
    QString Message;
    int32_t Status = 0;
    double CharTime = 0.0;
    QString GatewayUser = QStringLiteral("PELUX-Configurator");
};

// The outcome of one link operation: its status code and, in words, what happened (the message
// the link's record keeps too). Success is asked for by name: ok(), never a bare truth value.
struct LinkResult {
    int32_t status = StatusOk;
    QString reason;
    bool ok() const { return status == StatusOk; }
};

// The single entry to the module over one of its transports, the serial port or the TCP gateway,
// chosen anew by every operation from the live settings (`Type`, see TransportKindOf). Every
// operation leaves its status, and where it has one its message, in state().
// Not thread-safe: its users make sure only one transaction runs at a time.
class Link {
public:
    // The gateway's waits, for callers that must outlast them.
    static constexpr int kGatewayMarginMs = GatewayTransport::kAnswerMarginMs;
    static constexpr int kConnectTimeoutMs = GatewayTransport::kConnectTimeoutMs;

    // Over the real serial port and gateway.
    explicit Link(TCommSetup& settings) : Link(settings, MakeTransport) {}
    // Over the transports `make` builds, one of each kind (tests script the line with them).
    Link(TCommSetup& settings, const TransportFactory& make);

    LinkState& state() { return state_; }
    const LinkState& state() const { return state_; }
    TCommSetup& settings() { return setup_; }

    LinkResult LinkOpen();
    // Succeeds also when nothing was open; fails only when a gateway connection could not be closed.
    LinkResult LinkClose();
    LinkResult LinkSetup();
    // `answerChars` and `requestChars` are the expected lengths of the two frames on the line.
    LinkResult LinkTimeouts(int answerChars, int requestChars);
    // One frame text each way; the status says how the line took it (no reason: the frame layer
    // words the failure).
    LinkResult LinkSendText(const QByteArray& text);
    LinkResult LinkReceiveText(QByteArray& text);
    uint8_t EffectiveRetries() const;

    // The receive and transmit milliseconds of the last LinkTimeouts.
    int receiveMs() const { return receiveMs_; }
    int transmitMs() const { return transmitMs_; }

    // Replaces the pauses before sending and receiving (tests count them instead of waiting).
    void setSleeper(std::function<void(int ms)> sleeper) { sleep_ = std::move(sleeper); }

    // The real lines' own parts; only on a link over the real transports (std::bad_cast otherwise).
    SerialPort& serial() { return dynamic_cast<SerialTransport&>(transport(TransportKind::Serial)).port(); }
    TcpLineClient& client() { return gateway().client(); }
    GatewayTransport& gateway() { return dynamic_cast<GatewayTransport&>(transport(TransportKind::Gateway)); }

    // How often an operation began while another thread was still inside one: two transactions on
    // the line at once. Callers keep this at 0; the count is the witness that they did.
    int overlaps() const { return overlaps_.load(); }

    // Answers that reached a request's window but belonged to an earlier request (a slow line or a
    // gateway relaying them late), over the whole run: the frame layer drops them and counts them
    // here. Returns the count after adding `count`.
    int countStrayAnswers(int count) { return strays_.fetch_add(count) + count; }
    int strayAnswers() const { return strays_.load(); }

private:
    // Counts the operation's stay in the link, and an overlap when another was already there.
    class Use {
    public:
        explicit Use(Link& link) : link_(link) {
            if (link_.users_.fetch_add(1) > 0)
                link_.overlaps_.fetch_add(1);
        }
        ~Use() { link_.users_.fetch_sub(1); }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        Link& link_;
    };

    // The record's last step as the operation's result.
    LinkResult result() const;
    Transport& transport(TransportKind kind) const { return *transports_[size_t(kind)]; }
    // The one the settings choose now.
    Transport& line() const { return transport(TransportKindOf(setup_.Type)); }
    void pause(int ms) const;

    TCommSetup& setup_;
    LinkState state_;
    std::array<std::unique_ptr<Transport>, kTransportKinds> transports_;
    int receiveMs_ = 0;
    int transmitMs_ = 0;
    std::function<void(int)> sleep_;
    std::atomic<int> users_{0};
    std::atomic<int> overlaps_{0};
    std::atomic<int> strays_{0};
};

} // namespace tev
