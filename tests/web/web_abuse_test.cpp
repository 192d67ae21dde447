// The web server as an attacker on the plant's network meets it: a flood of connections from one
// address or a few, and what the real user, already logged in, gets meanwhile.
#include "http_client.h"
#include "test_tls_files.h"
#include "support/temp_dir.h"

#include "web/web_auth.h"
#include "web/web_server.h"

#include <QElapsedTimer>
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

// The longest a logged-in user's request may take to be answered during an attack.
constexpr int kServedWithinMs = 1000;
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
                const HttpAnswer a = ask(c.tls, 2 * kServedWithinMs);
                const qint64 took = one.elapsed();
                slowest = std::max(slowest, took);
                if (a.status == 200 && took <= kServedWithinMs)
                    ++served;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            std::printf("[ figure ] %s: the user served within %d ms: %d of %d (slowest %lld ms), "
                        "%d connections opened by the attacker\n",
                        c.name, kServedWithinMs, served, kAsks, static_cast<long long>(slowest), flood.opened());
        }
        EXPECT_EQ(served, kAsks);
        server.stop();
    }
}

} // namespace
} // namespace tev
