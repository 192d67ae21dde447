// The plant client against Debian's mosquitto, started by each test on free loopback ports with a
// password file and TLS from a CA made for the test.
#include "plant/plant_client.h"
#include "plant/plant_link.h"
#include "plant/plant_payloads.h"
#include "session/session.h"

#include "base/clock.h"
#include "support/mqtt_broker.h"
#include "support/temp_dir.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace tev {
namespace {

using test::TestBroker;
using test::TestSubscriber;
using test::waitUntil;

constexpr int kWaitMs = 30000;

class PlantBroker : public ::testing::Test {
protected:
    TestBroker broker;
    QTemporaryDir work;
    std::mutex logMutex;
    QStringList logLines;

    void SetUp() override {
        ASSERT_TRUE(broker.prepare());
        ASSERT_TRUE(broker.start()) << QString::fromUtf8(test::ReadFile(broker.file(QStringLiteral("broker.log")))).toStdString();
    }

    PlantClient::Config config(const QString& id = QStringLiteral("kiln-a-1"), bool tls = true) {
        PlantClient::Config c;
        c.host = QStringLiteral("127.0.0.1");
        c.port = tls ? broker.tlsPort : broker.port;
        c.clientId = id;
        c.user = QStringLiteral("kiln");
        c.password = QStringLiteral("kiln-secret");
        if (tls)
            c.caFile = broker.caFile();
        c.statusTopic = topic::status(prefix(id));
        c.queueFolder = work.path() + QStringLiteral("/queue-") + id;
        c.reconnectMinMs = 50;
        c.reconnectMaxMs = 400;
        return c;
    }
    static QString prefix(const QString& id) { return QStringLiteral("tevrf/test/") + id; }

    std::unique_ptr<PlantClient> client(const PlantClient::Config& c) {
        auto p = std::make_unique<PlantClient>(c, [this](const QString& line, bool) {
            std::lock_guard lock(logMutex);
            logLines << line;
        });
        p->start();
        return p;
    }
    QStringList logged() {
        std::lock_guard lock(logMutex);
        return logLines;
    }
    int loggedWith(const QString& part) { return int(logged().filter(part).size()); }

    static QByteArray Reading(int slot, const QDateTime& t, double value) {
        PlantReading r;
        r.slot = slot;
        r.status = ReadingStatus::Ok;
        r.time = t;
        r.value1 = value;
        r.value2 = 20.5;
        return ReadingPayload(r);
    }
    TestSubscriber dashboard;
    bool openDashboard(const QString& filter = QStringLiteral("#")) {
        return dashboard.open(broker.tlsPort, QStringLiteral("dash"), QStringLiteral("dash-secret"), broker.caFile(), filter);
    }
};

// Another process takes the chosen port between the choice and the broker's start (as another test
// program's broker did): the broker starts on fresh ports instead of failing the test.
TEST(PlantTestBroker, APortTakenMeanwhileGetsAFreshOne) {
    TestBroker b;
    ASSERT_TRUE(b.prepare());
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, quint16(b.port)));
    ASSERT_TRUE(b.start()) << QString::fromUtf8(test::ReadFile(b.file(QStringLiteral("broker.log")))).toStdString();
    EXPECT_NE(b.port, int(squatter.serverPort()));
    TestSubscriber s;
    EXPECT_TRUE(s.open(b.port, QStringLiteral("dash"), QStringLiteral("dash-secret")));
}

