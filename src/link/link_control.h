#pragma once

#include "link/serial_port.h"
#include "link/tcp_line_client.h"
#include "base/records.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

namespace tev {

// The one record of the link: the outcome of its last step.
struct LinkState {
    QString Message;
    int32_t Status = 0;
    double CharTime = 0.0;
    QString GatewayUser = QStringLiteral("PELUX-Configurator");
};

// The single entry to the module: a serial port or the TCP gateway, chosen anew by every operation
// from the live settings (`Type` 0 serial, anything else gateway). Every operation leaves its
// status, and where it has one its message, in state().
// Not thread-safe: its users make sure only one transaction runs at a time.
class Link {
public:
    // How long to wait for the gateway beyond the time-outs it was given.
    static constexpr int kGatewayMarginMs = 2000;
    static constexpr int kConnectTimeoutMs = 5000;

    explicit Link(TCommSetup& settings) : setup_(settings) {}

    LinkState& state() { return state_; }
    const LinkState& state() const { return state_; }
    TCommSetup& settings() { return setup_; }

    bool LinkOpen();
    // The "error" result: true only when a gateway connection could not be closed.
    bool LinkClose();
    bool LinkSetup();
    // `answerChars` and `requestChars` are the expected lengths of the two frames on the line.
    bool LinkTimeouts(int answerChars, int requestChars);
    int LinkSendText(const QByteArray& text);
    int LinkReceiveText(QByteArray& text);
    uint8_t EffectiveRetries() const;

    // The receive and transmit milliseconds of the last LinkTimeouts.
    int receiveMs() const { return receiveMs_; }
    int transmitMs() const { return transmitMs_; }

    // Replaces the pauses before sending and receiving (tests count them instead of waiting).
    void setSleeper(std::function<void(int ms)> sleeper) { sleep_ = std::move(sleeper); }

    SerialPort& serial() { return serial_; }
    TcpLineClient& client() { return client_; }

    // How often an operation began while another thread was still inside one: two transactions on
    // the line at once. Callers keep this at 0; the count is the witness that they did.
    int overlaps() const { return overlaps_.load(); }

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

    bool isSerial() const { return setup_.Type == 0; }
    // One line to the gateway and its answer line; false with the error text on a connection
    // failure or when no answer came in time (the connection is then dropped, so a late answer
    // can never be taken for the next one).
    bool gatewayExchange(const QByteArray& request, QByteArray& answer, int waitMs, QString& error);
    int gatewayAnswerWaitMs() const;

    TCommSetup& setup_;
    LinkState state_;
    SerialPort serial_;
    TcpLineClient client_;
    int receiveMs_ = 0;
    int transmitMs_ = 0;
    std::function<void(int)> sleep_;
    std::atomic<int> users_{0};
    std::atomic<int> overlaps_{0};
};

} // namespace tev
