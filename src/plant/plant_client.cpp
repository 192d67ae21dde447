#include "plant_client.h"

#include "plant/steady_time.h"

#include "plant/plant_payloads.h"


#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tev {

namespace {

// How long one turn of the network loop may wait for the socket; new messages wait at most this.
constexpr int kLoopMs = 50;
// At the end, how long the "offline" message may take to be acknowledged.
constexpr int kGoodbyeMs = 2000;
// While the disk takes no messages, how often it is tried again.
constexpr qint64 kDiskRetryMs = 1000;
// Connections in a row lost before they held, after which another client with the same id is the
// likely cause.
constexpr int kTakeoverAfter = 2;

// MOSQ_ERR_ERRNO says only that the cause is in errno, so the system's text is used for it.
QString ErrorText(int rc) {
    if (rc == MOSQ_ERR_ERRNO)
        return QString::fromLocal8Bit(std::strerror(errno));
    return QString::fromUtf8(mosquitto_strerror(rc));
}

std::once_flag libraryStarted;

// The few socket calls of the checks below, for BSD sockets and for Winsock.
#ifdef Q_OS_WIN
using SocketLength = int;
int SocketOpen(int family, int type, int protocol, bool nonBlocking) {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started)
        return -1;
    const SOCKET s = ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET)
        return -1;
    u_long on = nonBlocking ? 1 : 0;
    ::ioctlsocket(s, FIONBIO, &on);
    return int(s);
}
void SocketClose(int fd) { ::closesocket(SOCKET(fd)); }
int SocketPollOut(int fd, int ms) {
    WSAPOLLFD p{SOCKET(fd), POLLOUT, 0};
    return ::WSAPoll(&p, 1, ms);
}
int SocketError() { return WSAGetLastError(); }
bool ConnectPending(int error) { return error == WSAEWOULDBLOCK; }
QString SocketErrorText(int error) { return qt_error_string(error); }
QString ResolveErrorText(int rc) { return qt_error_string(rc); }
void SetSocketTimeouts(int fd, int ms) {
    const DWORD limit = DWORD(ms);
    ::setsockopt(SOCKET(fd), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
    ::setsockopt(SOCKET(fd), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
}
#else
using SocketLength = socklen_t;
int SocketOpen(int family, int type, int protocol, bool nonBlocking) {
    return ::socket(family, type | (nonBlocking ? SOCK_NONBLOCK : 0) | SOCK_CLOEXEC, protocol);
}
void SocketClose(int fd) { ::close(fd); }
int SocketPollOut(int fd, int ms) {
    pollfd p{fd, POLLOUT, 0};
    return ::poll(&p, 1, ms);
}
int SocketError() { return errno; }
bool ConnectPending(int error) { return error == EINPROGRESS; }
QString SocketErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }
QString ResolveErrorText(int rc) { return QString::fromLocal8Bit(::gai_strerror(rc)); }
void SetSocketTimeouts(int fd, int ms) {
    timeval limit{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}
#endif

// Whether a TCP connection to the broker opens within `timeoutMs`, asking `stop` every turn. The
// library's own connection attempt cannot be given a time limit, and one to a PC that has gone
// away would hold the end of the program for minutes; this one is tried first.
bool Reachable(const QByteArray& host, int port, int timeoutMs, const std::function<bool()>& stop, QString* why) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(host.constData(), QByteArray::number(port).constData(), &hints, &found); rc != 0) {
        *why = ResolveErrorText(rc);
        return false;
    }
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(found, ::freeaddrinfo);
    *why = QStringLiteral("bez odgovora");
    const qint64 until = SteadyMs() + timeoutMs;
    for (addrinfo* a = found; a; a = a->ai_next) {
        const int fd = SocketOpen(a->ai_family, a->ai_socktype, a->ai_protocol, true);
        if (fd < 0)
            continue;
        struct Closer {
            int fd;
            ~Closer() { SocketClose(fd); }
        } closer{fd};
        if (::connect(fd, a->ai_addr, SocketLength(a->ai_addrlen)) == 0)
            return true;
        if (const int e = SocketError(); !ConnectPending(e)) {
            *why = SocketErrorText(e);
            continue;
        }
        while (!stop() && SteadyMs() < until) {
            if (SocketPollOut(fd, kLoopMs) <= 0)
                continue;
            int error = 0;
            SocketLength len = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len);
            if (error == 0)
                return true;
            *why = SocketErrorText(error);
            break;
        }
    }
    return false;
}

