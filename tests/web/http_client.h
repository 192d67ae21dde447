#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QNetworkProxy>
#include <QSslSocket>
#include <QTcpSocket>

#include <memory>

namespace tev::test {

// One answer as a client sees it on the wire.
struct HttpAnswer {
    int status = 0;  // 0: no answer at all
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool closed = false;  // the server closed the connection before a whole answer was in

    QByteArray header(const QByteArray& name) const {
        for (const auto& h : headers)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        return {};
    }
};

// A plain client socket driven without an event loop: writes raw bytes, reads one answer.
class RawClient {
public:
    // `from`: the client's own address (another loopback address is another client to the server).
    explicit RawClient(quint16 port, bool tls = false, const QHostAddress& from = {}) {
        if (tls) {
            auto* s = new QSslSocket;
            s->setProxy(QNetworkProxy::NoProxy);
            s->setPeerVerifyMode(QSslSocket::VerifyNone);
            if (!from.isNull())
                s->bind(from);
            s->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
            ok_ = s->waitForEncrypted(5000);
            socket_.reset(s);
        } else {
            socket_ = std::make_unique<QTcpSocket>();
            // Straight to the server: no look-up of the system's proxy settings.
            socket_->setProxy(QNetworkProxy::NoProxy);
            if (!from.isNull())
                socket_->bind(from);
            socket_->connectToHost(QStringLiteral("127.0.0.1"), port);
            ok_ = socket_->waitForConnected(5000);
        }
    }
    bool connected() const { return ok_; }
    QTcpSocket& socket() { return *socket_; }

    void send(const QByteArray& bytes) {
        socket_->write(bytes);
        socket_->waitForBytesWritten(5000);
    }

    // Reads until one whole answer (by Content-Length) is in, or the server closes, or `ms` pass.
    HttpAnswer read(int ms = 5000) {
        QElapsedTimer t;
        t.start();
        HttpAnswer a;
        for (;;) {
            const qsizetype end = buffer_.indexOf("\r\n\r\n");
            if (end >= 0 && parseHead(buffer_.left(end), a)) {
                // "No content" has no body and no length.
                if (a.status == 204) {
                    buffer_.remove(0, end + 4);
                    return a;
                }
                const QByteArray len = a.header("content-length");
                if (!len.isEmpty() && buffer_.size() >= end + 4 + len.toLongLong()) {
                    a.body = buffer_.mid(end + 4, len.toLongLong());
                    buffer_.remove(0, end + 4 + len.toLongLong());
                    return a;
                }
            }
            if (t.elapsed() > ms)
                break;
            if (!socket_->waitForReadyRead(50) && socket_->state() != QAbstractSocket::ConnectedState) {
                buffer_ += socket_->readAll();
                const qsizetype e = buffer_.indexOf("\r\n\r\n");
                if (e >= 0 && parseHead(buffer_.left(e), a))
                    a.body = buffer_.mid(e + 4);
                a.closed = true;
                buffer_.clear();
                return a;
            }
            buffer_ += socket_->readAll();
        }
        return a;
    }

    // Reads what has arrived within `ms` (an event stream's next part).
    QByteArray readSome(int ms) {
        socket_->waitForReadyRead(ms);
        buffer_ += socket_->readAll();
        QByteArray out = buffer_;
        buffer_.clear();
        return out;
    }

    bool closedByServer(int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            if (socket_->state() != QAbstractSocket::ConnectedState)
                return true;
            socket_->waitForReadyRead(50);
            buffer_ += socket_->readAll();
        }
        return socket_->state() != QAbstractSocket::ConnectedState;
    }

    QByteArray& pending() { return buffer_; }

private:
    static bool parseHead(const QByteArray& head, HttpAnswer& a) {
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        if (first.size() < 2 || !first[0].startsWith("HTTP/1."))
            return false;
        a.status = first[1].toInt();
        a.headers.clear();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray l = lines[i].trimmed();
            const qsizetype c = l.indexOf(':');
            if (c > 0)
                a.headers.append({l.left(c).trimmed(), l.mid(c + 1).trimmed()});
        }
        return true;
    }

    std::unique_ptr<QTcpSocket> socket_;
    QByteArray buffer_;
    bool ok_ = false;
};

inline QByteArray Get(const QByteArray& target, const QByteArray& extraHeaders = {}) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
}

inline HttpAnswer Fetch(quint16 port, const QByteArray& request, bool tls = false, const QHostAddress& from = {}) {
    RawClient c(port, tls, from);
    if (!c.connected())
        return {};
    c.send(request);
    return c.read();
}

} // namespace tev::test
