#include "http_front.h"

#include "base/clock.h"
#include "web/request_head.h"
#include "web/web_json.h"

#include <QHttpServerRequest>
#include <QMetaMethod>
#include <QNetworkProxy>

namespace tev {

namespace {

constexpr int kPingMs = 20000;
constexpr int kCloseGraceMs = 2000;  // for an answer to go out before the connection is cut
constexpr int kRetryMs = 2000;       // the browser's wait before it reconnects an event stream
constexpr int kNoContent = 204;
// Requests on one connection that may wait behind a password check.
constexpr size_t kMaxQueued = 8;
// The system's buffer for a stream's events: small, so a reader that stops shows in our own
// backlog soon (the system's default can hold minutes of events).
constexpr int kStreamSendBuffer = 32 * 1024;

QByteArray MethodName(QHttpServerRequest::Method m) {
    switch (m) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    case QHttpServerRequest::Method::Connect: return "CONNECT";
    case QHttpServerRequest::Method::Trace: return "TRACE";
    default: return "UNKNOWN";
    }
}

// The same on every answer: no caching of live data, no guessing of types, no framing elsewhere,
// nothing loaded from anywhere but here.
const char kCommonHeaders[] =
    "Cache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "X-Frame-Options: DENY\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Content-Security-Policy: default-src 'self'; img-src 'self' data:; frame-ancestors 'none'\r\n";

} // namespace

QByteArray PlainResponse(int status, bool close) {
    const QByteArray body = ReasonPhrase(status) + '\n';
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + ReasonPhrase(status) +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n" + kCommonHeaders + (close ? "Connection: close\r\n" : "") + "\r\n" + body;
}

namespace {

qint64 SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::instance().steadyNow().time_since_epoch())
        .count();
}

} // namespace

GuardedSocket::GuardedSocket(const HttpLimits& limits, std::shared_ptr<ClientBook> book, QObject* parent)
    : QSslSocket(parent), limits_(limits), book_(std::move(book)) {
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this] {
        if (!refused_ && !streaming_ && !head_.isEmpty())
            refuse(408);
        else {
            abort();
            deleteLater();
        }
    });
    // Connected before the parser is: sees every byte first.
    connect(this, &QIODevice::readyRead, this, &GuardedSocket::onReadyRead);
    arm(limits_.requestTimeoutMs);
}

GuardedSocket::~GuardedSocket() {
    if (admitted_)
        book_->release(peer_);
}

bool GuardedSocket::admit() {
    peer_ = peerAddress();
    admitted_ = book_->admit(peer_, SteadyMs());
    return admitted_;
}

void GuardedSocket::trustPeer() { book_->trust(peer_, SteadyMs()); }

void GuardedSocket::arm(int ms) { deadline_.start(ms); }

void GuardedSocket::onReadyRead() {
    if (refused_) {
        // Nothing more is read; what comes is dropped.
        skip(bytesAvailable());
        return;
    }
    const QByteArray fresh = peek(bytesAvailable());
    if (streaming_) {
        // A stream's client has nothing more to say; a few bytes are tolerated, a flood is not.
        head_ += fresh;
        if (head_.size() > limits_.maxHeadBytes)
            refuse(413);
        return;
    }
    if (headSeen_) {
        // A body, or requests sent without waiting: both end up with the parser, within the bound.
        head_ += fresh;
        if (head_.size() > 2 * limits_.maxHeadBytes)
            refuse(413);
        return;
    }
    // A kept connection's next request has its own time for its head.
    if (served_ && head_.isEmpty() && !fresh.isEmpty())
        arm(limits_.requestTimeoutMs);
    head_ += fresh;
    const HeadCheck check = CheckRequestHead(head_, limits_.maxHeadBytes);
    if (check.result == HeadCheck::Invalid) {
        refuse(check.status);
        return;
    }
    if (check.result == HeadCheck::Valid) {
        headSeen_ = true;
        keepAlive_ = check.keepAlive;
    }
    // The parser may still refuse what passed here: then it lets go of the connection.
    QMetaObject::invokeMethod(this, &GuardedSocket::afterParser, Qt::QueuedConnection);
}

void GuardedSocket::afterParser() {
    if (refused_ || state() != QAbstractSocket::ConnectedState)
        return;
    static const QMetaMethod readyReadSignal = QMetaMethod::fromSignal(&QIODevice::readyRead);
    if (!isSignalConnected(readyReadSignal))
        refuse(400);
}

void GuardedSocket::refuse(int status) {
    if (refused_)
        return;
    refused_ = true;
    // Away from the parser (and the parser's hold on the bytes), then a plain answer.
    disconnect(this, &QIODevice::readyRead, nullptr, nullptr);
    connect(this, &QIODevice::readyRead, this, &GuardedSocket::onReadyRead);
    if (isTransactionStarted())
        rollbackTransaction();
    skip(bytesAvailable());
    write(PlainResponse(status, true));
    finish();
}

