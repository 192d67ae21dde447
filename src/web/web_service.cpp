#include "web_service.h"

#include "base/channel_lock.h"
#include "session/session.h"
#include "base/secret_box.h"
#include "web/web_peers.h"

#include <QCoreApplication>

#include <unistd.h>

namespace tev {

namespace {

// Everything the running server was started with.
bool SameServer(const TWebOptions& a, const TWebOptions& b) {
    return a.Enabled == b.Enabled && a.Address == b.Address && a.Port == b.Port &&
           a.PasswordVerifier == b.PasswordVerifier && a.Certificate == b.Certificate && a.Key == b.Key;
}

} // namespace

WebService::WebService(WebSource& source, Session* session, std::optional<WebEndpoint> commandLine, QObject* parent)
    : QObject(parent), source_(source), session_(session), commandLine_(std::move(commandLine)) {
    publishTimer_.setSingleShot(true);
    publishTimer_.setInterval(kCoalesceMs);
    connect(&publishTimer_, &QTimer::timeout, this, [this] { publish(false); });
    noticeTimer_.setInterval(kNoticePollMs);
    connect(&noticeTimer_, &QTimer::timeout, this, [this] {
        // Taken also without a session, so they never pile up.
        for (const QString& line : server_.takeNotices())
            if (session_)
                session_->log().Notice(line);
    });
    connect(&source_, &WebSource::changed, this, &WebService::schedulePublish);
    connect(&source_, &WebSource::logLine, this, [this](const QString& line) {
        // Kept only for a running server, which got the log's tail when it started.
        if (!server_.running())
            return;
        pendingLog_ << line;
        schedulePublish();
    });
}

// Also at the end of the session's life, after its own parts are gone: touches nothing of it.
WebService::~WebService() { stop(); }

void WebService::schedulePublish() {
    // A running timer is left alone, so a steady stream of changes cannot keep pushing the update
    // back: changes at 0, 40 and 90 ms all go at 100 ms.
    if (server_.running() && !publishTimer_.isActive())
        publishTimer_.start();
}

void WebService::publish(bool full) {
    auto u = std::make_shared<WebUpdate>();
    u->status = source_.status();
    u->archive = source_.archive();
    if (full)
        sent_.fill(0);
    // sent_ is where each line continues: with 120 points sent and 3 new ones, chartFrom() gets
    // 120 and the loop below moves it to 123. A full update starts again from 0.
    u->newPoints = source_.chartFrom(sent_);
    for (int i = 0; i < kWebSeries; ++i)
        sent_[size_t(i)] += u->newPoints[size_t(i)].size();
    u->newLogLines = full ? source_.logTail() : pendingLog_;
    pendingLog_.clear();
    server_.publish(u);
}

QString WebService::url() const {
    if (!server_.running())
        return QString();
    // An IPv6 address needs brackets, or its colons would run into the port's: ::1 at port 8081
    // becomes [::1]:8081.
    const QString host = address_.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + address_.toString() + QLatin1Char(']')
                             : address_.toString();
    return (server_.tls() ? QStringLiteral("https://") : QStringLiteral("http://")) + host + QLatin1Char(':') +
           QString::number(server_.port()) + QLatin1Char('/');
}

bool WebService::startWith(const TWebOptions& options, QString* error) {
    stop();
    WebServerConfig c;
    if (!c.address.setAddress(options.Address)) {
        if (error)
            *error = QStringLiteral("adresa nije ispravna: ") + options.Address;
        return false;
    }
    c.port = quint16(options.Port);
    if (commandLine_) {
        c.address = commandLine_->address;
        c.port = commandLine_->port;
    }
    c.passwordVerifier = options.PasswordVerifier;
    c.certificateFile = options.Certificate;
    c.keyFile = options.Key;
    const QString lockDir = lockDir_;
    const int channel = source_.channel();
    channel_ = channel;
    c.peers = [lockDir, channel] { return ReadWebPeers(lockDir, channel); };
    if (!server_.start(c, error))
        return false;
    address_ = c.address;
    startedWith_ = options;
    noticeTimer_.start();
    publish(true);
    if (!lockDir_.isEmpty()) {
        WebPeer me;
        me.channel = channel;
        me.pid = ::getpid();
        me.address = WebPeerAddress(c.address);
        me.port = server_.port();
        me.tls = server_.tls();
        WriteWebPeer(lockDir_, me);
    }
    return true;
}

void WebService::stop() {
    if (!server_.running())
        return;
    server_.stop();
    publishTimer_.stop();
    noticeTimer_.stop();
    for (const QString& line : server_.takeNotices())
        if (session_)
            session_->log().Notice(line);
    pendingLog_.clear();
    if (!lockDir_.isEmpty())
        RemoveWebPeer(lockDir_, channel_);
}

void WebService::reload() {
    if (!session_)
        return;
    TWebOptions options;
    QString problem;
    ReadWebOptions(session_->configFile(), session_->channel(), options, SecretBox(), &problem);
    if (!problem.isEmpty())
        session_->Log(QStringLiteral("Web: ") + problem);
    if (!options.Enabled && !commandLine_) {
        if (server_.running()) {
            stop();
            session_->Log(QStringLiteral("Web: server zaustavljen"));
        }
        return;
    }
    // Unchanged options leave the server (and its event-stream clients) alone.
    if (server_.running() && SameServer(options, startedWith_))
        return;
    QString error;
    // The address is logged whether or not the log is on: it is how the operator learns where the
    // page is (with port 0, which port was taken).
    if (startWith(options, &error)) {
        session_->log().Notice(QStringLiteral("Web: ") + url());
        // What is wrong with the certificate or key, right under the address.
        for (const QString& line : server_.takeNotices())
            session_->log().Notice(line);
    } else
        session_->log().Notice(QStringLiteral("Web greška: ") + error);
}

WebService* AttachWebService(Session& session, const QStringList& args) {
    bool malformed = false;
    const auto endpoint = WebEndpointOption(args, &malformed);
    auto* source = new SessionWebSource(session, &session);
    auto* service = new WebService(*source, &session, endpoint, &session);
    QString lockProblem;
    service->setLockDir(ChannelLock::prepareLockDir(&lockProblem));
    // After the start-up: the settings are read and the working folder known.
    QTimer::singleShot(0, service, [service, &session, malformed] {
        // A malformed value gives no endpoint, so the reload below goes by the options alone.
        if (malformed)
            session.log().Notice(QStringLiteral("Web greška: --web traži ADRESA:PORT"));
        service->reload();
    });
    return service;
}

} // namespace tev