QString OpenSslErrorText() {
    // Takes the oldest entry from this thread's error queue, so the queue must be emptied before
    // the operation whose error is wanted.
    const unsigned long e = ERR_get_error();
    if (e == 0)
        return QString();
    const char* reason = ERR_reason_error_string(e);
    return reason ? QString::fromUtf8(reason) : QString::fromUtf8(ERR_error_string(e, nullptr));
}

// Why a TLS connection to the broker fails, in OpenSSL's words: the library only says that it did.
// Asked once per outage, after the failure, on a handshake of its own with the same files and the
// same name check. Empty when this one finds nothing wrong.
QString TlsFailureReason(const QByteArray& host, int port, const QByteArray& ca, const QByteArray& cert,
                         const QByteArray& key, int timeoutMs) {
    ERR_clear_error();
    const std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!ctx)
        return OpenSslErrorText();
    if (SSL_CTX_load_verify_locations(ctx.get(), ca.constData(), nullptr) != 1)
        return QStringLiteral("CA fajl: ") + OpenSslErrorText();
    if (!cert.isEmpty() && SSL_CTX_use_certificate_chain_file(ctx.get(), cert.constData()) != 1)
        return QStringLiteral("sertifikat: ") + OpenSslErrorText();
    if (!key.isEmpty() && SSL_CTX_use_PrivateKey_file(ctx.get(), key.constData(), SSL_FILETYPE_PEM) != 1)
        return QStringLiteral("ključ: ") + OpenSslErrorText();
    // The handshake goes on past a certificate that does not verify, so the reason can be read.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.constData(), QByteArray::number(port).constData(), &hints, &found) != 0)
        return QString();
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(found, ::freeaddrinfo);
    const int fd = SocketOpen(found->ai_family, found->ai_socktype, found->ai_protocol, false);
    if (fd < 0)
        return QString();
    struct Closer {
        int fd;
        ~Closer() { SocketClose(fd); }
    } closer{fd};
    SetSocketTimeouts(fd, timeoutMs);
    if (::connect(fd, found->ai_addr, SocketLength(found->ai_addrlen)) != 0)
        return QString();
    const std::unique_ptr<SSL, void (*)(SSL*)> ssl(SSL_new(ctx.get()), SSL_free);
    if (!ssl)
        return OpenSslErrorText();
    SSL_set_fd(ssl.get(), fd);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
    in6_addr numeric{};
    const bool address = ::inet_pton(AF_INET, host.constData(), &numeric) == 1 ||
                         ::inet_pton(AF_INET6, host.constData(), &numeric) == 1;
    if (!address) {
        SSL_set_tlsext_host_name(ssl.get(), host.constData());
        X509_VERIFY_PARAM_set1_host(param, host.constData(), 0);
    } else {
        X509_VERIFY_PARAM_set1_ip_asc(param, host.constData());
    }
    const int connected = SSL_connect(ssl.get());
    const long verify = SSL_get_verify_result(ssl.get());
    if (verify != X509_V_OK)
        return QStringLiteral("certificate verify failed: ") + QString::fromUtf8(X509_verify_cert_error_string(verify));
    if (connected != 1)
        return OpenSslErrorText();
    return QString();
}

} // namespace

// The queue is built from the member config_, because the parameter has been moved from; config_
// must therefore be declared before queue_.
PlantClient::PlantClient(Config config, LogFn log)
    : config_(std::move(config)), log_(std::move(log)), queue_(config_.queueFolder, config_.queueReadings) {}

// The thread has to be joined before the members go, since destroying a joinable std::thread ends
// the program.
PlantClient::~PlantClient() { stop(); }

void PlantClient::start() {
    // A second call does nothing while the thread has not been joined. After stop() the client can
    // be started again, which is why the flag is reset here.
    if (thread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
    }
    thread_ = std::thread([this] { run(); });
}

