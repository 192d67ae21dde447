// The program itself (headless, as the service runs it) scanning the simulator and publishing to
// a real mosquitto over TLS with a login: what a dashboard sees.
#include "plant/plant_payloads.h"
#include "plant/plant_settings.h"

#include "base/secret_box.h"
#include "support/mqtt_broker.h"
#include "support/sim_process.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>

namespace tev {
namespace {

class PlantHeadless : public test::TempDirTest {
protected:
    // The channel file of a copy that scans `sim` and publishes to `broker` (plain port, login).
    void writeChannelFile(const test::TestBroker& broker, const test::SimProcess& sim, bool discovery = true) {
        writeAll(path("k.cli"), "[Comm]\r\nTCPHost=127.0.0.1\r\nTCPPort=" + QByteArray::number(sim.port()) +
                                    "\r\nScanPeriod=100\r\n[Options]\r\nEnableLogFile=1\r\n");
        writeDiscovery(broker, discovery);
    }
    void writeDiscovery(const test::TestBroker& broker, bool discovery) {
        TPlantOptions o;
        o.Enabled = true;
        o.Host = QStringLiteral("127.0.0.1");
        o.Port = broker.port;
        o.User = QStringLiteral("kiln");
        o.Password = QStringLiteral("kiln-secret");
        o.Discovery = discovery;
        ASSERT_TRUE(WritePlantOptions(path("k.cli"), o, SecretBox(path("config/tevrf/secret.key"))));
    }
    void startCopy(QProcess& p) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TEVRF_LOCK_DIR", tmp.path());
        env.insert("XDG_CONFIG_HOME", path("config"));
        p.setProcessEnvironment(env);
        p.start(TEVRF_BINARY, {"--headless", "-c" + path("k.cli")});
        ASSERT_TRUE(p.waitForStarted());
    }
    static void stopCopy(QProcess& p) {
        ::kill(pid_t(p.processId()), SIGTERM);
        ASSERT_TRUE(p.waitForFinished(20000));
    }
    // Home Assistant's config topics of a probe slot's sensors.
    static QStringList configTopics(int slot) {
        QStringList topics;
        for (const QString& key : {Value1Key(slot), QStringLiteral("temperature"), QStringLiteral("battery"), QStringLiteral("rssi")})
            topics << QStringLiteral("homeassistant/sensor/%1/slot%2_%3/config").arg(DefaultClientId(1)).arg(slot).arg(key);
        return topics;
    }
    // The configs retained at the broker for a dashboard that connects now.
    static std::map<QString, QByteArray> retainedConfigs(const test::TestBroker& broker) {
        test::TestSubscriber later;
        if (!later.open(broker.port, QStringLiteral("dash"), QStringLiteral("dash-secret"), QString(),
                        QStringLiteral("homeassistant/#")))
            return {};
        return later.retainedUntil(topic::status(DefaultTopicPrefix(1)));
    }
    // Whether the last message `dashboard` had on each of `topics` is a config (or, `gone`, its removal).
    static bool lastAre(test::TestSubscriber& dashboard, const QStringList& topics, bool gone) {
        for (const QString& t : topics) {
            const auto m = dashboard.on(t);
            if (m.empty() || m.back().payload.isEmpty() != gone)
                return false;
        }
        return true;
    }
};

// The service has no window: its broker password comes from standard input, stored protected.
TEST_F(PlantHeadless, TheServicesPasswordIsSetFromStandardInput) {
    writeAll(path("k.cli"), "[Comm]\r\nTCPPort=9099\r\n");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", path("config"));
    p.setProcessEnvironment(env);
    p.start(TEVRF_BINARY, {"--set-mqtt-password", "-c" + path("k.cli")});
    ASSERT_TRUE(p.waitForStarted());
    p.write("sušara 7\n");
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_FALSE(readAll(path("k.cli")).contains("sušara"));
    EXPECT_TRUE(readAll(path("k.cli")).contains("TCPPort=9099"));
    TPlantOptions o;
    ReadPlantOptions(path("k.cli"), o, SecretBox(path("config/tevrf/secret.key")));
    EXPECT_EQ(o.Password, QStringLiteral("sušara 7"));
}

TEST_F(PlantHeadless, AScanningCopyPublishesItsProbesModuleLinkAndDiscovery) {
    test::TestBroker broker;
    ASSERT_TRUE(broker.prepare());
    ASSERT_TRUE(broker.start());
    test::TestSubscriber dashboard;
    ASSERT_TRUE(dashboard.open(broker.port, QStringLiteral("dash"), QStringLiteral("dash-secret")));
    test::SimProcess sim;
    ASSERT_TRUE(sim.ok());
    writeAll(path("k.cli"), "[Comm]\r\nTCPHost=127.0.0.1\r\nTCPPort=" + QByteArray::number(sim.port()) +
                                "\r\nScanPeriod=100\r\n[Options]\r\nEnableLogFile=1\r\n"
                                // Any air temperature the simulator gives is past this limit at once.
                                "[Alarmi]\r\nTempHigh=-50\r\nTempHold=0\r\n");
    TPlantOptions o;
    o.Enabled = true;
    o.Host = QStringLiteral("127.0.0.1");
    o.Port = broker.tlsPort;
    o.User = QStringLiteral("kiln");
    o.Password = QStringLiteral("kiln-secret");
    o.CAFile = broker.caFile();
    ASSERT_TRUE(WritePlantOptions(path("k.cli"), o, SecretBox(path("config/tevrf/secret.key"))));
    ASSERT_FALSE(readAll(path("k.cli")).contains("kiln-secret"));

    // What the broker keeps of the module from the copy's last run: a start does not blank it
    // before the scan has found the module again.
    const QString prefix = DefaultTopicPrefix(1);
    ASSERT_EQ(test::RunQuiet({QStringLiteral("/usr/bin/mosquitto_pub"), QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                              QStringLiteral("-p"), QString::number(broker.port), QStringLiteral("-u"), QStringLiteral("dash"),
                              QStringLiteral("-P"), QStringLiteral("dash-secret"), QStringLiteral("-q"), QStringLiteral("1"),
                              QStringLiteral("-r"), QStringLiteral("-t"), topic::module(prefix), QStringLiteral("-m"),
                              QStringLiteral("{\"detected\":true,\"type\":\"TEV-RF\",\"version\":\"6.01\"}")}),
              0);
    ASSERT_TRUE(test::waitUntil([&] { return dashboard.on(topic::module(prefix)).size() == 1; }, 10000));

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TEVRF_LOCK_DIR", tmp.path());
    env.insert("XDG_CONFIG_HOME", path("config"));
    p.setProcessEnvironment(env);
    p.start(TEVRF_BINARY, {"--headless", "-c" + path("k.cli")});
    ASSERT_TRUE(p.waitForStarted());
    QByteArray out;
    const auto readings = [&](int slot) { return dashboard.on(topic::probe(prefix, slot)); };
    ASSERT_TRUE(test::waitUntil(
        [&] {
            p.waitForReadyRead(20);
            out += p.readAllStandardOutput();
            return readings(1).size() >= 2 && readings(5).size() >= 2;
        },
        60000))
        << out.toStdString();
    EXPECT_TRUE(out.contains("MQTT: povezan sa 127.0.0.1:" + QByteArray::number(broker.tlsPort) + " (TLS)"));

    const QJsonObject air = QJsonDocument::fromJson(readings(1).back().payload).object();
    EXPECT_EQ(air.value(QStringLiteral("name")).toString(), QStringLiteral("T/EMC 1"));
    EXPECT_EQ(air.value(QStringLiteral("kind")).toString(), QStringLiteral("EMC"));
    // The address the slot was given and the serial number the probe reported name one probe.
    const QString address = air.value(QStringLiteral("address")).toString();
    const QString serialNumber = air.value(QStringLiteral("serialNumber")).toString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{1,3} \\d{1,3} \\d{1,3} \\d{1,3}$")).match(address).hasMatch())
        << address.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{3} \\d{3} \\d{3} \\d{3}$")).match(serialNumber).hasMatch())
        << serialNumber.toStdString();
    QStringList padded;
    for (const QString& b : address.split(QLatin1Char(' ')))
        padded << b.rightJustified(3, QLatin1Char('0'));
    EXPECT_EQ(padded.join(QLatin1Char(' ')), serialNumber);
    EXPECT_TRUE(air.value(QStringLiteral("emc")).isDouble());
    EXPECT_TRUE(air.value(QStringLiteral("temperature")).isDouble());
    EXPECT_TRUE(air.value(QStringLiteral("battery")).isDouble());
    EXPECT_TRUE(QDateTime::fromString(air.value(QStringLiteral("time")).toString(), Qt::ISODate).isValid());
    const QJsonObject wood = QJsonDocument::fromJson(readings(5).back().payload).object();
    EXPECT_TRUE(wood.value(QStringLiteral("moisture")).isDouble());

    const auto status = dashboard.on(topic::status(prefix));
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.back().payload, kOnline);
    ASSERT_TRUE(test::waitUntil([&] { return dashboard.on(topic::module(prefix)).size() >= 2; }, 10000));
    for (const auto& m : dashboard.on(topic::module(prefix)))
        EXPECT_TRUE(QJsonDocument::fromJson(m.payload).object().value(QStringLiteral("detected")).toBool()) << m.payload.toStdString();
    const QJsonObject module = QJsonDocument::fromJson(dashboard.on(topic::module(prefix)).back().payload).object();
    EXPECT_EQ(module.value(QStringLiteral("type")).toString(), QStringLiteral("TEV-RF"));
    EXPECT_EQ(module.value(QStringLiteral("channel")).toInt(), 1);
    ASSERT_FALSE(dashboard.on(topic::link(prefix)).empty());
    EXPECT_TRUE(QJsonDocument::fromJson(dashboard.on(topic::link(prefix)).back().payload).object().value(QStringLiteral("scanning")).toBool());
    const QString config = QStringLiteral("homeassistant/sensor/") + DefaultClientId(1) + QStringLiteral("/slot1_temperature/config");
    ASSERT_FALSE(dashboard.on(config).empty());
    const QJsonObject sensor = QJsonDocument::fromJson(dashboard.on(config).back().payload).object();
    EXPECT_EQ(sensor.value(QStringLiteral("state_topic")).toString(), topic::probe(prefix, 1));
    EXPECT_TRUE(sensor.value(QStringLiteral("device")).toObject().value(QStringLiteral("model")).toString().startsWith(QStringLiteral("TEV-RF")));

