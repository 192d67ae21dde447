#pragma once

#include "link/tcp_line_client.h"
#include "link/transport.h"

namespace tev {

// The module behind the TCP gateway: one request line, one answer line. A connection failure is
// status 14; the gateway makes the retries itself ("RET="), so a transaction makes one attempt.
class GatewayTransport final : public Transport {
public:
    // How long to wait for the gateway beyond the time-outs it was given.
    static constexpr int kAnswerMarginMs = 2000;
    static constexpr int kConnectTimeoutMs = 5000;
    // The wait for the answer to a line that is not a frame.
    static constexpr int kLineTimeoutMs = 3000;

    uint8_t attempts(const TCommSetup&) const override { return 1; }
    // Connects and announces `user`, whom the gateway must name back exactly.
    TransportStep open(const TCommSetup& setup, const QString& user) override;
    std::optional<int> close() override;
    void drop() override { client_.disconnect(); }
    TransportStep setUp(TCommSetup& setup) override;
    TransportStep setTimeouts(int receiveMs, int transmitMs, const TCommSetup& setup) override;
    int send(const QByteArray& frame, const TCommSetup& setup) override;
    int receive(QByteArray& text, const TCommSetup& setup) override;
    bool isOpen() const override { return client_.isConnected(); }
    QString description(const TCommSetup& setup) const override;

    TcpLineClient& client() { return client_; }
    // How long a frame's answer is waited for: the gateway's attempts and the margin.
    int answerWaitMs(const TCommSetup& setup) const;

private:
    // One line to the gateway and its answer line; false with the error text on a connection
    // failure or when no answer came in time (the connection is then dropped, so a late answer
    // can never be taken for the next one).
    bool exchange(const QByteArray& request, QByteArray& answer, int waitMs, QString& error);

    TcpLineClient client_;
    // The time-outs the gateway last confirmed: they bound its attempts at a frame.
    int receiveMs_ = 0;
    int transmitMs_ = 0;
};

} // namespace tev