TEST_F(PlantBroker, PublishesReadingsStatesAlarmsAndOnlineOverTls) {
    ASSERT_TRUE(openDashboard());
    auto c = client(config());
    const QString p = prefix(QStringLiteral("kiln-a-1"));
    const QDateTime t = QDateTime::fromString(QStringLiteral("2024-05-06T10:20:28+02:00"), Qt::ISODate);
    c->publishRetained(topic::module(p), QByteArrayLiteral("{\"type\":\"TEV-RF\"}"));
    c->publishQueued(PlantQueue::Kind::Reading, topic::probe(p, 3), Reading(3, t, 12.5));
    AlarmChange a;
    a.rule = QStringLiteral("high.emc");
    a.source = QStringLiteral("probe 3");
    a.at = t;
    a.raisedAt = t;
    c->publishQueued(PlantQueue::Kind::Alarm, topic::alarm(p), AlarmPayload(a, 1));
    ASSERT_TRUE(waitUntil([&] { return !dashboard.on(topic::alarm(p)).empty(); }, kWaitMs));
    const auto status = dashboard.on(topic::status(p));
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.back().payload, kOnline);
    const auto reading = dashboard.on(topic::probe(p, 3));
    ASSERT_EQ(reading.size(), 1u);
    const QJsonObject o = QJsonDocument::fromJson(reading.front().payload).object();
    EXPECT_DOUBLE_EQ(o.value(QStringLiteral("emc")).toDouble(), 12.5);
    EXPECT_EQ(o.value(QStringLiteral("time")).toString(), QStringLiteral("2024-05-06T10:20:28+02:00"));
    EXPECT_EQ(QJsonDocument::fromJson(dashboard.on(topic::alarm(p)).front().payload).object().value(QStringLiteral("event")).toString(),
              QStringLiteral("raised"));
    EXPECT_TRUE(waitUntil([&] { return !dashboard.on(topic::module(p)).empty(); }, kWaitMs));
    EXPECT_EQ(loggedWith(QStringLiteral("MQTT: povezan sa 127.0.0.1:")), 1);

    // What a dashboard that comes later gets: the retained state, not the readings.
    TestSubscriber late;
    ASSERT_TRUE(late.open(broker.port, QStringLiteral("dash"), QStringLiteral("dash-secret")));
    ASSERT_TRUE(waitUntil([&] { return late.on(topic::module(p)).size() == 1 && late.on(topic::status(p)).size() == 1; }, kWaitMs));
    EXPECT_TRUE(late.on(topic::module(p)).front().retained);
    EXPECT_EQ(late.on(topic::status(p)).front().payload, kOnline);
    EXPECT_TRUE(late.on(topic::probe(p, 3)).empty());
    EXPECT_TRUE(late.on(topic::alarm(p)).empty());

    // A clean end says "offline" itself, retained.
    c->stop();
    ASSERT_TRUE(waitUntil([&] { return late.on(topic::status(p)).size() == 2; }, kWaitMs));
    EXPECT_EQ(late.on(topic::status(p)).back().payload, kOffline);
}

TEST_F(PlantBroker, AKilledCopyLeavesItsLastWillOffline) {
    ASSERT_TRUE(openDashboard());
    const QString id = QStringLiteral("kiln-will-1");
    const QStringList args{QString::number(broker.port), id, prefix(id), work.path() + QStringLiteral("/q-will"),
                           QStringLiteral("kiln"), QStringLiteral("kiln-secret"), QStringLiteral("1"), QStringLiteral("--hold")};
#ifdef _WIN32
    QProcess child;
    child.setStandardErrorFile(work.path() + QStringLiteral("/publisher.err"));
    child.start(QStringLiteral(TEVRF_PLANT_PUBLISHER), args);
    ASSERT_TRUE(child.waitForStarted(kWaitMs));
    ASSERT_TRUE(waitUntil([&] { return child.canReadLine() || (child.waitForReadyRead(50) && child.canReadLine()); }, kWaitMs));
    EXPECT_EQ(child.readLine().trimmed(), "connected");
    ASSERT_TRUE(waitUntil([&] { return dashboard.on(topic::status(prefix(id))).size() == 1; }, kWaitMs));
    // TerminateProcess: no goodbye, as with SIGKILL.
    child.kill();
    child.waitForFinished(kWaitMs);
#else
    test::ChildSetup setup;
    setup.errFile = work.path() + QStringLiteral("/publisher.err");
    test::Child child = test::StartChild(QStringList{QStringLiteral(TEVRF_PLANT_PUBLISHER)} + args, setup);
    ASSERT_GT(child.pid, 0);
    char line[32] = {};
    ASSERT_GT(::read(child.fromChild, line, sizeof line - 1), 0);
    EXPECT_STREQ(line, "connected\n");
    ASSERT_TRUE(waitUntil([&] { return dashboard.on(topic::status(prefix(id))).size() == 1; }, kWaitMs));
    ::kill(child.pid, SIGKILL);
    ::waitpid(child.pid, nullptr, 0);
    ::close(child.toChild);
    ::close(child.fromChild);
#endif
    ASSERT_TRUE(waitUntil([&] { return dashboard.on(topic::status(prefix(id))).size() == 2; }, kWaitMs));
    EXPECT_EQ(dashboard.on(topic::status(prefix(id))).back().payload, kOffline);
    TestSubscriber late;
    ASSERT_TRUE(late.open(broker.port, QStringLiteral("dash"), QStringLiteral("dash-secret")));
    ASSERT_TRUE(waitUntil([&] { return !late.on(topic::status(prefix(id))).empty(); }, kWaitMs));
    EXPECT_TRUE(late.on(topic::status(prefix(id))).front().retained);
    EXPECT_EQ(late.on(topic::status(prefix(id))).front().payload, kOffline);
}

