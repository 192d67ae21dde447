#pragma once

#ifdef _WIN32
#include "support/linux_runner_win.h"
#else
#include "support/child_process.h"
#endif
#include "support/free_port.h"
#include "support/wait.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <mosquitto.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tev::test {

#ifdef _WIN32
// The broker and its tools are Linux programs (Debian's mosquitto), run for the test under Wine.
inline int RunQuiet(const QStringList& argv) { return LinuxRunner::instance().run(argv); }
#else
inline int RunQuiet(const QStringList& argv) {
    ChildSetup setup;
    setup.outFile = QStringLiteral("/dev/null");
    setup.errFile = QStringLiteral("/dev/null");
    const Child c = StartChild(argv, setup);
    if (c.pid <= 0)
        return -1;
    ::close(c.toChild);
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

// A broker port nobody holds now, other than `taken`.
inline int FreeLoopbackPort(int taken = 0) { return FreePortIn(kBrokerPortFirst, kBrokerPortLast, taken); }

// Debian's mosquitto, started by the test: a plain listener and a TLS one (a certificate of a CA
// made for the test), both with a password file and no anonymous access.
class TestBroker {
public:
    QTemporaryDir dir;
    int port = 0;
    int tlsPort = 0;
    std::map<QString, QString> users{{QStringLiteral("kiln"), QStringLiteral("kiln-secret")},
                                     {QStringLiteral("dash"), QStringLiteral("dash-secret")}};

    QString file(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }
    QString caFile() const { return file(QStringLiteral("ca.pem")); }
    // The name the broker and its tools know a file by.
    QString brokerFile(const QString& name) const {
#ifdef _WIN32
        return UnixFileName(file(name));
#else
        return file(name);
#endif
    }

    bool prepare() { return choosePorts() && makeCertificates() && writePasswords() && writeConfig(); }

    bool choosePorts() {
        port = FreeLoopbackPort();
        tlsPort = FreeLoopbackPort(port);
        return port && tlsPort;
    }

    bool makeCertificates() {
        const QString openssl = QStringLiteral("/usr/bin/openssl");
        QFile ext(file(QStringLiteral("ext.cnf")));
        if (!ext.open(QIODevice::WriteOnly))
            return false;
        ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n");
        ext.close();
        const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        return RunQuiet(QStringList{openssl, QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                        QStringList{QStringLiteral("-keyout"), brokerFile(QStringLiteral("ca.key")), QStringLiteral("-out"),
                                    brokerFile(QStringLiteral("ca.pem")), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                                    QStringLiteral("/CN=tevrf test CA")}) == 0 &&
               RunQuiet(QStringList{openssl, QStringLiteral("req")} + ec +
                        QStringList{QStringLiteral("-keyout"), brokerFile(QStringLiteral("server.key")), QStringLiteral("-out"),
                                    brokerFile(QStringLiteral("server.csr")), QStringLiteral("-subj"),
                                    QStringLiteral("/CN=localhost")}) == 0 &&
               RunQuiet({openssl, QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                         brokerFile(QStringLiteral("server.csr")), QStringLiteral("-CA"), brokerFile(QStringLiteral("ca.pem")), QStringLiteral("-CAkey"),
                         brokerFile(QStringLiteral("ca.key")), QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                         brokerFile(QStringLiteral("server.pem")), QStringLiteral("-days"), QStringLiteral("2"),
                         QStringLiteral("-extfile"), brokerFile(QStringLiteral("ext.cnf"))}) == 0;
    }

    bool writePasswords() {
        const QString passwd = file(QStringLiteral("passwd"));
        QFile::remove(passwd);
        bool first = true;
        for (const auto& [user, password] : users) {
            QStringList argv{QStringLiteral("/usr/bin/mosquitto_passwd"), QStringLiteral("-b")};
            if (first)
                argv << QStringLiteral("-c");
            argv << brokerFile(QStringLiteral("passwd")) << user << password;
            if (RunQuiet(argv) != 0)
                return false;
            first = false;
        }
        return true;
    }

    bool writeConfig() {
        QFile conf(file(QStringLiteral("mosquitto.conf")));
        if (!conf.open(QIODevice::WriteOnly))
            return false;
#ifdef _WIN32
        // (Wine names the Windows user after the Unix one.)
        const QByteArray me = qEnvironmentVariable("USERNAME", QStringLiteral("root")).toUtf8();
#else
        const passwd* pw = ::getpwuid(::getuid());
        const QByteArray me(pw ? pw->pw_name : "root");
#endif
        QByteArray c;
        c += "user " + me + "\n";
        // A dashboard slower than eight copies together must not lose messages at the broker.
        c += "per_listener_settings false\nallow_anonymous false\npersistence false\nmax_queued_messages 0\n";
        c += "password_file " + QFile::encodeName(brokerFile(QStringLiteral("passwd"))) + "\n";
        c += "log_dest file " + QFile::encodeName(brokerFile(QStringLiteral("broker.log"))) + "\n";
        c += "listener " + QByteArray::number(port) + " 127.0.0.1\n";
        c += "listener " + QByteArray::number(tlsPort) + " 127.0.0.1\n";
        c += "cafile " + QFile::encodeName(brokerFile(QStringLiteral("ca.pem"))) + "\n";
        c += "certfile " + QFile::encodeName(brokerFile(QStringLiteral("server.pem"))) + "\n";
        c += "keyfile " + QFile::encodeName(brokerFile(QStringLiteral("server.key"))) + "\n";
        conf.write(c);
        return true;
    }

    // Starts the broker and waits until it listens on both ports. The first start takes fresh ports
    // while another process got to the chosen ones first; a start after kill() keeps its ports,
    // which the clients know.
    bool start() {
        for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
            if (attempt > 0 && !(choosePorts() && writeConfig()))
                return false;
            const Started s = launch();
            if (s == Started::Listening) {
                ++starts_;
                return true;
            }
            if (s != Started::PortTaken || starts_ > 0)
                return false;
        }
        return false;
    }

    static bool accepts(int p) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, quint16(p));
        return s.waitForConnected(200);
    }

    // The broker ends at once, as in a crash or a power cut of its PC.
    void kill() {
        if (!running_)
            return;
        signalBroker(kSigKill);
        forget();
    }

    // Reads the password file again (mosquitto does on SIGHUP).
    void reloadPasswords() {
        writePasswords();
        if (running_)
            signalBroker(kSigHup);
    }

    ~TestBroker() { kill(); }