void PlantClient::stop() {
    {
        // The flag changes under the mutex, so the worker cannot miss it between testing its
        // condition and going to sleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Waits for the worker to finish, including its goodbye to the broker. Must not be called on
    // the worker thread, which cannot join itself.
    if (thread_.joinable())
        thread_.join();
}

// Returns without touching the network or the disk, so it can be called with no connection. The
// leading false marks the entry as one for the queue.
void PlantClient::publishQueued(PlantQueue::Kind kind, const QString& topic, const QByteArray& payload) {
    {
        std::lock_guard lock(mutex_);
        inbox_.push_back({false, kind, topic, payload});
    }
    wake_.notify_one();
}

void PlantClient::publishRetained(const QString& topic, const QByteArray& payload) {
    {
        std::lock_guard lock(mutex_);
        // The kind only fills the field; drainInbox() does not look at it for retained entries.
        inbox_.push_back({true, PlantQueue::Kind::Reading, topic, payload});
    }
    wake_.notify_one();
}

QString PlantClient::address() const { return config_.host + QLatin1Char(':') + QString::number(config_.port); }

QString PlantClient::where() const {
    // The CA file decides whether TLS is used, here as in attempt().
    return address() + (config_.caFile.isEmpty() ? QString() : QStringLiteral(" (TLS)"));
}

void PlantClient::run() {
    std::call_once(libraryStarted, [] { mosquitto_lib_init(); });
    QString error;
    if (!queue_.open(&error))
        diskRefused(error);
    for (const QString& line : queue_.takeNotes())
        say(QStringLiteral("MQTT greška - red poruka: ") + line);
    waiting_ = queue_.size();
    if (!config_.password.isEmpty() && config_.caFile.isEmpty())
        say(QStringLiteral("MQTT upozorenje - veza sa brokerom %1 je bez TLS: lozinka korisnika \"%2\" ide mrežom "
                           "nešifrovana (navedite CA fajl brokera)")
                .arg(where(), config_.user));
    nextAttemptMs_ = SteadyMs();
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                break;
        }
        drainInbox();
        if (state_ == State::Idle) {
            const qint64 now = SteadyMs();
            if (now >= nextAttemptMs_) {
                attempt();
                continue;
            }
            const qint64 wakeMs = held_.empty() ? nextAttemptMs_ : std::min(nextAttemptMs_, nextDiskTryMs_);
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, std::chrono::milliseconds(std::max<qint64>(wakeMs - now, 1)),
                           [this] { return stopping_ || !inbox_.empty(); });
            continue;
        }
        const int rc = mosquitto_loop(mosq_, kLoopMs, 1);
        if (state_ == State::Connecting && connackRc_ >= 0) {
            const int answer = connackRc_;
            if (answer == 0)
                connectedNow();
            else if (answer == CONNACK_REFUSED_BAD_USERNAME_PASSWORD)
                failed(Failure::BadLogin, QString());
            else if (answer == CONNACK_REFUSED_NOT_AUTHORIZED)
                failed(Failure::NotAuthorised, QString());
            else
                failed(Failure::Refused, QString::fromUtf8(mosquitto_connack_string(answer)));
            continue;
        }
        if (rc != MOSQ_ERR_SUCCESS) {
            if (state_ == State::Connected) {
                lost(rc);
            } else {
                QString detail = ErrorText(rc);
                // A TLS listener drops a plain MQTT greeting without a word.
                if (config_.caFile.isEmpty() && (rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_PROTOCOL))
                    detail += QStringLiteral(" Broker na ovom portu možda očekuje TLS: navedite njegov CA fajl.");
                failed(rc == MOSQ_ERR_TLS ? Failure::Tls : Failure::Unreachable, detail);
            }
            continue;
        }
        if (state_ == State::Connecting && SteadyMs() - connectStartedMs_ > config_.connectTimeoutMs) {
            failed(Failure::Timeout, QStringLiteral("bez odgovora"));
            continue;
        }
        if (state_ == State::Connected) {
            if ((shortConnections_ > 0 || outage_ != Failure::None) && SteadyMs() - connectedAtMs_ >= config_.stableMs)
                held();
            sendRetained();
            sendQueued();
        }
    }
    drainInbox();
    if (state_ == State::Connected) {
        // The last states (the link closed) go before "offline".
        sendRetained();
        int mid = 0;
        if (mosquitto_publish(mosq_, &mid, config_.statusTopic.toUtf8().constData(), int(kOffline.size()),
                              kOffline.constData(), 1, true) == MOSQ_ERR_SUCCESS) {
            goodbyeMid_ = mid;
            const qint64 until = SteadyMs() + kGoodbyeMs;
            while (goodbyeMid_ != 0 && SteadyMs() < until && mosquitto_loop(mosq_, kLoopMs, 1) == MOSQ_ERR_SUCCESS) {
            }
        }
        mosquitto_disconnect(mosq_);
        mosquitto_loop(mosq_, kLoopMs, 1);
    }
    dropConnection();
    // A last try for what still waits in memory.
    nextDiskTryMs_ = 0;
    settleHeld();
    if (!held_.empty()) {
        const auto alarms = std::count_if(held_.begin(), held_.end(), [](const Held& h) { return h.kind == PlantQueue::Kind::Alarm; });
        say(QStringLiteral("MQTT greška - red poruka: %1 poruka (%2 alarma) nije ni poslato ni upisano na disk")
                .arg(held_.size())
                .arg(alarms));
    }
    queue_.close();
    // OpenSSL's per-thread state, freed on the thread that made it.
    OPENSSL_thread_stop();
}