TEST_F(PlantBroker, WrongPasswordIsRefusedWithOneClearLogLine) {
    PlantClient::Config c = config(QStringLiteral("kiln-bad-1"), false);
    c.password = QStringLiteral("not-the-password");
    auto p = client(c);
    // Several attempts, one line.
    ASSERT_TRUE(waitUntil([&] { return p->attempts() >= 4; }, kWaitMs));
    EXPECT_FALSE(p->connected());
    EXPECT_EQ(loggedWith(QStringLiteral("odbija korisnika \"kiln\": pogrešno korisničko ime ili lozinka")), 1)
        << logged().join(QLatin1Char('\n')).toStdString();
    // And, the broker's port being a plain one, one warning that the password crosses unencrypted.
    EXPECT_EQ(loggedWith(QStringLiteral("bez TLS: lozinka korisnika \"kiln\" ide mrežom nešifrovana")), 1);
    EXPECT_EQ(logged().size(), 2);
    for (const QString& l : logged())
        EXPECT_FALSE(l.contains(QStringLiteral("not-the-password")));
}

// A copy that talks plain MQTT to the broker's TLS port is dropped without a word from the broker:
// the log line says what the operator most likely has to mend.
TEST_F(PlantBroker, APlainClientAtTheTlsPortIsToldTheBrokerMayExpectTls) {
    PlantClient::Config c = config(QStringLiteral("kiln-plain-1"), false);
    c.port = broker.tlsPort;
    auto p = client(c);
    ASSERT_TRUE(waitUntil([&] { return p->attempts() >= 3; }, kWaitMs));
    EXPECT_FALSE(p->connected());
    EXPECT_EQ(loggedWith(QStringLiteral("nije dostupan")), 1) << logged().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(loggedWith(QStringLiteral("možda očekuje TLS")), 1) << logged().join(QLatin1Char('\n')).toStdString();
}

// A channel file copied with its explicit client id: the broker hands the id to whichever copy
// came last and drops the other, again and again. Each copy says so once, naming the likely
// cause, and backs off; once the other copy is gone, the one left says it is connected again.
TEST_F(PlantBroker, TwoCopiesWithOneClientIdSayItOnceAndBackOff) {
    const QString id = QStringLiteral("kiln-twin-1");
    PlantClient::Config c = config(id, false);
    c.stableMs = 3000;
    std::mutex twinMutex;
    QStringList twinLines;
    auto a = client(c);
    c.queueFolder += QStringLiteral("-twin");
    auto b = std::make_unique<PlantClient>(c, [&](const QString& line, bool) {
        std::lock_guard lock(twinMutex);
        twinLines << line;
    });
    b->start();
    const QString cause = QStringLiteral("verovatno drugi klijent koristi isti ID klijenta \"kiln-twin-1\"");
    const auto twin = [&] {
        std::lock_guard lock(twinMutex);
        return twinLines;
    };
    ASSERT_TRUE(waitUntil([&] { return loggedWith(cause) == 1 && twin().filter(cause).size() == 1; }, kWaitMs))
        << logged().join(QLatin1Char('\n')).toStdString() << "\n--\n" << twin().join(QLatin1Char('\n')).toStdString();
    const int attemptsThen = a->attempts() + b->attempts();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // With pauses of 50 ms at the shortest and 400 ms at the longest, the pair tries at most a
    // dozen times more in that while; at the shortest pause alone, it would be a hundred.
    EXPECT_LE(a->attempts() + b->attempts() - attemptsThen, 16);
    for (const QStringList& lines : {logged(), twin()}) {
        EXPECT_EQ(lines.filter(cause).size(), 1);
        EXPECT_LE(lines.filter(QStringLiteral("prekinuta")).size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_LE(lines.filter(QStringLiteral("MQTT: povezan sa")).size(), 2) << lines.join(QLatin1Char('\n')).toStdString();
    }
    b->stop();
    // The copy left keeps its connection: it says so once it has held.
    const int connectedBefore = loggedWith(QStringLiteral("MQTT: povezan sa"));
    ASSERT_TRUE(waitUntil([&] { return loggedWith(QStringLiteral("MQTT: povezan sa")) == connectedBefore + 1; }, kWaitMs))
        << logged().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(a->connected());
    EXPECT_TRUE(logged().back().startsWith(QStringLiteral("MQTT: povezan sa")));
}

TEST_F(PlantBroker, ACertificateOfAnotherCaIsRefused) {
    TestBroker other;
    ASSERT_TRUE(other.prepare());
    PlantClient::Config c = config(QStringLiteral("kiln-ca-1"));
    c.caFile = other.caFile();
    auto p = client(c);
    ASSERT_TRUE(waitUntil([&] { return p->attempts() >= 3; }, kWaitMs));
    EXPECT_FALSE(p->connected());
    EXPECT_EQ(loggedWith(QStringLiteral("MQTT: TLS veza sa brokerom")), 1) << logged().join(QLatin1Char('\n')).toStdString();
    // The reason OpenSSL gives, and "TLS" said once.
    const QString line = logged().filter(QStringLiteral("MQTT: TLS veza sa brokerom")).value(0);
    EXPECT_TRUE(line.contains(QStringLiteral("(certificate verify failed: "))) << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("A TLS error occurred"))) << line.toStdString();
    EXPECT_EQ(line.count(QStringLiteral("TLS")), 1) << line.toStdString();
}

