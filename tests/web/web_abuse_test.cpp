// The web server as an attacker on the plant's network meets it: a flood of connections from one
// address or a few, wrong passwords sprayed from many, and what the real user, already logged in,
// gets meanwhile; and TLS files that are not what they should be, as the operator learns of them.
#include "http_client.h"
#include "test_tls_files.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include "web/web_auth.h"
#include "web/web_server.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSslCipher>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <cstdio>
#include <mutex>
#include <thread>

namespace tev {
namespace {

using test::Get;
using test::HttpAnswer;
using test::RawClient;

// How fast a logged-in user's request should be answered during an attack: the figure's goal.
constexpr int kServedWithinMs = 1000;
// The verdict's bound: a user locked out is not answered at all while the attack lasts, a served
// one within the goal on a quiet machine; the bound leaves room for a loaded one (the thread
// sanitizer beside the suite took 1,050 ms once).
constexpr int kAnsweredWithinMs = 3 * kServedWithinMs;
// How long a wait for the server to settle may last before the case counts as failed.
constexpr int kStartMs = 30000;

const QHostAddress kUser(QStringLiteral("127.0.0.2"));
const QByteArray kPassword = "kiln-7";

QByteArray AuthLine(const QByteArray& password) {
    return "Authorization: Basic " + ("user:" + password).toBase64() + "\r\n";
}

WebUpdatePtr SmallUpdate(const QString& caption = QStringLiteral("Sušara 1")) {
    auto u = std::make_shared<WebUpdate>();
    WebStatus& s = u->status;
    s.channel = 1;
    s.caption = caption;
    s.moduleLabel = QStringLiteral("TEV-RF: 7.05");
    s.time = QDateTime::currentDateTime();
    for (int n = 1; n <= 14; ++n) {
        WebProbe p;
        p.slot = n;
        s.probes.push_back(p);
    }
    for (int i = 0; i < kWebSeries; ++i)
        s.series.push_back({QStringLiteral("S%1").arg(i), QStringLiteral("#112233"), 1});
    return u;
}

// Holds `perAddress` connections from each address, as a client without the password can: silent
// ones, requests without a password whose answer it never reads, heads it never finishes. Every
// connection the server closes is opened again at once. On a thread of its own.
class ConnectionFlood {
public:
    ConnectionFlood(quint16 port, bool tls, const QList<QHostAddress>& from, int perAddress)
        : thread_([this, port, tls, from, perAddress] { run(port, tls, from, perAddress); }) {}
    ~ConnectionFlood() {
        stop_ = true;
        thread_.join();
    }
    int opened() const { return opened_; }

private:
    void run(quint16 port, bool tls, const QList<QHostAddress>& from, int perAddress) {
        std::vector<std::unique_ptr<QTcpSocket>> held(size_t(from.size() * perAddress));
        while (!stop_) {
            for (size_t i = 0; i < held.size() && !stop_; ++i) {
                auto& s = held[i];
                if (s && s->state() == QAbstractSocket::ConnectedState) {
                    s->waitForReadyRead(0);
                    s->readAll();
                    continue;
                }
                s = open(port, tls, from[qsizetype(i) % from.size()], int(i / size_t(from.size())) % 3);
                ++opened_;
            }
        }
    }

    static std::unique_ptr<QTcpSocket> open(quint16 port, bool tls, const QHostAddress& from, int kind) {
        constexpr int kWaitMs = 1000;
        std::unique_ptr<QTcpSocket> s;
        // A TLS port's silent client never even starts its hand-shake.
        if (tls && kind != 0) {
            auto* ssl = new QSslSocket;
            ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
            s.reset(ssl);
        } else {
            s = std::make_unique<QTcpSocket>();
        }
        s->setProxy(QNetworkProxy::NoProxy);
        s->bind(from);
        if (auto* ssl = qobject_cast<QSslSocket*>(s.get())) {
            ssl->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
            if (!ssl->waitForEncrypted(kWaitMs))
                return s;
        } else {
            s->connectToHost(QStringLiteral("127.0.0.1"), port);
            if (!s->waitForConnected(kWaitMs))
                return s;
        }
        if (kind == 1)
            s->write(Get("/api/v1/status"));
        else if (kind == 2)
            s->write("GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        s->waitForBytesWritten(kWaitMs);
        return s;
    }

    std::atomic<bool> stop_{false};
    std::atomic<int> opened_{0};
    std::thread thread_;
};

class WebAbuseTest : public test::TempDirTest {
protected:
    // Starts the server and waits until it answers the user.
    quint16 start(bool tls) {
        if (tls) {
            EXPECT_TRUE(test::WriteCertificate(path(QStringLiteral("cert.pem")), path(QStringLiteral("key.pem"))));
            config.certificateFile = path(QStringLiteral("cert.pem"));
            config.keyFile = path(QStringLiteral("key.pem"));
        }
        QString error;
        EXPECT_TRUE(server.start(config, &error)) << error.toStdString();
        server.publish(SmallUpdate());
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < kStartMs && ask(tls).status != 200)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return server.port();
    }