void PlantClient::drainInbox() {
    std::vector<Inbox> items;
    {
        std::lock_guard lock(mutex_);
        items.swap(inbox_);
    }
    for (Inbox& m : items) {
        if (m.retained) {
            retained_[m.topic] = m.payload;
            retainedDirty_[m.topic] = true;
            continue;
        }
        hold(m.kind, m.topic, m.payload);
    }
    // What the disk does not take now stays in memory, within its bound.
    settleHeld();
    keepHeldBound();
    if (queue_.takeDropped() > 0 && !droppedSaid_) {
        say(QStringLiteral("MQTT: red poruka je pun, najstarija očitavanja se odbacuju"));
        droppedSaid_ = true;
    }
    waiting_ = queue_.size() + held_.size();
}

void PlantClient::hold(PlantQueue::Kind kind, const QString& topic, const QByteArray& payload) {
    held_.push_back({nextHeldId_++, kind, topic, payload});
}

void PlantClient::keepHeldBound() {
    size_t readings = 0;
    for (const Held& h : held_)
        readings += h.kind == PlantQueue::Kind::Reading;
    // The oldest readings not on their way to the broker give way; alarms never do.
    for (auto it = held_.begin(); readings > kHeldReadings && it != held_.end();) {
        if (it->kind == PlantQueue::Kind::Reading && !it->inFlight) {
            it = held_.erase(it);
            --readings;
            ++heldDropped_;
        } else {
            ++it;
        }
    }
}

bool PlantClient::settleHeld() {
    // The spell ends only with a message the disk took: one held that went to the broker says
    // nothing of the disk.
    if (held_.empty())
        return true;
    if (diskRefusing_ && SteadyMs() < nextDiskTryMs_)
        return false;
    // In order from the front; one on its way to the broker from memory stays there.
    QString error;
    size_t appended = 0;
    for (const Held& h : held_) {
        if (h.inFlight || !queue_.append(h.kind, h.topic, h.payload, &error))
            break;
        ++appended;
    }
    QString commitError;
    const size_t counted = queue_.commit(&commitError);
    if (error.isEmpty() && counted < appended)
        error = commitError;
    held_.erase(held_.begin(), held_.begin() + qsizetype(counted));
    if (!error.isEmpty()) {
        diskRefused(error);
        return false;
    }
    if (counted > 0 && diskRefusing_)
        diskTakes();
    return held_.empty();
}

void PlantClient::diskRefused(const QString& error) {
    nextDiskTryMs_ = SteadyMs() + kDiskRetryMs;
    if (diskRefusing_)
        return;
    // Once per spell: the reason, and where the messages go meanwhile.
    say(QStringLiteral("MQTT greška - red poruka: %1; dok disk ne primi poruke, idu brokeru iz memorije "
                       "(alarmi čekaju u memoriji dok se ne upišu)")
            .arg(error));
    diskRefusing_ = true;
}