void GuardedSocket::finish() {
    finishing_ = true;
    connect(this, &QAbstractSocket::disconnected, this, &QObject::deleteLater, Qt::UniqueConnection);
    disconnectFromHost();
    arm(kCloseGraceMs);
}

void GuardedSocket::requestDone() {
    head_.clear();
    headSeen_ = false;
    served_ = true;
    arm(limits_.idleTimeoutMs);
}

bool GuardedSocket::stalled(qint64 nowMs, int ms) {
    if (bytesToWrite() == 0) {
        stalledSinceMs_ = -1;
        return false;
    }
    if (stalledSinceMs_ < 0)
        stalledSinceMs_ = nowMs;
    return nowMs - stalledSinceMs_ > ms;
}

bool GuardedSocket::queue(WebRequest request) {
    if (queued_.size() >= kMaxQueued)
        return false;
    queued_.push_back(std::move(request));
    return true;
}

std::optional<WebRequest> GuardedSocket::takeQueued() {
    if (queued_.empty())
        return std::nullopt;
    WebRequest r = std::move(queued_.front());
    queued_.pop_front();
    return r;
}

void GuardedSocket::writeEvents(const QByteArray& events) { write(deflate_ ? deflate_->pack(events) : events); }

void GuardedSocket::setStreaming(bool changesOnly, bool gzip) {
    streaming_ = true;
    changesOnly_ = changesOnly;
    if (gzip)
        deflate_ = std::make_unique<StreamDeflate>();
    if (deflate_ && !deflate_->ok())
        deflate_.reset();
    setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kStreamSendBuffer);
    // Any byte that goes out is progress.
    connect(this, &QIODevice::bytesWritten, this, [this] { stalledSinceMs_ = bytesToWrite() > 0 ? SteadyMs() : -1; });
    head_.clear();
    deadline_.stop();
}

WebListener::WebListener(const HttpLimits& limits, std::optional<QSslConfiguration> tls, QObject* parent)
    : QTcpServer(parent), limits_(limits), tls_(std::move(tls)),
      book_(std::make_shared<ClientBook>(limits.maxConnections, limits.maxPerAddress, limits.trustedReserve)) {
    // It listens here itself: the system's proxy settings are not for it (looking them up may even
    // start helper programs).
    setProxy(QNetworkProxy::NoProxy);
}