    // The alarm engine's raised alarm reaches the broker.
    ASSERT_TRUE(test::waitUntil([&] { return !dashboard.on(topic::alarm(prefix)).empty(); }, 10000));
    const QJsonObject alarm = QJsonDocument::fromJson(dashboard.on(topic::alarm(prefix)).front().payload).object();
    EXPECT_EQ(alarm.value(QStringLiteral("event")).toString(), QStringLiteral("raised"));
    EXPECT_TRUE(alarm.value(QStringLiteral("rule")).toString().startsWith(QStringLiteral("high."))) << alarm.value(QStringLiteral("rule")).toString().toStdString();
    EXPECT_DOUBLE_EQ(alarm.value(QStringLiteral("limit")).toDouble(), -50.0);
    // An air probe's alarm: its name as the window shows it, and its slot.
    const int slot = alarm.value(QStringLiteral("slot")).toInt();
    EXPECT_TRUE(slot >= 1 && slot <= 4) << alarm.value(QStringLiteral("source")).toString().toStdString();
    EXPECT_EQ(alarm.value(QStringLiteral("source")).toString(), QStringLiteral("T/EMC ") + QString::number(slot));

    // The service stopped: "offline", retained.
    ::kill(pid_t(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 0);
    ASSERT_TRUE(test::waitUntil([&] { return dashboard.on(topic::status(prefix)).back().payload == kOffline; }, 10000));
    // Before "offline", the link says it is closed and no longer scanning.
    const auto all = dashboard.messages();
    const auto index = [&](const QString& t) {
        for (size_t i = all.size(); i-- > 0;)
            if (all[i].topic == t)
                return i;
        return all.size();
    };
    ASSERT_LT(index(topic::link(prefix)), index(topic::status(prefix)));
    const QJsonObject closed = QJsonDocument::fromJson(all[index(topic::link(prefix))].payload).object();
    EXPECT_FALSE(closed.value(QStringLiteral("open")).toBool());
    EXPECT_FALSE(closed.value(QStringLiteral("scanning")).toBool());
    const QJsonObject lastModule = QJsonDocument::fromJson(dashboard.on(topic::module(prefix)).back().payload).object();
    EXPECT_EQ(lastModule.value(QStringLiteral("type")).toString(), QStringLiteral("TEV-RF"));
}

// The broker's PC goes away while the copy scans: the scan goes on, and when the broker is back the
// readings stored meanwhile arrive, each probe's in order and none twice, with their own times.
TEST_F(PlantHeadless, TheScanGoesOnWhileTheBrokerIsAwayAndItsReadingsFollow) {
    test::TestBroker broker;
    ASSERT_TRUE(broker.prepare());
    ASSERT_TRUE(broker.start());
    auto dashboard = std::make_unique<test::TestSubscriber>();
    ASSERT_TRUE(dashboard->open(broker.port, QStringLiteral("dash"), QStringLiteral("dash-secret")));
    test::SimProcess sim;
    ASSERT_TRUE(sim.ok());
    writeAll(path("k.cli"), "[Comm]\r\nTCPHost=127.0.0.1\r\nTCPPort=" + QByteArray::number(sim.port()) +
                                "\r\nScanPeriod=100\r\n[Options]\r\nEnableLogFile=1\r\n");
    TPlantOptions o;
    o.Enabled = true;
    o.Host = QStringLiteral("127.0.0.1");
    o.Port = broker.port;
    o.User = QStringLiteral("kiln");
    o.Password = QStringLiteral("kiln-secret");
    ASSERT_TRUE(WritePlantOptions(path("k.cli"), o, SecretBox(path("config/tevrf/secret.key"))));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TEVRF_LOCK_DIR", tmp.path());
    env.insert("XDG_CONFIG_HOME", path("config"));
    p.setProcessEnvironment(env);
    p.start(TEVRF_BINARY, {"--headless", "-c" + path("k.cli")});
    ASSERT_TRUE(p.waitForStarted());
    const QString prefix = DefaultTopicPrefix(1);
    QByteArray out;
    const auto read = [&] {
        p.waitForReadyRead(20);
        out += p.readAllStandardOutput();
    };
    ASSERT_TRUE(test::waitUntil([&] { read(); return !dashboard->on(topic::probe(prefix, 1)).empty(); }, 60000));

    broker.kill();
    const QDateTime away = QDateTime::currentDateTime();
    ASSERT_TRUE(test::waitUntil([&] { read(); return out.contains("prekinuta"); }, 30000)) << out.toStdString();
    // The scan goes on: another two rounds of every probe while the broker is gone.
    const qsizetype before = out.count("Mereno: 14 - ");
    ASSERT_TRUE(test::waitUntil([&] { read(); return out.count("Mereno: 14 - ") >= before + 2; }, 60000));

    // Back; the dashboard is there before the copy is let in again.
    const QString password = broker.users[QStringLiteral("kiln")];
    broker.users.erase(QStringLiteral("kiln"));
    broker.writePasswords();
    ASSERT_TRUE(broker.start());
    const QDateTime back = QDateTime::currentDateTime();
    dashboard.reset();
    test::TestSubscriber after;
    ASSERT_TRUE(after.open(broker.port, QStringLiteral("dash"), QStringLiteral("dash-secret"), QString(),
                           prefix + QStringLiteral("/probe/+")));
    broker.users[QStringLiteral("kiln")] = password;
    broker.reloadPasswords();
    ASSERT_TRUE(test::waitUntil([&] { read(); return out.count("MQTT: povezan sa") >= 2; }, 60000)) << out.toStdString();
    // Everything queued goes before anything new, so a reading stored after the return ends it.
    const auto sentAfterReturn = [&](int slot) {
        for (const auto& m : after.on(topic::probe(prefix, slot)))
            if (QDateTime::fromString(QJsonDocument::fromJson(m.payload).object().value(QStringLiteral("time")).toString(),
                                      Qt::ISODate) > back.addSecs(1))
                return true;
        return false;
    };
    ASSERT_TRUE(test::waitUntil([&] { read(); return sentAfterReturn(1) && sentAfterReturn(14); }, 60000));
    for (int slot = 1; slot <= 14; ++slot) {
        SCOPED_TRACE(slot);
        QDateTime last;
        int duringOutage = 0;
        for (const auto& m : after.on(topic::probe(prefix, slot))) {
            const QDateTime t =
                QDateTime::fromString(QJsonDocument::fromJson(m.payload).object().value(QStringLiteral("time")).toString(), Qt::ISODate);
            ASSERT_TRUE(t.isValid());
            if (last.isValid()) {
                EXPECT_GT(t, last);  // in order, none twice
            }
            last = t;
            if (t > away.addSecs(1) && t < back)
                ++duringOutage;
        }
        EXPECT_GE(duringOutage, 1);
    }
    EXPECT_EQ(out.count("prekinuta"), 1);
    ::kill(pid_t(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(20000));
}

// A probe taken from its slot in the module: its sensors leave Home Assistant (their retained configs
// are removed, so a dashboard that comes later finds none) and come back with the probe.
TEST_F(PlantHeadless, AProbeThatLeavesItsSlotLeavesHomeAssistantAndComesBackWithIt) {
    test::TestBroker broker;
    ASSERT_TRUE(broker.prepare());
    ASSERT_TRUE(broker.start());
    test::TestSubscriber dashboard;
    ASSERT_TRUE(dashboard.open(broker.port, QStringLiteral("dash"), QStringLiteral("dash-secret")));
    test::SimProcess sim;
    ASSERT_TRUE(sim.ok());
    ASSERT_NO_FATAL_FAILURE(writeChannelFile(broker, sim));
    QProcess p;
    ASSERT_NO_FATAL_FAILURE(startCopy(p));
    const QString prefix = DefaultTopicPrefix(1);
    const QStringList slot3 = configTopics(3), slot1 = configTopics(1);
    ASSERT_TRUE(test::waitUntil([&] { return !dashboard.on(topic::probe(prefix, 3)).empty() && lastAre(dashboard, slot3, false); },
                                60000));
    const QJsonObject reading = QJsonDocument::fromJson(dashboard.on(topic::probe(prefix, 3)).back().payload).object();
    const QString address = reading.value(QStringLiteral("address")).toString();
    ASSERT_FALSE(address.isEmpty());
    std::map<QString, QByteArray> retained = retainedConfigs(broker);
    for (const QString& t : slot3 + slot1)
        EXPECT_EQ(retained.count(t), 1u) << t.toStdString();

    sim.control("probe 3 0 0 0 0");
    ASSERT_TRUE(test::waitUntil([&] { return lastAre(dashboard, slot3, true); }, 60000));
    // No reading is published for a slot without a probe.
    const QByteArray lastReading = dashboard.on(topic::probe(prefix, 3)).back().payload;
    EXPECT_EQ(QJsonDocument::fromJson(lastReading).object().value(QStringLiteral("status")).toString(), QStringLiteral("ok"));
    retained = retainedConfigs(broker);
    for (const QString& t : slot3)
        EXPECT_EQ(retained.count(t), 0u) << t.toStdString();
    for (const QString& t : slot1)
        EXPECT_EQ(retained.count(t), 1u) << t.toStdString();

    sim.control("probe 3 " + address.toLatin1());
    ASSERT_TRUE(test::waitUntil([&] { return lastAre(dashboard, slot3, false); }, 60000));
    retained = retainedConfigs(broker);
    for (const QString& t : slot3)
        EXPECT_EQ(retained.count(t), 1u) << t.toStdString();
    ASSERT_NO_FATAL_FAILURE(stopCopy(p));
}

// Discovery turned off in the options: the copy's next start takes away the sensors it announced.
TEST_F(PlantHeadless, DiscoveryTurnedOffTakesTheSensorsAway) {
    test::TestBroker broker;
    ASSERT_TRUE(broker.prepare());
    ASSERT_TRUE(broker.start());
    test::TestSubscriber dashboard;
    ASSERT_TRUE(dashboard.open(broker.port, QStringLiteral("dash"), QStringLiteral("dash-secret")));
    test::SimProcess sim;
    ASSERT_TRUE(sim.ok());
    ASSERT_NO_FATAL_FAILURE(writeChannelFile(broker, sim));
    QStringList all;
    for (int slot = 1; slot <= 14; ++slot)
        all << configTopics(slot);
    {
        QProcess p;
        ASSERT_NO_FATAL_FAILURE(startCopy(p));
        ASSERT_TRUE(test::waitUntil([&] { return lastAre(dashboard, all, false); }, 60000));
        ASSERT_NO_FATAL_FAILURE(stopCopy(p));
    }
    EXPECT_EQ(retainedConfigs(broker).size(), size_t(all.size()));

    ASSERT_NO_FATAL_FAILURE(writeDiscovery(broker, false));
    QProcess p;
    ASSERT_NO_FATAL_FAILURE(startCopy(p));
    ASSERT_TRUE(test::waitUntil([&] { return lastAre(dashboard, all, true); }, 60000));
    EXPECT_TRUE(retainedConfigs(broker).empty());
    ASSERT_NO_FATAL_FAILURE(stopCopy(p));
}

// The working folder's disk fills while the copy scans and the broker is up: the readings go on
// reaching the broker at the scan's rate, every alarm of the spell reaches it too (kept in memory
// until the disk takes it), and the log names the reason once.
TEST_F(PlantHeadless, AFullDiskDoesNotStopTheFeedAndLosesNoAlarm) {
    test::SmallDisk disk(path("disk"), 4 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << "a small disk of its own needs root: " << disk.why();
    test::TestBroker broker;
    ASSERT_TRUE(broker.prepare());
    ASSERT_TRUE(broker.start());
    const QString prefix = DefaultTopicPrefix(1);
    test::TestSubscriber dashboard;
    ASSERT_TRUE(dashboard.open(broker.port, QStringLiteral("dash"), QStringLiteral("dash-secret"), QString(),
                               prefix + QStringLiteral("/#")));
    test::SimProcess sim;
    ASSERT_TRUE(sim.ok());
    const QString channelFile = path("disk/k.cli");
    writeAll(channelFile, "[Comm]\r\nTCPHost=127.0.0.1\r\nTCPPort=" + QByteArray::number(sim.port()) +
                              "\r\nScanPeriod=100\r\n[Options]\r\nEnableLogFile=1\r\n[Alarmi]\r\nProbeSilentMin=1\r\n");
    TPlantOptions o;
    o.Enabled = true;
    o.Host = QStringLiteral("127.0.0.1");
    o.Port = broker.port;
    o.User = QStringLiteral("kiln");
    o.Password = QStringLiteral("kiln-secret");
    ASSERT_TRUE(WritePlantOptions(channelFile, o, SecretBox(path("config/tevrf/secret.key"))));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TEVRF_LOCK_DIR", tmp.path());
    env.insert("XDG_CONFIG_HOME", path("config"));
    p.setProcessEnvironment(env);
    p.start(TEVRF_BINARY, {"--headless", "-c" + channelFile});
    ASSERT_TRUE(p.waitForStarted());
    QByteArray out;
    const auto read = [&] {
        p.waitForReadyRead(20);
        out += p.readAllStandardOutput();
    };
    const auto readings = [&] {
        size_t n = 0;
        for (const auto& m : dashboard.messages())
            n += m.topic.startsWith(prefix + QStringLiteral("/probe/"));
        return n;
    };
    // The copy's alarms so far, as its log says them, and as the dashboard got them.
    const auto alarmsLogged = [&] {
        int n = 0;
        for (const QByteArray& line : out.split('\n'))
            n += line.startsWith("Alarm ") && line.contains(": ");
        return n;
    };
    const auto alarmsAtBroker = [&] { return int(dashboard.on(topic::alarm(prefix)).size()); };
    ASSERT_TRUE(test::waitUntil([&] { read(); return readings() >= 14; }, 60000)) << out.toStdString();
    // Its rate before the spell.
    const auto countFor = [&](int seconds, std::vector<size_t>* perSecond) {
        const size_t start = readings();
        size_t last = start;
        for (int s = 0; s < seconds; ++s) {
            test::waitUntil([&] { read(); return false; }, 1000);
            const size_t now = readings();
            if (perSecond)
                perSecond->push_back(now - last);
            last = now;
        }
        return double(last - start) / seconds;
    };
    const double before = countFor(10, nullptr);
    ASSERT_GT(before, 2.0);

    ASSERT_GT(disk.fill(QStringLiteral("fill")), 0);
    // Two probes fall silent: each raises an alarm after a minute, one of them comes back and clears.
    sim.control("out 2 1");
    sim.control("out 3 1");
    const int alarmsBefore = alarmsLogged();
    std::vector<size_t> perSecond;
    const double firstPart = countFor(70, &perSecond);
    sim.control("out 2 0");
    const double secondPart = countFor(10, &perSecond);
    const int alarmsInSpell = alarmsLogged() - alarmsBefore;
    const double during = (firstPart * 70 + secondPart * 10) / 80;
    size_t worst = perSecond.front();
    for (size_t n : perSecond)
        worst = std::min(worst, n);
    std::printf("readings at the broker: %.1f/s before, %.1f/s through the full disk (worst second %zu)\n", before, during,
                worst);
    EXPECT_GE(during, 0.8 * before);
    EXPECT_GE(alarmsInSpell, 3) << out.toStdString();
    disk.unfill(QStringLiteral("fill"));
    ASSERT_TRUE(test::waitUntil([&] { read(); return alarmsAtBroker() >= alarmsLogged(); }, 30000))
        << alarmsAtBroker() << " of " << alarmsLogged() << "\n" << out.toStdString();
    EXPECT_EQ(alarmsAtBroker(), alarmsLogged());
    EXPECT_TRUE(test::waitUntil([&] { read(); return out.contains("MQTT: red poruka se ponovo upisuje na disk"); }, 30000));
    // The reason in the system's words, once for the spell.
    const QStringList mqtt = QString::fromUtf8(out).split(QLatin1Char('\n')).filter(QStringLiteral("MQTT"));
    EXPECT_EQ(mqtt.filter(QString::fromLocal8Bit(std::strerror(ENOSPC))).size(), 1) << out.toStdString();
    EXPECT_TRUE(mqtt.filter(QStringLiteral("Unknown error")).isEmpty()) << out.toStdString();
    ::kill(pid_t(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(20000));
}

} // namespace
} // namespace tev
