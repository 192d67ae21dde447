#include "web_server.h"

#include <openssl/crypto.h>

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include "web/tls_files.h"

#include <condition_variable>
#include <mutex>

namespace tev {

namespace {

// Every call to a server's thread also passes this mutex: Qt's queue hands the call over, but the
// thread sanitizer cannot see into Qt (not built with it) and does see the mutex, so what one side
// wrote before a call is, to it as in fact, there for the other. One for all servers: its address
// is known to the receiving side without reading anything the other side wrote.
std::mutex handoff;

// A call for the server's thread. The event has one owner at a time (the poster, then the queue,
// then the receiving thread, which deletes it), unlike a queued functor, whose last reference may
// be dropped, and the functor freed, on either thread.
class CallEvent : public QEvent {
public:
    static QEvent::Type kind() {
        static const auto type = QEvent::Type(QEvent::registerEventType());
        return type;
    }
    explicit CallEvent(std::function<void()> f) : QEvent(kind()), call(std::move(f)) {}
    std::function<void()> call;
};

// Hands a call to the thread `receiver` lives on. The lock is released after the event is written,
// and the receiving side takes it before it reads the event.
void PostCall(QObject* receiver, std::function<void()> f) {
    auto* call = new CallEvent(std::move(f));
    { const std::lock_guard lock(handoff); }
    QCoreApplication::postEvent(receiver, call);
}

} // namespace

class WebServer::Core : public QObject {
public:
    bool event(QEvent* e) override {
        // Taken before the event is read at all: its poster released the lock after writing it.
        { const std::lock_guard lock(handoff); }
        if (e->type() != CallEvent::kind())
            return QObject::event(e);
        static_cast<CallEvent*>(e)->call();
        return true;
    }

    WebServerConfig config;
    std::function<void(const QString&)> notice;
    WebListener* listener = nullptr;
    WebHttpServer* http = nullptr;

    quint16 start(std::optional<QSslConfiguration> tls, QString* error) {
        const bool loopbackOnly = config.address.isLoopback() && config.passwordVerifier.isEmpty();
        // From the password checks' thread.
        const PasswordChecker::Post toServer = [this](std::function<void()> f) {
            PostCall(this, [this, f = std::move(f)] {
                if (http)
                    f();
            });
        };
        http = new WebHttpServer(config.limits, {config.passwordVerifier, config.peers, loopbackOnly}, toServer,
                                 notice, this);
        listener = new WebListener(config.limits, std::move(tls));
        if (!listener->listen(config.address, config.port)) {
            *error = listener->errorString();
            delete listener;
            listener = nullptr;
            delete http;
            http = nullptr;
            return 0;
        }
        http->bind(listener);
        return listener->serverPort();
    }
};

WebServer::WebServer(QObject* parent) : QObject(parent) {
    qRegisterMetaType<WebUpdatePtr>();
    thread_.setObjectName(QStringLiteral("WebServer"));
    // The TLS back end leaves OpenSSL's per-thread state (its random generators) on this thread;
    // OpenSSL frees it only when told, and a pthread's own clean-up may come after the program has
    // already ended. Freed here, on the thread itself, as its event loop ends.
    connect(&thread_, &QThread::finished, this, [] { OPENSSL_thread_stop(); }, Qt::DirectConnection);
}

WebServer::~WebServer() { stop(); }

bool WebServer::start(const WebServerConfig& config, QString* error) {
    stop();
    QString why;
    if (!config.address.isLoopback() && config.passwordVerifier.isEmpty())
        why = QStringLiteral("za adresu ") + config.address.toString() + QStringLiteral(" potrebna je lozinka");
    std::optional<QSslConfiguration> tls;
    if (why.isEmpty() && (!config.certificateFile.isEmpty() || !config.keyFile.isEmpty())) {
        QStringList warnings;
        tls = LoadServerTls(config.certificateFile, config.keyFile, &why, &warnings);
        const std::lock_guard lock(noticesMutex_);
        for (const QString& w : warnings)
            notices_ << QStringLiteral("Web upozorenje: ") + w;
    }
    if (!why.isEmpty()) {
        if (error)
            *error = why;
        return false;
    }
    thread_.start();
    core_ = new Core;
    core_->config = config;
    core_->notice = [this](const QString& line) {
        const std::lock_guard lock(noticesMutex_);
        notices_ << line;
    };
    core_->moveToThread(&thread_);
    quint16 port = 0;
    runAndWait([&] { port = core_->start(tls, &why); });
    if (port == 0) {
        stop();
        if (error)
            *error = QStringLiteral("server ne može da sluša na ") + config.address.toString() + QLatin1Char(':') +
                     QString::number(config.port) + QStringLiteral(": ") + why;
        return false;
    }
    port_ = port;
    tls_ = tls.has_value();
    return true;
}

void WebServer::stop() {
    if (core_) {
        // What the server made (the listener and every connection with it) goes on its own thread.
        runAndWait([c = core_] {
            delete c->http;
            c->http = nullptr;
            c->listener = nullptr;
        });
    }
    if (thread_.isRunning()) {
        thread_.quit();
        thread_.wait();
    }
    delete core_;
    core_ = nullptr;
    port_ = 0;
    tls_ = false;
}

void WebServer::post(std::function<void()> f) const { PostCall(core_, std::move(f)); }

void WebServer::runAndWait(const std::function<void()>& f) const {
    std::condition_variable doneSignal;
    bool done = false;
    post([&] {
        f();
        const std::lock_guard lock(handoff);
        done = true;
        doneSignal.notify_one();
    });
    std::unique_lock lock(handoff);
    doneSignal.wait(lock, [&] { return done; });
}

void WebServer::publish(const WebUpdatePtr& update) {
    if (!core_)
        return;
    post([c = core_, update] {
        if (c->http)
            c->http->apply(update);
    });
}

QStringList WebServer::takeNotices() {
    const std::lock_guard lock(noticesMutex_);
    return std::exchange(notices_, QStringList());
}

int WebServer::liveConnections() const {
    int n = 0;
    if (core_)
        runAndWait([&] { n = core_->listener ? core_->listener->liveConnections() : 0; });
    return n;
}

int WebServer::streamClients() const {
    int n = 0;
    if (core_)
        runAndWait([&] { n = core_->http ? core_->http->streamClients() : 0; });
    return n;
}

} // namespace tev
