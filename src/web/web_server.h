#pragma once

#include "web/http_front.h"
#include "web/web_types.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QObject>
#include <QThread>

#include <functional>
#include <memory>
#include <mutex>

namespace tev {

struct WebServerConfig {
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 0;  // 0: any free port (tests)
    // Needed for any address but the loopback one; checked on every request.
    QByteArray passwordVerifier;
    // TLS when both are given (PEM files).
    QString certificateFile;
    QString keyFile;
    HttpLimits limits;
    // Called on the server's thread.
    std::function<QJsonArray()> peers;
};

// The web server on a thread of its own: the program hands it updates and never waits for it.
class WebServer : public QObject {
    Q_OBJECT
public:
    explicit WebServer(QObject* parent = nullptr);
    ~WebServer() override;

    // Starts listening; on failure the reason (in the program's language) and nothing runs.
    bool start(const WebServerConfig& config, QString* error = nullptr);
    void stop();
    bool running() const { return port_ != 0; }
    quint16 port() const { return port_; }
    bool tls() const { return tls_; }

    // Hands an update over; returns at once.
    void publish(const WebUpdatePtr& update);
    // What the server has to say in the log since the last call (failed logins, summed up).
    QStringList takeNotices();

    // For tests and the benchmark: counts taken on the server's thread.
    int liveConnections() const;
    int streamClients() const;

private:
    class Core;
    // Runs `f` on the server's thread, later (post) or returning when it has (runAndWait).
    void post(std::function<void()> f) const;
    void runAndWait(const std::function<void()>& f) const;

    QThread thread_;
    Core* core_ = nullptr;  // lives on thread_
    quint16 port_ = 0;
    bool tls_ = false;
    std::mutex noticesMutex_;
    QStringList notices_;
};

} // namespace tev