void WebListener::incomingConnection(qintptr descriptor) {
    auto* socket = new GuardedSocket(limits_, book_, this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    if (!socket->admit()) {
        // Over a bound: told so in plain text (a TLS client just sees the close).
        if (!tls_) {
            socket->write(PlainResponse(503, true));
            socket->flush();
        }
        socket->abort();
        delete socket;
        return;
    }
    if (!tls_) {
        addPendingConnection(socket);
        return;
    }
    socket->setSslConfiguration(*tls_);
    connect(socket, &QSslSocket::encrypted, this, [this, socket] {
        addPendingConnection(socket);
        // The HTTP server takes new clients on this signal, which a finished hand-shake does not send.
        emit newConnection();
    });
    connect(socket, &QAbstractSocket::errorOccurred, socket, [socket] {
        if (!socket->isEncrypted()) {
            socket->abort();
            socket->deleteLater();
        }
    });
    connect(socket, qOverload<const QList<QSslError>&>(&QSslSocket::sslErrors), socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->startServerEncryption();
}

WebHttpServer::WebHttpServer(const HttpLimits& limits, WebApi::Config config, PasswordChecker::Post toServer,
                             std::function<void(const QString&)> notice, QObject* parent)
    : QAbstractHttpServer(parent), limits_(limits), api_(state_, std::move(config)), notice_(std::move(notice)),
      checker_(std::move(toServer)) {
    ping_.setInterval(kPingMs);
    connect(&ping_, &QTimer::timeout, this, [this] {
        static const QByteArray ping = QByteArrayLiteral(": ping\n\n");
        broadcast(ping, ping);
    });
    ping_.start();
    loginSummary_.setInterval(limits_.loginSummaryMs);
    connect(&loginSummary_, &QTimer::timeout, this, &WebHttpServer::summarizeLogins);
    loginSummary_.start();
}

void WebHttpServer::summarizeLogins() {
    if (const auto line = api_.takeLoginSummary(); line && notice_)
        notice_(*line);
}

bool WebHttpServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* tcp) {
    auto* socket = qobject_cast<GuardedSocket*>(tcp);
    if (!socket || socket->closing())
        return true;
    socket->requestDone();
    WebRequest r;
    r.method = MethodName(request.method());
    r.target = request.url().toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
    if (r.target.isEmpty())
        r.target = "/";
    r.headers = request.headers();
    r.bodySize = request.body().size();
    r.peer = socket->peerAddress();
    // Answers keep the order of their requests.
    if (socket->checking()) {
        if (!socket->queue(std::move(r)))
            socket->refuse(503);
        return true;
    }
    serve(socket, r);
    return true;
}

void WebHttpServer::serve(GuardedSocket* socket, const WebRequest& request) {
    WebReply reply = api_.handle(request);
    if (!reply.passwordToCheck) {
        answer(socket, reply);
        return;
    }
    socket->setChecking(true);
    checker_.check(api_.passwordVerifier(), *reply.passwordToCheck,
                   [this, s = QPointer<GuardedSocket>(socket), request](bool passed) {
                       // Counted also when the client has gone meanwhile: leaving early saves no guess.
                       const WebReply checked = api_.checked(request, passed);
                       if (!s || s->closing())
                           return;
                       s->setChecking(false);
                       answer(s, checked);
                       serveQueued(s);
                   });
}

void WebHttpServer::serveQueued(GuardedSocket* socket) {
    while (!socket->closing() && !socket->checking() && !socket->streaming()) {
        const auto next = socket->takeQueued();
        if (!next)
            return;
        serve(socket, *next);
    }
}

void WebHttpServer::answer(GuardedSocket* socket, const WebReply& reply) {
    if (reply.authenticated)
        socket->trustPeer();
    send(socket, reply);
}

void WebHttpServer::missingHandler(const QHttpServerRequest&, QTcpSocket* tcp) {
    if (auto* socket = qobject_cast<GuardedSocket*>(tcp))
        socket->refuse(404);
}

void WebHttpServer::send(GuardedSocket* socket, const WebReply& reply) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + ReasonPhrase(reply.status) + "\r\n";
    if (!reply.contentType.isEmpty())
        out += "Content-Type: " + reply.contentType + "\r\n";
    out += kCommonHeaders;
    for (const auto& h : reply.headers)
        out += h.first + ": " + h.second + "\r\n";
    if (reply.stream && !reply.head) {
        socket->setStreaming(reply.changesOnly, reply.gzip);
        if (socket->compressed())
            out += "Content-Encoding: gzip\r\n";
        out += "Vary: Accept-Encoding\r\nConnection: keep-alive\r\n\r\n";
        socket->write(out);
        QByteArray first = "retry: " + QByteArray::number(kRetryMs) + "\n\n";
        if (state_.ready())
            first += SseEvent("status", StatusJson(state_.status()));
        socket->writeEvents(first);
        socket->flush();
        streams_.push_back(socket);
        return;
    }
    // An error other than a missing page ends the connection: a client that was refused (no
    // password, a wrong one, a foreign host name, a wait) holds no connection.
    const bool close = !socket->keepAlive() || (reply.status >= 400 && reply.status != 404);
    // A "no content" answer carries no length either.
    if (reply.status != kNoContent)
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    if (close)
        out += "Connection: close\r\n";
    out += "\r\n";
    if (!reply.head)
        out += reply.body;
    socket->write(out);
    // Handed to the system now, not at the next turn of the loop: a client that has said all it
    // will (a half-close after its request) makes the socket close at its next read, and what was
    // still queued here would be lost.
    socket->flush();
    if (close)
        socket->finish();
}

void WebHttpServer::broadcast(const QByteArray& whole, const QByteArray& changes) {
    std::erase_if(streams_, [](const QPointer<GuardedSocket>& s) {
        return !s || s->state() != QAbstractSocket::ConnectedState;
    });
    const qint64 now = SteadyMs();
    for (const auto& s : streams_) {
        if (s->bytesToWrite() > limits_.maxStreamBacklog || s->stalled(now, limits_.streamStallMs)) {
            // A reader this far behind gets a new start when it comes back.
            s->abort();
            s->deleteLater();
            continue;
        }
        const QByteArray& events = s->changesOnly() ? changes : whole;
        if (!events.isEmpty())
            s->writeEvents(events);
    }
}

void WebHttpServer::apply(const WebUpdatePtr& update) {
    state_.apply(*update);
    const QJsonObject status = StatusJson(update->status);
    const QJsonObject before = std::exchange(lastStatus_, status);
    if (streams_.empty())
        return;
    QByteArray more;
    bool points = false;
    for (const auto& s : state_.added())
        points = points || !s.empty();
    if (points)
        more += SseEvent("chart", NewPointsJson(state_));
    if (!update->newLogLines.isEmpty()) {
        QJsonArray lines;
        for (const QString& l : update->newLogLines)
            lines.append(l);
        more += SseEvent("log", QJsonObject{{QStringLiteral("lines"), lines}});
    }
    bool whole = false, changes = false;
    for (const auto& s : streams_)
        (s && s->changesOnly() ? changes : whole) = true;
    QByteArray changed;
    if (changes) {
        const QJsonObject c = StatusChanges(before, status);
        if (!c.isEmpty())
            changed = SseEvent("patch", c);
    }
    broadcast(whole ? SseEvent("status", status) + more : QByteArray(), changes ? changed + more : QByteArray());
}

} // namespace tev
