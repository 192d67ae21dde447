#pragma once

#include "web/client_book.h"
#include "web/password_checker.h"
#include "web/stream_deflate.h"
#include "web/web_api.h"

#include <QAbstractHttpServer>
#include <QJsonObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>

#include <deque>
#include <memory>

namespace tev {

// Bounds on what one client may cost.
struct HttpLimits {
    int maxConnections = 128;
    int maxPerAddress = 16;   // connections of one client address at once
    int trustedReserve = 32;  // of maxConnections, only for addresses that logged in lately
    qsizetype maxHeadBytes = 16 * 1024;
    // From the connection (or a kept connection's next first byte) to a whole head, the TLS
    // hand-shake included: a browser sends its head at once, so a client that dribbles is cut soon.
    int requestTimeoutMs = 5000;
    int idleTimeoutMs = 60000;     // between requests on a kept connection
    qint64 maxStreamBacklog = 512 * 1024;  // unsent event bytes before a slow reader is dropped
    // How long a stream's unsent events may wait without any of them going out before its reader
    // is dropped: a client that never reads is let go soon, however small the stream.
    int streamStallMs = 60000;
    int loginSummaryMs = 60000;  // how often the failed logins are summed up in the log
};

// One client connection: counts what it sends, checks every request head before the HTTP parser
// does (a bad one gets a plain error answer), and is cut when it is too slow or too big.
class GuardedSocket : public QSslSocket {
    Q_OBJECT
public:
    GuardedSocket(const HttpLimits& limits, std::shared_ptr<ClientBook> book, QObject* parent = nullptr);
    ~GuardedSocket() override;

    // Once connected: whether the client's address has room for this connection (it then counts).
    bool admit();
    // A request on this connection passed the login: its address is trusted for a while.
    void trustPeer();

    // The parser handed over a whole request: the next one starts from nothing.
    void requestDone();
    // The connection now carries an event stream until the client goes.
    // `changesOnly`: its status events after the first carry only what changed; `gzip`: they go
    // out compressed.
    void setStreaming(bool changesOnly, bool gzip);
    // Events for the stream's client, compressed when it takes that.
    void writeEvents(const QByteArray& events);
    bool compressed() const { return deflate_ != nullptr; }
    bool streaming() const { return streaming_; }
    bool changesOnly() const { return changesOnly_; }
    // Whether its unsent events have waited without progress for longer than `ms`, as of `nowMs`.
    bool stalled(qint64 nowMs, int ms);
    bool keepAlive() const { return keepAlive_; }
    bool refused() const { return refused_; }
    // Answers with a plain error, closes and takes the connection away from the parser.
    void refuse(int status);
    // Closes after what was written has gone out.
    void finish();
    bool closing() const { return refused_ || finishing_; }

    // While its password is checked, the requests after it on this connection wait, in order.
    bool checking() const { return checking_; }
    void setChecking(bool on) { checking_ = on; }
    // False when too many wait already.
    bool queue(WebRequest request);
    std::optional<WebRequest> takeQueued();

private:
    void onReadyRead();
    void afterParser();
    void arm(int ms);

    const HttpLimits& limits_;
    std::shared_ptr<ClientBook> book_;
    QHostAddress peer_;
    bool admitted_ = false;
    QByteArray head_;
    bool headSeen_ = false;
    bool served_ = false;  // a request before this one was answered
    bool keepAlive_ = true;
    bool streaming_ = false;
    bool changesOnly_ = false;
    qint64 stalledSinceMs_ = -1;
    std::unique_ptr<StreamDeflate> deflate_;  // since when unsent events wait and none went out; -1: none wait
    bool refused_ = false;
    bool finishing_ = false;
    bool checking_ = false;
    std::deque<WebRequest> queued_;
    QTimer deadline_;
};

// The listening socket: at most maxConnections clients at once, a few from each address, TLS when
// configured.
class WebListener : public QTcpServer {
    Q_OBJECT
public:
    WebListener(const HttpLimits& limits, std::optional<QSslConfiguration> tls, QObject* parent = nullptr);
    int liveConnections() const { return book_->live(); }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    const HttpLimits& limits_;
    std::optional<QSslConfiguration> tls_;
    std::shared_ptr<ClientBook> book_;
};

// Qt's HTTP parser in front of WebApi; keeps the event-stream clients and feeds them.
class WebHttpServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    // `toServer` runs a call on this server's thread (the password checks' results come back so);
    // `notice` takes a line for the log, on this server's thread.
    WebHttpServer(const HttpLimits& limits, WebApi::Config config, PasswordChecker::Post toServer,
                  std::function<void(const QString&)> notice, QObject* parent = nullptr);

    const WebState& state() const { return state_; }
    void apply(const WebUpdatePtr& update);
    int streamClients() const { return int(streams_.size()); }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    void serve(GuardedSocket* socket, const WebRequest& request);
    void answer(GuardedSocket* socket, const WebReply& reply);
    // The requests that waited behind a password check, until one needs a check of its own.
    void serveQueued(GuardedSocket* socket);
    void send(GuardedSocket* socket, const WebReply& reply);
    // `changes` for the streams of changes, `whole` for the others.
    void broadcast(const QByteArray& whole, const QByteArray& changes);
    void summarizeLogins();

    const HttpLimits& limits_;
    WebState state_;
    WebApi api_;
    std::vector<QPointer<GuardedSocket>> streams_;
    QJsonObject lastStatus_;  // as the streams have it
    QTimer ping_;
    std::function<void(const QString&)> notice_;
    QTimer loginSummary_;
    PasswordChecker checker_;  // last: its thread ends before the rest goes
};

// The plain answer written by the program itself (before or instead of the parser).
QByteArray PlainResponse(int status, bool close);

} // namespace tev