// The operator gives the copy another client id: Home Assistant's device of the old id goes (its
// sensors' configs emptied), and only the new one is left at the broker.
TEST_F(PlantBroker, AChangedClientIdTakesTheOldDevicesSensorsAway) {
    ASSERT_TRUE(openDashboard(QStringLiteral("homeassistant/#")));
    Session session;
    session.setLocation(1, work.path(), work.path() + QStringLiteral("/k.cli"));
    constexpr int kSlot = 5;
    session.sensors().withLock([](TFSensor& s) {
        s.Probes(kSlot).Address = {10, 21, 2, KindDrvo};
        s.Probes(kSlot).Kind = KindDrvo;
    });
    PlantLink link(session);
    TPlantOptions o;
    o.Enabled = true;
    o.Host = QStringLiteral("127.0.0.1");
    o.Port = broker.tlsPort;
    o.User = QStringLiteral("kiln");
    o.Password = QStringLiteral("kiln-secret");
    o.CAFile = broker.caFile();
    o.ClientId = QStringLiteral("kiln-old");
    PlantClient::Config tuning;
    tuning.queueFolder = work.path() + QStringLiteral("/q-link");
    link.startWith(o, tuning);
    const auto configsOf = [](const QString& id) {
        return QStringLiteral("homeassistant/sensor/%1/slot%2_").arg(id).arg(kSlot);
    };
    const auto seen = [&](const QString& part, bool empty) {
        int n = 0;
        for (const auto& m : dashboard.messages())
            if (m.topic.startsWith(part) && m.payload.isEmpty() == empty)
                ++n;
        return n;
    };
    ASSERT_TRUE(waitUntil([&] { return seen(configsOf(QStringLiteral("kiln-old")), false) == 4; }, kWaitMs));
    o.ClientId = QStringLiteral("kiln-new");
    link.startWith(o, tuning);
    ASSERT_TRUE(waitUntil([&] { return seen(configsOf(QStringLiteral("kiln-old")), true) == 4; }, kWaitMs));
    // (Every slot's, announced or not: emptying a topic that holds nothing does no harm.)
    ASSERT_TRUE(waitUntil([&] { return seen(QStringLiteral("homeassistant/sensor/kiln-old/"), true) == 4 * 14; }, kWaitMs));
    ASSERT_TRUE(waitUntil([&] { return seen(configsOf(QStringLiteral("kiln-new")), false) == 4; }, kWaitMs));
    // What Home Assistant finds when it starts later: the new device's sensors only.
    TestSubscriber late;
    ASSERT_TRUE(late.open(broker.port, QStringLiteral("dash"), QStringLiteral("dash-secret"), QString(),
                          QStringLiteral("homeassistant/#")));
    ASSERT_TRUE(waitUntil([&] { return late.count() >= 4; }, kWaitMs));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const auto& m : late.messages())
        EXPECT_TRUE(m.topic.contains(QStringLiteral("/kiln-new/"))) << m.topic.toStdString();
    EXPECT_EQ(late.count(), 4u);
    link.stop();
}