    HttpAnswer ask(bool tls, int ms = 5000) {
        RawClient c(server.port(), tls, kUser);
        if (!c.connected())
            return {};
        c.send(Get("/api/v1/status", userAuth));
        return c.read(ms);
    }

    WebServerConfig config;
    WebServer server;
    QByteArray userAuth;
};

TEST_F(WebAbuseTest, AFloodOfConnectionsLeavesTheLoggedInUserServed) {
    struct Case {
        const char* name;
        bool password;
        bool tls;
        int addresses;   // of the attacker, 127.0.0.1 and on
        int perAddress;  // connections the attacker holds from each
    };
    const Case cases[] = {
        {"one address, password", true, false, 1, 200},
        {"one address, password, TLS", true, true, 1, 200},
        {"one address, loopback without a password", false, false, 1, 200},
        {"ten addresses, password", true, false, 10, 20},
    };
    constexpr int kAsks = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config = {};
        userAuth.clear();
        if (c.password) {
            config.passwordVerifier = MakePasswordVerifier(QString::fromUtf8(kPassword), 2000);
            userAuth = AuthLine(kPassword);
        }
        // The user has logged in before the attack starts.
        const quint16 port = start(c.tls);
        ASSERT_EQ(ask(c.tls).status, 200);
        QList<QHostAddress> from;
        for (int i = 0; i < c.addresses; ++i)
            from << QHostAddress(QHostAddress(QStringLiteral("127.0.0.1")).toIPv4Address() + quint32(i) * 256);
        int served = 0;
        qint64 slowest = 0;
        {
            ConnectionFlood flood(port, c.tls, from, c.perAddress);
            QElapsedTimer t;
            t.start();
            while (flood.opened() < c.addresses * c.perAddress && t.elapsed() < kStartMs)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            for (int i = 0; i < kAsks; ++i) {
                QElapsedTimer one;
                one.start();
                const HttpAnswer a = ask(c.tls, 2 * kAnsweredWithinMs);
                const qint64 took = one.elapsed();
                slowest = std::max(slowest, took);
                if (a.status == 200 && took <= kAnsweredWithinMs)
                    ++served;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            std::printf("[ figure ] %s: the user served within %d ms: %d of %d (slowest %lld ms, goal %d ms), "
                        "%d connections opened by the attacker\n",
                        c.name, kAnsweredWithinMs, served, kAsks, static_cast<long long>(slowest), kServedWithinMs,
                        flood.opened());
            std::fflush(stdout);
        }
        EXPECT_EQ(served, kAsks);
        server.stop();
    }
}

// A stream client that never reads, fed a modest stream: the backlog bound alone would take minutes
// at the page's real pace; the time without progress ends it.
TEST_F(WebAbuseTest, AStreamClientThatNeverReadsIsDroppedInBoundedTime) {
    config.limits.streamStallMs = 2000;
    const quint16 port = start(false);
    RawClient sleeper(port, false, QHostAddress(QStringLiteral("127.0.0.3")));
    // Its window stays small: as a phone's browser that was put away.
    sleeper.socket().setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 16 * 1024);
    sleeper.send(Get("/api/v1/events"));
    QElapsedTimer t;
    t.start();
    while (server.streamClients() < 1 && t.elapsed() < kStartMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server.streamClients(), 1);
    // About 40 KB a second of whole statuses, until the server lets it go.
    constexpr int kBoundMs = 30000;
    t.restart();
    int n = 0;
    while (server.streamClients() > 0 && t.elapsed() < kBoundMs) {
        server.publish(SmallUpdate(QStringLiteral("u%1").arg(n++)));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::printf("[ figure ] a stream client that never reads: dropped after %lld ms (%d updates)\n",
                static_cast<long long>(t.elapsed()), n);
    std::fflush(stdout);
    EXPECT_EQ(server.streamClients(), 0);
    EXPECT_LT(t.elapsed(), kBoundMs);
    // Another client is served meanwhile and after.
    EXPECT_EQ(ask(false).status, 200);
}

// Wrong passwords from `addresses` loopback addresses (127.10.x.y), a few from each so that none of
// them is ever made to wait, on `parallel` connections at once until told to stop.
class PasswordSpray {
public:
    static constexpr int kTriesPerAddress = 3;