void PlantClient::diskTakes() {
    say(heldDropped_ == 0 ? QStringLiteral("MQTT: red poruka se ponovo upisuje na disk")
                          : QStringLiteral("MQTT: red poruka se ponovo upisuje na disk; %1 očitavanja nije bilo mesta "
                                           "u memoriji, odbačena")
                                .arg(heldDropped_));
    diskRefusing_ = false;
    heldDropped_ = 0;
}

// Builds a new client for each try and sets every option before connecting. Success means only
// that the greeting went out; the broker's answer arrives later through onConnect().
bool PlantClient::attempt() {
    ++attempts_;
    dropConnection();
    const QByteArray id = config_.clientId.toUtf8();
    // The true asks for a clean session, so the broker remembers nothing between connections and
    // resending rests on the local queue.
    mosq_ = mosquitto_new(id.constData(), true, this);
    if (!mosq_) {
        failed(Failure::Unreachable, ErrorText(MOSQ_ERR_ERRNO));
        return false;
    }
    mosquitto_connect_callback_set(mosq_, &PlantClient::onConnect);
    mosquitto_disconnect_callback_set(mosq_, &PlantClient::onDisconnect);
    mosquitto_publish_callback_set(mosq_, &PlantClient::onPublish);
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    if (!config_.user.isEmpty()) {
        const QByteArray user = config_.user.toUtf8(), password = config_.password.toUtf8();
        mosquitto_username_pw_set(mosq_, user.constData(), config_.password.isEmpty() ? nullptr : password.constData());
    }
    if (!config_.caFile.isEmpty()) {
        const QByteArray ca = config_.caFile.toLocal8Bit(), cert = config_.certificate.toLocal8Bit(),
                         key = config_.key.toLocal8Bit();
        const int rc = mosquitto_tls_set(mosq_, ca.constData(), nullptr, cert.isEmpty() ? nullptr : cert.constData(),
                                         key.isEmpty() ? nullptr : key.constData(), nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            failed(Failure::Tls, ErrorText(rc));
            return false;
        }
    }
    const QByteArray status = config_.statusTopic.toUtf8();
    // The will travels in the connect request, so it must be set before mosquitto_connect(). The
    // broker publishes it if the connection breaks without a regular disconnect.
    mosquitto_will_set(mosq_, status.constData(), int(kOffline.size()), kOffline.constData(), 1, true);
    // Reset for each try, or the previous answer would be taken for this one.
    connackRc_ = -1;
    const QByteArray host = config_.host.toUtf8();
    QString why;
    if (!Reachable(host, config_.port, config_.connectTimeoutMs, [this] {
            // stopping_ is written by another thread, so each look at it needs the lock.
            std::lock_guard lock(mutex_);
            return stopping_;
        }, &why)) {
        failed(Failure::Unreachable, why);
        return false;
    }
    const int rc = mosquitto_connect(mosq_, host.constData(), config_.port, config_.keepAliveS);
    if (rc != MOSQ_ERR_SUCCESS) {
        failed(rc == MOSQ_ERR_TLS ? Failure::Tls : Failure::Unreachable, ErrorText(rc));
        return false;
    }
    state_ = State::Connecting;
    connectStartedMs_ = SteadyMs();
    return true;
}