// The broker's PC goes away for an hour of the kiln's clock: the scan goes on storing a reading
// every two seconds, the client keeps them, and once the broker is back each arrives once, in
// order, with its own time.
TEST_F(PlantBroker, ABrokerAwayForAnHourLosesNoReading) {
    ManualClock clock(QDateTime::fromString(QStringLiteral("2024-05-06T10:00:00+02:00"), Qt::ISODate));
    Clock::setInstance(&clock);
    const std::shared_ptr<void> restoreClock(nullptr, [](void*) { Clock::setInstance(nullptr); });
    ASSERT_TRUE(openDashboard(QStringLiteral("tevrf/test/+/probe/+")));
    auto c = client(config());
    const QString p = prefix(QStringLiteral("kiln-a-1"));
    constexpr int kSlotMs = 2000;
    constexpr int kBefore = 30;
    constexpr int kHour = 3600 * 1000 / kSlotMs;
    int n = 0;
    const auto store = [&] {
        ++n;
        const int slot = (n - 1) % 14 + 1;
        c->publishQueued(PlantQueue::Kind::Reading, topic::probe(p, slot), Reading(slot, clock.now(), n));
        clock.advanceMs(kSlotMs);
    };
    for (int i = 0; i < kBefore; ++i)
        store();
    ASSERT_TRUE(waitUntil([&] { return dashboard.count() == size_t(kBefore); }, kWaitMs));
    broker.kill();
    ASSERT_TRUE(waitUntil([&] { return !c->connected(); }, kWaitMs));
    for (int i = 0; i < kHour; ++i)
        store();
    ASSERT_TRUE(waitUntil([&] { return c->waiting() == size_t(kHour); }, kWaitMs));
    // Back, first without the copy's login, so the dashboard is there before the copy comes back.
    const QString password = broker.users[QStringLiteral("kiln")];
    broker.users.erase(QStringLiteral("kiln"));
    broker.writePasswords();
    ASSERT_TRUE(broker.start());
    dashboard.close();
    TestSubscriber after;
    ASSERT_TRUE(after.open(broker.tlsPort, QStringLiteral("dash"), QStringLiteral("dash-secret"), broker.caFile(),
                           QStringLiteral("tevrf/test/+/probe/+")));
    broker.users[QStringLiteral("kiln")] = password;
    broker.reloadPasswords();
    ASSERT_TRUE(waitUntil([&] { return after.count() >= size_t(kHour); }, 120000)) << after.count();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // nothing more, no doubles
    const auto got = after.messages();
    ASSERT_EQ(got.size(), size_t(kHour));
    const QDateTime outageStart = QDateTime::fromString(QStringLiteral("2024-05-06T10:00:00+02:00"), Qt::ISODate)
                                      .addMSecs(qint64(kBefore) * kSlotMs);
    for (int i = 0; i < kHour; ++i) {
        const QJsonObject o = QJsonDocument::fromJson(got[size_t(i)].payload).object();
        ASSERT_EQ(o.value(Value1Key((kBefore + i) % 14 + 1)).toInt(), kBefore + i + 1) << i;
        ASSERT_EQ(o.value(QStringLiteral("time")).toString(), PlantTimeText(outageStart.addMSecs(qint64(i) * kSlotMs)));
    }
    // One line when it went, one when it came back; the refused attempts in between say theirs once.
    EXPECT_EQ(loggedWith(QStringLiteral("prekinuta")), 1) << logged().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(loggedWith(QStringLiteral("MQTT: povezan sa")), 2);
    EXPECT_LE(logged().size(), 5);
    EXPECT_EQ(c->waiting(), 0u);
}

// The scan hands readings over from its waiting call into the window thread; with the broker
// unreachable that call must not wait for it. A "broker" that takes the connection and never
// answers holds the client inside its connection attempt the whole time.
TEST_F(PlantBroker, HandingOverNeverWaitsForTheBroker) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    PlantClient::Config cfg = config(QStringLiteral("kiln-silent-1"), false);
    cfg.port = silent.serverPort();
    cfg.connectTimeoutMs = 600000;
    auto c = client(cfg);
    ASSERT_TRUE(waitUntil([&] { return silent.hasPendingConnections() || silent.waitForNewConnection(10); }, kWaitMs));
    constexpr int kReadings = 1800;
    for (int i = 0; i < kReadings; ++i)
        c->publishQueued(PlantQueue::Kind::Reading, QStringLiteral("tevrf/test/silent/probe/1"),
                         Reading(1, QDateTime::currentDateTime(), i));
    // All of them handed over while the client is still inside its one attempt.
    ASSERT_TRUE(waitUntil([&] { return c->waiting() == size_t(kReadings); }, kWaitMs));
    EXPECT_EQ(c->attempts(), 1);
    EXPECT_FALSE(c->connected());
}