    PasswordSpray(quint16 port, int addresses, int parallel) {
        for (int k = 0; k < parallel; ++k)
            threads_.emplace_back([this, port, addresses, parallel, k] {
                for (int i = k; !stop_; i = (i + parallel) % addresses) {
                    const QHostAddress from(QHostAddress(QStringLiteral("127.10.0.1")).toIPv4Address() +
                                            quint32(i / 250) * 256 + quint32(i % 250));
                    for (int n = 0; n < kTriesPerAddress && !stop_; ++n) {
                        RawClient c(port, false, from);
                        c.send(Get("/api/v1/status", AuthLine("guess-" + QByteArray::number(i * 10 + n))));
                        const int status = c.read(2000).status;
                        const std::lock_guard lock(mutex_);
                        ++statuses_[status];
                    }
                }
            });
    }
    ~PasswordSpray() { stop(); }
    void stop() {
        stop_ = true;
        for (auto& t : threads_)
            if (t.joinable())
                t.join();
    }
    // Answers by status (0: none).
    std::map<int, int> statuses() {
        const std::lock_guard lock(mutex_);
        return statuses_;
    }

private:
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::map<int, int> statuses_;
    std::vector<std::thread> threads_;
};

TEST_F(WebAbuseTest, APasswordSprayFromManyAddressesLeavesTheOpenPageCurrent) {
    config.passwordVerifier = MakePasswordVerifier(QString::fromUtf8(kPassword));  // the program's own rounds
    config.limits.loginSummaryMs = 500;
    userAuth = AuthLine(kPassword);
    const quint16 port = start(false);

    // The page that is open: its event stream, read on a thread of its own, and when each update came.
    constexpr int kUpdates = 40;
    constexpr int kUpdateEveryMs = 100;
    using Steady = std::chrono::steady_clock;
    std::mutex timesMutex;
    std::vector<Steady::time_point> published(kUpdates), arrived(kUpdates);
    std::vector<bool> seen(kUpdates, false);
    std::atomic<bool> streaming{false}, done{false};
    std::thread page([&] {
        RawClient c(port, false, kUser);
        c.send(Get("/api/v1/events", userAuth));
        QByteArray got;
        while (!done) {
            got += c.readSome(20);
            if (got.contains("event: status"))
                streaming = true;
            for (qsizetype at; (at = got.indexOf("\"caption\":\"u")) >= 0;) {
                const qsizetype end = got.indexOf('"', at + 12);
                if (end < 0)
                    break;
                const int n = got.mid(at + 12, end - at - 12).toInt();
                got.remove(0, end);
                const std::lock_guard lock(timesMutex);
                if (n >= 0 && n < kUpdates && !seen[size_t(n)]) {
                    seen[size_t(n)] = true;
                    arrived[size_t(n)] = Steady::now();
                }
            }
        }
    });
    QElapsedTimer t;
    t.start();
    while (!streaming && t.elapsed() < kStartMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(streaming);

    PasswordSpray spray(port, 2000, 24);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int n = 0; n < kUpdates; ++n) {
        {
            const std::lock_guard lock(timesMutex);
            published[size_t(n)] = Steady::now();
        }
        server.publish(SmallUpdate(QStringLiteral("u%1").arg(n)));
        std::this_thread::sleep_for(std::chrono::milliseconds(kUpdateEveryMs));
    }
    // The last one gets its second too.
    std::this_thread::sleep_for(std::chrono::milliseconds(kServedWithinMs));
    spray.stop();
    done = true;
    page.join();

    std::vector<qint64> latency;
    int missing = 0;
    for (int n = 0; n < kUpdates; ++n) {
        if (!seen[size_t(n)]) {
            ++missing;
            continue;
        }
        latency.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(arrived[size_t(n)] - published[size_t(n)]).count());
    }
    std::sort(latency.begin(), latency.end());
    const auto statuses = spray.statuses();
    std::string answers;
    for (const auto& [status, count] : statuses)
        answers.append(" ").append(std::to_string(status)).append(": ").append(std::to_string(count));
    std::printf("[ figure ] updates of the open page during a spray from 2000 addresses: p50 %lld ms, max %lld ms "
                "(goal: max %d ms), %d of %d not arrived; the spray's answers:%s\n",
                static_cast<long long>(latency.empty() ? -1 : latency[latency.size() / 2]),
                static_cast<long long>(latency.empty() ? -1 : latency.back()), kServedWithinMs, missing, kUpdates,
                answers.c_str());
    std::fflush(stdout);
    EXPECT_EQ(missing, 0);
    ASSERT_FALSE(latency.empty());
    EXPECT_LE(latency.back(), kAnsweredWithinMs);
    // The spray was refused, and only ever with a login's answers.
    EXPECT_EQ(statuses.count(200), 0u);