// Ends an attempt that never reached Connected and sets the time of the next one. A connection
// that had been established goes to lost() instead.
void PlantClient::failed(Failure f, const QString& detail) {
    dropConnection();
    // One line per outage: a further attempt that fails the same way says nothing new.
    const Failure kind = f == Failure::Timeout || f == Failure::Lost ? Failure::Unreachable : f;
    if (kind != outage_) {
        switch (kind) {
        case Failure::BadLogin:
        case Failure::NotAuthorised:
            say(QStringLiteral("MQTT: broker %1 odbija korisnika \"%2\": pogrešno korisničko ime ili lozinka")
                    .arg(where(), config_.user));
            break;
        case Failure::Tls: {
            // A second handshake is made just to learn the reason. It stands inside the check for
            // a new kind of outage, so repeated TLS failures don't cost one each.
            const QString reason = TlsFailureReason(config_.host.toUtf8(), config_.port, config_.caFile.toLocal8Bit(),
                                                    config_.certificate.toLocal8Bit(), config_.key.toLocal8Bit(),
                                                    config_.connectTimeoutMs);
            say(QStringLiteral("MQTT: TLS veza sa brokerom %1 nije uspela (%2)")
                    .arg(address(), reason.isEmpty() ? detail : reason));
            break;
        }
        case Failure::Refused:
            say(QStringLiteral("MQTT: broker %1 odbija vezu (%2)").arg(where(), detail));
            break;
        default:
            say(QStringLiteral("MQTT: broker %1 nije dostupan (%2); poruke čekaju u redu").arg(where(), detail));
            break;
        }
        outage_ = kind;
    }
    // The pause doubles up to the maximum: with limits of 1000 and 60000 ms it runs 1000, 2000,
    // 4000 and so on to 32000, then 60000.
    pauseMs_ = pauseMs_ == 0 ? config_.reconnectMinMs : std::min(pauseMs_ * 2, config_.reconnectMaxMs);
    nextAttemptMs_ = SteadyMs() + pauseMs_;
}

void PlantClient::connectedNow() {
    state_ = State::Connected;
    connected_ = true;
    connectedAtMs_ = SteadyMs();
    // While another client takes the id back and forth, a connection says nothing until it holds.
    if (outage_ != Failure::TakenOver) {
        if (outage_ != Failure::None || !everConnected_)
            say(QStringLiteral("MQTT: povezan sa %1 (na čekanju %2 poruka)").arg(where()).arg(queue_.size() + held_.size()),
                false);
        outage_ = Failure::None;
    }
    everConnected_ = true;
    droppedSaid_ = false;
    if (shortConnections_ == 0)
        pauseMs_ = 0;
    inFlight_.clear();
    nextSend_ = 0;
    int mid = 0;
    mosquitto_publish(mosq_, &mid, config_.statusTopic.toUtf8().constData(), int(kOnline.size()), kOnline.constData(), 1,
                      true);
    // A broker that restarted without its store has lost them.
    for (const auto& [topic, payload] : retained_)
        retainedDirty_[topic] = true;
}

void PlantClient::lost(int rc) {
    dropConnection();
    const bool heldLong = SteadyMs() - connectedAtMs_ >= config_.stableMs;
    // Counts short connections in a row. With kTakeoverAfter at 2, the first is reported as an
    // ordinary interruption and the second as a probable clash of client ids.
    shortConnections_ = heldLong ? 0 : shortConnections_ + 1;
    if (shortConnections_ >= kTakeoverAfter) {
        if (outage_ != Failure::TakenOver)
            say(QStringLiteral("MQTT: broker %1 prekida vezu odmah posle povezivanja (%2 puta zaredom): verovatno drugi "
                               "klijent koristi isti ID klijenta \"%3\"; ID mora biti jedinstven. Poruke čekaju u redu, "
                               "novi pokušaji sa sve dužim pauzama")
                    .arg(where())
                    .arg(shortConnections_)
                    .arg(config_.clientId));
        outage_ = Failure::TakenOver;
    } else if (outage_ != Failure::TakenOver) {
        say(QStringLiteral("MQTT: veza sa brokerom %1 prekinuta (%2); poruke čekaju u redu").arg(where(), ErrorText(rc)));
        outage_ = Failure::Unreachable;
    }
    // A connection that held starts again from the minimum. Otherwise the pause grows: with a
    // minimum of 1000 ms, three short connections in a row give 1000, 2000 and 4000.
    pauseMs_ = heldLong || pauseMs_ == 0 ? config_.reconnectMinMs : std::min(pauseMs_ * 2, config_.reconnectMaxMs);
    nextAttemptMs_ = SteadyMs() + pauseMs_;
}

void PlantClient::held() {
    // connectedNow() kept silent while the id was contested, so the success is announced here,
    // once the connection has lasted.
    if (outage_ == Failure::TakenOver)
        say(QStringLiteral("MQTT: povezan sa %1 (na čekanju %2 poruka)").arg(where()).arg(queue_.size()), false);
    outage_ = Failure::None;
    shortConnections_ = 0;
    pauseMs_ = 0;
}