// More readings at once than the memory keeps while the disk takes none (a copy that handed them
// over while its client thread was busy): every one reaches the disk and then the broker.
TEST_F(PlantBroker, ABurstLargerThanTheMemorysShareIsAllDelivered) {
    ASSERT_TRUE(openDashboard(QStringLiteral("tevrf/test/kiln-burst-1/probe/+")));
    PlantClient c(config(QStringLiteral("kiln-burst-1")), {});
    constexpr int kReadings = int(PlantClient::kHeldReadings) * 2;
    for (int i = 0; i < kReadings; ++i)
        c.publishQueued(PlantQueue::Kind::Reading, topic::probe(prefix(QStringLiteral("kiln-burst-1")), 1),
                        Reading(1, QDateTime::currentDateTime(), i));
    c.start();
    ASSERT_TRUE(waitUntil([&] { return dashboard.count() >= size_t(kReadings); }, kWaitMs))
        << dashboard.count() << " of " << kReadings;
    c.stop();
}

// Eight kiln PCs (each a process of its own) publish to one broker; a dashboard counts every
// probe's readings of all eight.
TEST_F(PlantBroker, EightCopiesToOneBrokerNoneMissingNoneDoubled) {
    ASSERT_TRUE(openDashboard(QStringLiteral("tevrf/test/+/probe/+")));
    constexpr int kCopies = 8;
    constexpr int kReadings = 50;
    const auto args = [&](int k) {
        const QString id = QStringLiteral("kiln-%1").arg(k);
        return QStringList{QString::number(broker.port), id, prefix(id), work.path() + QStringLiteral("/q-%1").arg(k),
                           QStringLiteral("kiln"), QStringLiteral("kiln-secret"), QString::number(kReadings)};
    };
#ifdef _WIN32
    std::vector<std::unique_ptr<QProcess>> children;
    for (int k = 1; k <= kCopies; ++k) {
        children.push_back(std::make_unique<QProcess>());
        children.back()->setStandardOutputFile(QProcess::nullDevice());
        children.back()->setStandardErrorFile(work.path() + QStringLiteral("/publisher-%1.err").arg(k));
        children.back()->start(QStringLiteral(TEVRF_PLANT_PUBLISHER), args(k));
        ASSERT_TRUE(children.back()->waitForStarted(kWaitMs));
    }
    for (auto& child : children) {
        EXPECT_TRUE(child->waitForFinished(kWaitMs * 4));
        EXPECT_TRUE(child->exitStatus() == QProcess::NormalExit && child->exitCode() == 0);
    }
#else
    std::vector<test::Child> children;
    for (int k = 1; k <= kCopies; ++k) {
        test::ChildSetup setup;
        setup.outFile = QStringLiteral("/dev/null");
        setup.errFile = work.path() + QStringLiteral("/publisher-%1.err").arg(k);
        children.push_back(test::StartChild(QStringList{QStringLiteral(TEVRF_PLANT_PUBLISHER)} + args(k), setup));
        ASSERT_GT(children.back().pid, 0);
    }
    for (test::Child& child : children) {
        int status = 0;
        ::waitpid(child.pid, &status, 0);
        ::close(child.toChild);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
#endif
    const size_t total = size_t(kCopies) * 14 * kReadings;
    ASSERT_TRUE(waitUntil([&] { return dashboard.count() >= total; }, kWaitMs)) << dashboard.count();
    std::map<QString, std::vector<int>> perProbe;
    for (const auto& m : dashboard.messages())
        perProbe[m.topic].push_back(QJsonDocument::fromJson(m.payload).object().value(
            QStringLiteral("slot")).toInt() <= 4 ? QJsonDocument::fromJson(m.payload).object().value(QStringLiteral("emc")).toInt()
                                                 : QJsonDocument::fromJson(m.payload).object().value(QStringLiteral("moisture")).toInt());
    ASSERT_EQ(perProbe.size(), size_t(kCopies) * 14);
    std::vector<int> expected(kReadings);
    for (int i = 0; i < kReadings; ++i)
        expected[size_t(i)] = i;
    for (const auto& [t, values] : perProbe)
        EXPECT_EQ(values, expected) << t.toStdString();
}

} // namespace
} // namespace tev