    // The log has a line per period that sums the failed logins up, and never a password.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * config.limits.loginSummaryMs));
    const QStringList notices = server.takeNotices();
    int attempts = 0;
    for (const QString& line : notices) {
        SCOPED_TRACE(line.toStdString());
        EXPECT_FALSE(line.contains(QStringLiteral("guess")));
        EXPECT_FALSE(line.contains(QString::fromUtf8(kPassword)));
        const QRegularExpression re(QStringLiteral("^Web: neuspele prijave u poslednjem minutu: (\\d+) sa (\\d+) adresa "
                                                   "\\(pogrešna lozinka: \\d+, odbijeno bez provere: \\d+\\)$"));
        const auto m = re.match(line);
        ASSERT_TRUE(m.hasMatch());
        attempts += m.captured(1).toInt();
    }
    EXPECT_GE(notices.size(), 2);
    int sprayed = 0;
    for (const auto& [status, count] : statuses)
        sprayed += status == 401 || status == 429 ? count : 0;
    EXPECT_GE(attempts, sprayed);
}

TEST(WebLoginThrottle, AnAddressThatMustWaitIsNotForgottenForTheMissesOfOthers) {
    LoginThrottle t;
    const QHostAddress guesser(QStringLiteral("10.0.0.1"));
    qint64 now = 1000000;
    // Five free misses, then six more: a wait of 64 s.
    for (int i = 0; i < LoginThrottle::kFreeMisses + 6; ++i)
        t.missed(guesser, now);
    ASSERT_EQ(t.waitMs(guesser, now), 64000);
    // Many more addresses than the table holds miss once each, within 22 s.
    for (quint32 i = 0; i < 2 * quint32(LoginThrottle::kMaxAddresses); ++i)
        t.missed(QHostAddress(0x0b000000u + i), now + qint64(i) * 10);
    now += 2 * LoginThrottle::kMaxAddresses * 10;
    EXPECT_EQ(t.waitMs(guesser, now), 64000 - 2 * LoginThrottle::kMaxAddresses * 10);
    // Once the wait is over, it may make room.
    now += 64000;
    for (quint32 i = 0; i < quint32(LoginThrottle::kMaxAddresses); ++i)
        t.missed(QHostAddress(0x0c000000u + i), now);
    for (int i = 0; i < LoginThrottle::kFreeMisses - 1; ++i)
        t.missed(guesser, now);
    EXPECT_EQ(t.waitMs(guesser, now), 0);  // counted from nothing again
}

TEST(WebLoginThrottle, TheChecksOfAllClientsTogetherStayWithinTheBudget) {
    CheckBudget b;
    qint64 now = 5000;
    int taken = 0;
    for (int i = 0; i < 1000; ++i)
        taken += b.take(now);
    EXPECT_EQ(taken, CheckBudget::kChecksPerSecond);
    // A second later as many again, never more.
    taken = 0;
    for (int ms = 0; ms < 1000; ++ms)
        for (int i = 0; i < 10; ++i)
            taken += b.take(now + 1 + ms);
    EXPECT_LE(taken, CheckBudget::kChecksPerSecond);
    EXPECT_GE(taken, CheckBudget::kChecksPerSecond - 1);
}

// The program started headless with a certificate and key in its channel file, as the operator
// sets them: what its log says of the web server, and the TLS port when it listens.
struct TlsStart {
    QString log;    // the lines that begin with "Web"
    quint16 port = 0;
};

TlsStart StartWithTls(const QString& dir, const QString& cert, const QString& key) {
    const QString cli = dir + QStringLiteral("/k.cli");
    test::WriteFile(cli, "[Comm]\r\nTCPHost=127.0.0.1\r\nTCPPort=1\r\n[Options]\r\nEnableLogFile=0\r\n[Web]\r\n"
                         "Enabled=1\r\nCertificate=" + cert.toUtf8() +
                             "\r\nKey=" + key.toUtf8() + "\r\n");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TEVRF_LOCK_DIR"), dir);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TEVRF_BINARY), {QStringLiteral("--headless"), QStringLiteral("-c") + cli, QStringLiteral("--web"),
                                           QStringLiteral("127.0.0.1:0")});
    EXPECT_TRUE(p.waitForStarted());
    QByteArray out;
    TlsStart result;
    const QRegularExpression listening(QStringLiteral("(?:^|\n)Web: https://127\\.0\\.0\\.1:([0-9]+)/\r?\n"));
    test::waitUntil(
        [&] {
            p.waitForReadyRead(50);
            out += p.readAllStandardOutput();
            const QString text = QString::fromUtf8(out);
            if (const auto m = listening.match(text); m.hasMatch())
                result.port = quint16(m.captured(1).toUInt());
            // Warnings come with the address; a refusal instead of it.
            return text.contains(QStringLiteral("Web greška")) || (result.port != 0 && text.endsWith('\n'));
        },
        20000);
    // What follows at once belongs to the start too.
    p.waitForReadyRead(300);
    out += p.readAllStandardOutput();
    for (const QString& line : QString::fromUtf8(out).split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("Web")))
            result.log += line + QLatin1Char('\n');
    p.kill();
    p.waitForFinished(10000);
    return result;
}