void PlantClient::sendRetained() {
    for (auto it = retainedDirty_.begin(); it != retainedDirty_.end();) {
        if (!it->second) {
            ++it;
            continue;
        }
        const QByteArray topic = it->first.toUtf8();
        const QByteArray payload = retained_[it->first];
        int mid = 0;
        // On failure the flag stays set, and this topic and those after it are tried again on the
        // next turn.
        if (mosquitto_publish(mosq_, &mid, topic.constData(), int(payload.size()), payload.constData(), 1, true) !=
            MOSQ_ERR_SUCCESS)
            return;
        // An empty retained payload tells the broker to delete its stored message. The topic is
        // then forgotten here too, so a reconnection does not send it again. The key belongs to
        // retainedDirty_, so that entry has to be erased last.
        if (payload.isEmpty()) {
            retained_.erase(it->first);
            it = retainedDirty_.erase(it);
        } else {
            it->second = false;
            ++it;
        }
    }
}

void PlantClient::sendQueued() {
    while (int(inFlight_.size()) < config_.window) {
        const size_t i = queue_.indexFrom(nextSend_);
        if (i >= queue_.size()) {
            // The disk's are all on their way: then what waits in memory, in order.
            const auto h = std::find_if(held_.begin(), held_.end(), [](const Held& m) { return !m.inFlight; });
            if (h == held_.end())
                return;
            const QByteArray topic = h->topic.toUtf8();
            int mid = 0;
            if (mosquitto_publish(mosq_, &mid, topic.constData(), int(h->payload.size()), h->payload.constData(), 1,
                                  false) != MOSQ_ERR_SUCCESS)
                return;
            h->inFlight = true;
            inFlight_.push_back({mid, 0, false, h->id});
            continue;
        }
        const auto m = queue_.at(i);
        if (!m) {
            // Unreadable on disk: counted as taken, so one bad record does not stop the rest.
            say(QStringLiteral("MQTT greška - red poruka: zapis ne može da se pročita"));
            nextSend_ = queue_.seqAt(i) + 1;
            continue;
        }
        const QByteArray topic = m->topic.toUtf8();
        int mid = 0;
        if (mosquitto_publish(mosq_, &mid, topic.constData(), int(m->payload.size()), m->payload.constData(), 1, false) !=
            MOSQ_ERR_SUCCESS)
            return;
        inFlight_.push_back({mid, m->seq, false});
        nextSend_ = m->seq + 1;
    }
}

void PlantClient::acked(int mid) {
    if (mid == goodbyeMid_) {
        goodbyeMid_ = 0;
        return;
    }
    for (InFlight& f : inFlight_)
        if (f.mid == mid)
            f.done = true;
    while (!inFlight_.empty() && inFlight_.front().done) {
        const InFlight& f = inFlight_.front();
        if (f.heldId != 0) {
            const uint64_t id = f.heldId;
            const auto h = std::find_if(held_.begin(), held_.end(), [id](const Held& m) { return m.id == id; });
            if (h != held_.end())
                held_.erase(h);
        } else {
            queue_.taken(f.seq);
        }
        inFlight_.pop_front();
        ++delivered_;
    }
    waiting_ = queue_.size() + held_.size();
}

void PlantClient::dropConnection() {
    if (mosq_) {
        mosquitto_destroy(mosq_);
        mosq_ = nullptr;
    }
    state_ = State::Idle;
    connected_ = false;
    inFlight_.clear();
    for (Held& h : held_)
        h.inFlight = false;
    nextSend_ = 0;
}

// Only stores the answer. Acting on it here could destroy the client inside its own callback, so
// run() does that after mosquitto_loop() has returned.
void PlantClient::onConnect(mosquitto*, void* self, int rc) { static_cast<PlantClient*>(self)->connackRc_ = rc; }

void PlantClient::onDisconnect(mosquitto*, void*, int) {
    // Seen by the loop as its own failure, which says what happened.
}

// For messages sent with QoS 1, as all are here, the library calls this when the broker's
// acknowledgement arrives, not when the message is written out.
void PlantClient::onPublish(mosquitto*, void* self, int mid) { static_cast<PlantClient*>(self)->acked(mid); }

} // namespace tev