private:
    static constexpr int kStartAttempts = 20;
    static constexpr int kStartMs = 10000;
    static constexpr int kSigHup = 1;
    static constexpr int kSigKill = 9;
    enum class Started { Listening, PortTaken, Failed };

    // Its log names each listener it opens and then says "running", or ends at the first port
    // it cannot take.
    Started launch() {
        const QString log = file(QStringLiteral("broker.log"));
        QFile::remove(log);
        if (!startBroker())
            return Started::Failed;
        bool ended = false;
        const auto logText = [&] {
            QFile f(log);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const bool running = waitUntil(
            [&] {
                if (logText().contains(" running"))
                    return true;
                ended = brokerEnded();
                return ended;
            },
            kStartMs);
        if (running && !ended && accepts(port) && accepts(tlsPort))
            return Started::Listening;
        const bool taken = logText().contains("Address already in use");
        if (!ended)
            signalBroker(kSigKill);
        forget();
        return taken ? Started::PortTaken : Started::Failed;
    }

#ifdef _WIN32
    bool startBroker() {
        id_ = LinuxRunner::instance().start(
            {QStringLiteral("/usr/sbin/mosquitto"), QStringLiteral("-c"), brokerFile(QStringLiteral("mosquitto.conf"))},
            file(QStringLiteral("broker.out")), file(QStringLiteral("broker.err")));
        running_ = id_ > 0;
        return running_;
    }
    bool brokerEnded() { return LinuxRunner::instance().ended(id_); }
    // After kSigKill it has ended on return.
    void signalBroker(int signal) { LinuxRunner::instance().signal(id_, signal); }
    void forget() {
        id_ = 0;
        running_ = false;
    }
    qint64 id_ = 0;
#else
    bool startBroker() {
        ChildSetup setup;
        setup.outFile = file(QStringLiteral("broker.out"));
        setup.errFile = file(QStringLiteral("broker.err"));
        child_ = StartChild({QStringLiteral("/usr/sbin/mosquitto"), QStringLiteral("-c"), file(QStringLiteral("mosquitto.conf"))},
                            setup);
        running_ = child_.pid > 0;
        return running_;
    }
    bool brokerEnded() {
        if (::waitpid(child_.pid, nullptr, WNOHANG) != child_.pid)
            return false;
        reaped_ = true;
        return true;
    }
    // After kSigKill it has ended on return.
    void signalBroker(int signal) {
        if (reaped_)
            return;
        ::kill(child_.pid, signal);
        if (signal == kSigKill) {
            ::waitpid(child_.pid, nullptr, 0);
            reaped_ = true;
        }
    }
    void forget() {
        if (child_.toChild >= 0)
            ::close(child_.toChild);
        child_ = Child{};
        running_ = false;
        reaped_ = false;
    }
    Child child_;
    bool reaped_ = false;
#endif
    bool running_ = false;
    int starts_ = 0;
};