// The suite a client that offers only `ciphers` (OpenSSL's names; empty: the library's own) at
// `protocol` agrees on with the server: empty when the hand-shake fails.
QString HandshakeWith(quint16 port, QSsl::SslProtocol protocol, const QString& ciphers) {
    QSslSocket s;
    s.setProxy(QNetworkProxy::NoProxy);
    QSslConfiguration c = s.sslConfiguration();
    c.setPeerVerifyMode(QSslSocket::VerifyNone);
    c.setProtocol(protocol);
    if (!ciphers.isEmpty()) {
        c.setCiphers(ciphers);
        // A name the client's library does not offer would leave it offering its default list.
        EXPECT_EQ(c.ciphers().size(), 1) << ciphers.toStdString() << " is not offered by this client";
    }
    s.setSslConfiguration(c);
    s.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    return s.waitForEncrypted(5000) ? s.sessionCipher().name() : QString();
}

TEST_F(WebAbuseTest, TlsFilesThatAreNotRightAreNamedInTheLog) {
    struct Case {
        const char* name;
        test::CertificateSpec spec;
        bool others;          // the key file readable by every user
        QString expect;       // a line of the log
        bool listens;
    };
    const QString day = QDate::currentDate().addDays(-3).toString(QStringLiteral("dd.MM.yyyy"));
    const std::vector<Case> cases = {
        {"a good pair", {}, false, QString(), true},
        {"a key that is not the certificate's", {.otherKey = true}, false,
         QStringLiteral("Web greška: ključ ne odgovara sertifikatu (nisu par)"), false},
        {"an expired certificate", {.validFromSeconds = -30 * 24 * 3600, .validToSeconds = -3 * 24 * 3600}, false,
         QStringLiteral("Web upozorenje: sertifikat je istekao ") + day, true},
        {"a certificate not valid yet", {.validFromSeconds = 3 * 24 * 3600, .validToSeconds = 30 * 24 * 3600}, false,
         QStringLiteral("Web upozorenje: sertifikat važi tek od "), true},
        {"a key others can read", {}, true, QStringLiteral("Web upozorenje: ključ mogu da čitaju svi korisnici"), true},
        {"a key protected by a passphrase", {.keyPassphrase = "secret"}, false,
         QStringLiteral("Web greška: ključ je zaštićen lozinkom"), false},
        {"an Ed25519 key", {.kind = test::KeyKind::Ed25519}, false,
         QStringLiteral("Web greška: ključ je tipa Ed25519"), false},
        {"an EC key", {.kind = test::KeyKind::Ec}, false, QString(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString cert = path(QStringLiteral("cert.pem"));
        const QString key = path(QStringLiteral("key.pem"));
        ASSERT_TRUE(test::WriteCertificate(cert, key, c.spec));
#ifndef Q_OS_WIN
        QFile::setPermissions(key, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       (c.others ? QFileDevice::ReadOther | QFileDevice::ReadGroup : QFileDevice::Permissions()));
#else
        if (c.others)
            continue;  // who may read a file is its access list's matter there
#endif
        const TlsStart started = StartWithTls(tmp.path(), cert, key);
        std::printf("[ log ] %s:\n%s", c.name, started.log.toUtf8().constData());
        std::fflush(stdout);
        EXPECT_EQ(started.port != 0, c.listens) << started.log.toStdString();
        if (c.expect.isEmpty()) {
            EXPECT_FALSE(started.log.contains(QStringLiteral("upozorenje")) || started.log.contains(QStringLiteral("greška")))
                << started.log.toStdString();
        } else {
            EXPECT_TRUE(started.log.contains(c.expect)) << started.log.toStdString();
        }
        EXPECT_FALSE(started.log.contains(QStringLiteral("secret")));
    }
}

TEST_F(WebAbuseTest, TheTlsPortOffersOnlyForwardSecretAeadSuites) {
    ASSERT_TRUE(test::WriteCertificate(path(QStringLiteral("cert.pem")), path(QStringLiteral("key.pem"))));
    config.certificateFile = path(QStringLiteral("cert.pem"));
    config.keyFile = path(QStringLiteral("key.pem"));
    QString error;
    ASSERT_TRUE(server.start(config, &error)) << error.toStdString();
    const quint16 port = server.port();
    const std::vector<std::tuple<QSsl::SslProtocol, QString, bool>> cases = {
        {QSsl::TlsV1_3, QString(), true},
        {QSsl::TlsV1_2, QStringLiteral("ECDHE-RSA-AES128-GCM-SHA256"), true},
        {QSsl::TlsV1_2, QStringLiteral("ECDHE-RSA-CHACHA20-POLY1305"), true},
        {QSsl::TlsV1_2, QStringLiteral("AES128-GCM-SHA256"), false},     // the key exchange by RSA
        {QSsl::TlsV1_2, QStringLiteral("AES256-SHA"), false},            // neither
        {QSsl::TlsV1_2, QStringLiteral("ECDHE-RSA-AES128-SHA"), false},  // CBC with SHA-1
        {QSsl::TlsV1_2, QStringLiteral("ECDHE-RSA-AES256-SHA384"), false},
        {QSsl::TlsV1_2, QStringLiteral("ECDHE-RSA-AES128-SHA256"), false},
        {QSsl::TlsV1_2, QStringLiteral("AES128-SHA256"), false},
    };
    for (const auto& [protocol, ciphers, through] : cases) {
        SCOPED_TRACE(ciphers.toStdString());
        const QString agreed = HandshakeWith(port, protocol, ciphers);
        EXPECT_EQ(!agreed.isEmpty(), through) << agreed.toStdString();
        if (through && !ciphers.isEmpty()) {
            EXPECT_EQ(agreed, ciphers);
        }
    }
}

} // namespace
} // namespace tev
