#pragma once

#include "web/web_api.h"

#include <QAbstractHttpServer>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>

#include <memory>

namespace tev {

// Bounds on what one client may cost.
struct HttpLimits {
    int maxConnections = 128;
    qsizetype maxHeadBytes = 16 * 1024;
    int requestTimeoutMs = 10000;  // from the first byte (or the TLS hand-shake) to a whole head
    int idleTimeoutMs = 60000;     // between requests on a kept connection
    qint64 maxStreamBacklog = 512 * 1024;  // unsent event bytes before a slow reader is dropped
};

// One client connection: counts what it sends, checks every request head before the HTTP parser
// does (a bad one gets a plain error answer), and is cut when it is too slow or too big.
class GuardedSocket : public QSslSocket {
    Q_OBJECT
public:
    GuardedSocket(const HttpLimits& limits, std::shared_ptr<int> live, QObject* parent = nullptr);
    ~GuardedSocket() override;

    // The parser handed over a whole request: the next one starts from nothing.
    void requestDone();
    // The connection now carries an event stream until the client goes.
    void setStreaming();
    bool streaming() const { return streaming_; }
    bool keepAlive() const { return keepAlive_; }
    bool refused() const { return refused_; }
    // Answers with a plain error, closes and takes the connection away from the parser.
    void refuse(int status);
    // Closes after what was written has gone out.
    void finish();

private:
    void onReadyRead();
    void afterParser();
    void arm(int ms);

    const HttpLimits& limits_;
    std::shared_ptr<int> live_;
    QByteArray head_;
    bool headSeen_ = false;
    bool keepAlive_ = true;
    bool streaming_ = false;
    bool refused_ = false;
    QTimer deadline_;
};

// The listening socket: at most maxConnections clients at once, TLS when configured.
class WebListener : public QTcpServer {
    Q_OBJECT
public:
    WebListener(const HttpLimits& limits, std::optional<QSslConfiguration> tls, QObject* parent = nullptr);
    int liveConnections() const { return *live_; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    const HttpLimits& limits_;
    std::optional<QSslConfiguration> tls_;
    std::shared_ptr<int> live_ = std::make_shared<int>(0);
};

// Qt's HTTP parser in front of WebApi; keeps the event-stream clients and feeds them.
class WebHttpServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    WebHttpServer(const HttpLimits& limits, WebApi::Config config, QObject* parent = nullptr);

    const WebState& state() const { return state_; }
    void apply(const WebUpdatePtr& update);
    int streamClients() const { return int(streams_.size()); }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    void send(GuardedSocket* socket, const WebReply& reply);
    void broadcast(const QByteArray& events);

    const HttpLimits& limits_;
    WebState state_;
    WebApi api_;
    std::vector<QPointer<GuardedSocket>> streams_;
    QTimer ping_;
};

// The plain answer written by the program itself (before or instead of the parser).
QByteArray PlainResponse(int status, bool close);

} // namespace tev