// A dashboard's view of the broker: subscribes to everything with QoS 1 and keeps what arrives.
class TestSubscriber {
public:
    struct Message {
        QString topic;
        QByteArray payload;
        bool retained;
    };

    TestSubscriber() { mosquitto_lib_init(); }
    ~TestSubscriber() { close(); }

    bool open(int port, const QString& user, const QString& password, const QString& ca = QString(),
              const QString& filter = QStringLiteral("#")) {
        mosq_ = mosquitto_new(nullptr, true, this);
        // Its loop runs on a thread of ours while the test calls in from its own: the library then
        // has to guard its state, or a disconnect races the loop's writes.
        mosquitto_threaded_set(mosq_, true);
        mosquitto_username_pw_set(mosq_, user.toUtf8().constData(), password.toUtf8().constData());
        if (!ca.isEmpty())
            mosquitto_tls_set(mosq_, QFile::encodeName(ca).constData(), nullptr, nullptr, nullptr, nullptr);
        mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
            auto* s = static_cast<TestSubscriber*>(self);
            std::lock_guard lock(s->mutex_);
            s->messages_.push_back({QString::fromUtf8(m->topic),
                                    QByteArray(static_cast<const char*>(m->payload), m->payloadlen), m->retain});
        });
        mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
            ++static_cast<TestSubscriber*>(self)->subscriptions_;
        });
        filter_ = filter.toUtf8();
        mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* self, int rc) {
            if (rc == 0)
                mosquitto_subscribe(m, nullptr, static_cast<TestSubscriber*>(self)->filter_.constData(), 1);
        });
        if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
            return false;
        // A thread of our own rather than the library's, so the thread sanitizer sees where it ends.
        thread_ = std::thread([this] { mosquitto_loop_forever(mosq_, 100, 1); });
        return waitUntil([this] { return subscriptions_.load() > 0; }, 10000);
    }

    // One more filter, subscribed to once the broker has answered for the earlier ones.
    bool subscribe(const QString& filter) {
        const int before = subscriptions_.load();
        if (mosquitto_subscribe(mosq_, nullptr, filter.toUtf8().constData(), 1) != MOSQ_ERR_SUCCESS)
            return false;
        return waitUntil([&] { return subscriptions_.load() > before; }, 10000);
    }

    // What a dashboard that connects now finds retained under the first filter, by topic: the broker
    // sends a subscription's retained messages in one go, so they have all come once the retained
    // message of `sentinel` (a topic outside that filter, subscribed to after it) has.
    std::map<QString, QByteArray> retainedUntil(const QString& sentinel) {
        std::map<QString, QByteArray> out;
        if (!subscribe(sentinel) || !waitUntil([&] { return !on(sentinel).empty(); }, 10000))
            return out;
        for (const Message& m : messages())
            if (m.retained && m.topic != sentinel)
                out[m.topic] = m.payload;
        return out;
    }

    void close() {
        if (!mosq_)
            return;
        mosquitto_disconnect(mosq_);
        if (thread_.joinable())
            thread_.join();
        mosquitto_destroy(mosq_);
        mosq_ = nullptr;
    }

    std::vector<Message> messages() {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<Message> on(const QString& topic) {
        std::vector<Message> out;
        for (const Message& m : messages())
            if (m.topic == topic)
                out.push_back(m);
        return out;
    }
    size_t count() {
        std::lock_guard lock(mutex_);
        return messages_.size();
    }

private:
    mosquitto* mosq_ = nullptr;
    std::thread thread_;
    QByteArray filter_;
    std::atomic<int> subscriptions_{0};
    std::mutex mutex_;
    std::vector<Message> messages_;
};

} // namespace tev::test
