#include "plant/plant_payloads.h"
#include "plant/plant_queue.h"
#include "plant/plant_settings.h"

#include "base/ini_file.h"
#include "base/secret_box.h"
#ifndef _WIN32
#include "support/child_process.h"
#include "support/loop_disk.h"
#endif
#include "support/protected_value.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QProcess>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <atomic>
#include <future>
#include <functional>
#include <thread>
#include <random>

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#endif

#include <gtest/gtest.h>

namespace tev {
namespace {

// Bytes that are not a JSON object give an empty object, so a broken payload shows up as missing
// keys. A missing key reads as undefined, for which isNull() is false; the isNull() checks below
// therefore need the key to be present with a null value.
QJsonObject Json(const QByteArray& b) { return QJsonDocument::fromJson(b).object(); }

// ---- payloads ----

TEST(PlantPayloads, ReadingsCarryNumbersTimeKindAddressAndSerialNumber) {
    struct Case {
        int slot;
        const char* valueKey;
    } cases[] = {{1, "emc"}, {4, "emc"}, {5, "moisture"}, {14, "moisture"}};
    for (const Case& c : cases) {
        PlantReading r;
        r.slot = c.slot;
        r.kind = QStringLiteral("EMC");
        r.address = QStringLiteral("10 21 1 33");
        r.serialNumber = QStringLiteral("010 021 001 033");
        r.status = ReadingStatus::Ok;
        r.time = QDateTime::fromString(QStringLiteral("2024-05-06T10:20:28+02:00"), Qt::ISODate);
        r.value1 = 12.3;
        r.value2 = 21.6;
        r.battery = 3.6;
        r.rssi = -51;
        const QJsonObject o = Json(ReadingPayload(r));
        SCOPED_TRACE(c.slot);
        EXPECT_EQ(o.value(QStringLiteral("time")).toString(), QStringLiteral("2024-05-06T10:20:28+02:00"));
        EXPECT_TRUE(o.value(QLatin1String(c.valueKey)).isDouble());
        EXPECT_DOUBLE_EQ(o.value(QLatin1String(c.valueKey)).toDouble(), 12.3);
        EXPECT_DOUBLE_EQ(o.value(QStringLiteral("temperature")).toDouble(), 21.6);
        EXPECT_DOUBLE_EQ(o.value(QStringLiteral("battery")).toDouble(), 3.6);
        EXPECT_EQ(o.value(QStringLiteral("rssi")).toInt(), -51);
        EXPECT_EQ(o.value(QStringLiteral("kind")).toString(), QStringLiteral("EMC"));
        EXPECT_EQ(o.value(QStringLiteral("address")).toString(), QStringLiteral("10 21 1 33"));
        EXPECT_EQ(o.value(QStringLiteral("serialNumber")).toString(), QStringLiteral("010 021 001 033"));
        EXPECT_EQ(o.value(QStringLiteral("slot")).toInt(), c.slot);
        EXPECT_EQ(o.value(QStringLiteral("status")).toString(), QStringLiteral("ok"));
    }
    // A probe that did not answer: the values are null, not zero.
    PlantReading out;
    out.slot = 7;
    out.status = ReadingStatus::Out;
    out.time = QDateTime::currentDateTime();
    const QJsonObject o = Json(ReadingPayload(out));
    EXPECT_EQ(o.value(QStringLiteral("status")).toString(), QStringLiteral("out"));
    EXPECT_TRUE(o.value(QStringLiteral("moisture")).isNull());
    EXPECT_TRUE(o.value(QStringLiteral("temperature")).isNull());
    // Nor is a missing address or serial number an empty text.
    EXPECT_TRUE(o.value(QStringLiteral("address")).isNull());
    EXPECT_TRUE(o.value(QStringLiteral("serialNumber")).isNull());
}

TEST(PlantPayloads, AlarmsSayWhatHappenedAndWhen) {
    AlarmChange a;
    a.kind = AlarmChange::Kind::Acknowledged;
    a.rule = QStringLiteral("high.emc");
    a.source = QStringLiteral("probe 3");
    a.at = QDateTime::fromString(QStringLiteral("2024-05-06T08:00:00Z"), Qt::ISODate);
    // Sixty seconds before 08:00:00 gives the 07:59:00 expected below. A time in UTC is written
    // with the offset +00:00, not with Z.
    a.raisedAt = a.at.addSecs(-60);
    a.value = 31.5;
    a.limit = 30;
    a.text = QStringLiteral("EMC 3 iznad granice");
    a.by = QStringLiteral("Pera");
    const QJsonObject o = Json(AlarmPayload(a, 2));
    EXPECT_EQ(o.value(QStringLiteral("event")).toString(), QStringLiteral("acknowledged"));
    EXPECT_EQ(o.value(QStringLiteral("time")).toString(), QStringLiteral("2024-05-06T08:00:00+00:00"));
    EXPECT_EQ(o.value(QStringLiteral("raisedAt")).toString(), QStringLiteral("2024-05-06T07:59:00+00:00"));
    EXPECT_DOUBLE_EQ(o.value(QStringLiteral("value")).toDouble(), 31.5);
    EXPECT_DOUBLE_EQ(o.value(QStringLiteral("limit")).toDouble(), 30);
    EXPECT_EQ(o.value(QStringLiteral("by")).toString(), QStringLiteral("Pera"));
    EXPECT_EQ(o.value(QStringLiteral("channel")).toInt(), 2);
    // The same struct is used again with only the kind and the value changed. The name in a.by is
    // still set, so "by" has to be left out because of the kind of the event and not because the
    // name is empty.
    a.kind = AlarmChange::Kind::Raised;
    a.value.reset();
    const QJsonObject raised = Json(AlarmPayload(a, 2));
    // An absent value stays in the payload as null, while "by" is missing altogether; the two
    // cases must not be mixed up.
    EXPECT_TRUE(raised.value(QStringLiteral("value")).isNull());
    EXPECT_FALSE(raised.contains(QStringLiteral("by")));

    // A probe's alarm carries the probe's name and its slot (the number of its readings' topic);
    // the module's and the link's have no slot.
    const struct {
        // The slot comes from the source text alone. T/EMC names keep their number, and Drvo names
        // are moved up by four, so "Drvo 1" is slot 5 and "Drvo 10" is slot 14. The two-digit case
        // would fail if only the last digit were read.
        const char* source;
        int slot;  // 0: none
    } sources[] = {{"T/EMC 2", 2}, {"T/EMC 4", 4}, {"Drvo 1", 5}, {"Drvo 10", 14}, {"modul", 0}, {"veza", 0}};
    for (const auto& c : sources) {
        a.source = QString::fromUtf8(c.source);
        const QJsonObject o = Json(AlarmPayload(a, 2));
        EXPECT_EQ(o.value(QStringLiteral("source")).toString(), a.source);
        if (c.slot)
            EXPECT_EQ(o.value(QStringLiteral("slot")).toInt(), c.slot) << c.source;
        else
            EXPECT_FALSE(o.contains(QStringLiteral("slot"))) << c.source;
    }
}

// Home Assistant's MQTT discovery of a sensor: the keys it needs, the units its device classes
// accept, ids unique across every copy's sensors, one device per module.
TEST(PlantDiscovery, PayloadsFollowTheSchema) {
    const QMap<QString, QStringList> unitsOfClass{{QStringLiteral("temperature"), {QStringLiteral("°C")}},
                                                 {QStringLiteral("moisture"), {QStringLiteral("%")}},
                                                 {QStringLiteral("voltage"), {QStringLiteral("V")}},
                                                 {QStringLiteral("signal_strength"), {QStringLiteral("dBm"), QStringLiteral("dB")}}};
    // These sets live outside the channel loop, so an id or topic that the second channel repeats
    // from the first is caught too. Two channels with fourteen slots and four messages each make
    // 112 different topics and ids.
    QSet<QString> uniqueIds, topics;
    QSet<QString> devices;
    for (int channel = 1; channel <= 2; ++channel) {
        DiscoveryDevice d;
        d.discoveryPrefix = QStringLiteral("homeassistant");
        d.topicPrefix = DefaultTopicPrefix(channel, QStringLiteral("kiln-a"));
        d.nodeId = DefaultClientId(channel, QStringLiteral("kiln-a"));
        d.deviceName = QStringLiteral("TEV kiln-a kanal %1").arg(channel);
        d.swVersion = QStringLiteral("1.0.8.0");
        // Filled anew for each channel, so that it can show that the fourteen slots share one
        // device identifier.
        QSet<QString> devicesOfCopy;
        for (int slot = 1; slot <= 14; ++slot) {
            const auto messages = ProbeDiscovery(d, slot, QStringLiteral("Probe %1").arg(slot));
            ASSERT_EQ(messages.size(), 4u);
            for (const DiscoveryMessage& m : messages) {
                SCOPED_TRACE(m.topic.toStdString());
                // <discovery_prefix>/sensor/[<node_id>/]<object_id>/config, ids of [a-zA-Z0-9_-]
                const QStringList parts = m.topic.split(QLatin1Char('/'));
                // An assertion and not an expectation, since the checks below index parts up to 4
                // and would run past the end of a shorter list.
                ASSERT_EQ(parts.size(), 5);
                EXPECT_EQ(parts[0], QStringLiteral("homeassistant"));
                EXPECT_EQ(parts[1], QStringLiteral("sensor"));
                EXPECT_EQ(parts[4], QStringLiteral("config"));
                static const QRegularExpression idChars(QStringLiteral("^[a-zA-Z0-9_-]+$"));
                EXPECT_TRUE(idChars.match(parts[2]).hasMatch());
                EXPECT_TRUE(idChars.match(parts[3]).hasMatch());
                EXPECT_FALSE(topics.contains(m.topic));
                topics.insert(m.topic);
                const QJsonObject o = Json(m.payload);
                for (const char* key : {"name", "unique_id", "state_topic", "value_template", "unit_of_measurement",
                                        "device_class", "state_class", "availability_topic", "device"})
                    EXPECT_TRUE(o.contains(QLatin1String(key))) << key;
                const QString uid = o.value(QStringLiteral("unique_id")).toString();
                EXPECT_FALSE(uniqueIds.contains(uid)) << uid.toStdString();
                uniqueIds.insert(uid);
                const QString cls = o.value(QStringLiteral("device_class")).toString();
                // Stops here on an unknown class, because the lookup on the next line would only
                // find an empty list of units and hide the real reason.
                ASSERT_TRUE(unitsOfClass.contains(cls)) << cls.toStdString();
                EXPECT_TRUE(unitsOfClass[cls].contains(o.value(QStringLiteral("unit_of_measurement")).toString()));
                EXPECT_EQ(o.value(QStringLiteral("state_class")).toString(), QStringLiteral("measurement"));
                EXPECT_EQ(o.value(QStringLiteral("state_topic")).toString(), topic::probe(d.topicPrefix, slot));
                EXPECT_EQ(o.value(QStringLiteral("availability_topic")).toString(), topic::status(d.topicPrefix));
                // The template reads a field the reading's payload has.
                const QString tmpl = o.value(QStringLiteral("value_template")).toString();
                // Takes what stands between "value_json." and the next space: a template such as
                // "{{ value_json.rssi }}" gives "rssi". A template with no space after the field
                // would give a wrong name here.
                const QString field = tmpl.section(QStringLiteral("value_json."), 1).section(QLatin1Char(' '), 0, 0);
                PlantReading r;
                r.slot = slot;
                // The reading has nothing but its slot, so the payload must hold the field even
                // when there is no value for it. The slot matters, because it decides between
                // "emc" and "moisture".
                EXPECT_TRUE(Json(ReadingPayload(r)).contains(field)) << field.toStdString();
                const QJsonObject device = o.value(QStringLiteral("device")).toObject();
                const QJsonArray ids = device.value(QStringLiteral("identifiers")).toArray();
                ASSERT_FALSE(ids.isEmpty());
                EXPECT_FALSE(device.value(QStringLiteral("name")).toString().isEmpty());
                devicesOfCopy.insert(ids.first().toString());
            }
        }
        EXPECT_EQ(devicesOfCopy.size(), 1);  // one device per module
        devices.unite(devicesOfCopy);
        // Taking a slot's sensors away: the same topics, empty retained payloads.
        for (const DiscoveryMessage& m : ProbeDiscoveryRemoval(d, 3)) {
            // The topics must equal those announced before, since an empty retained message clears
            // only the topic it is sent to; under any other topic the old sensor would stay.
            EXPECT_TRUE(topics.contains(m.topic));
            EXPECT_TRUE(m.payload.isEmpty());
        }
    }
    // One identifier for each channel: equal identifiers would make Home Assistant merge the two
    // modules into one device.
    EXPECT_EQ(devices.size(), 2);
}

// ---- settings ----

class PlantSettings : public test::TempDirTest {
protected:
    QString channelFile() const { return path(QStringLiteral("REDIVUdovovudaded_1.cli")); }
    // Each call makes a new box on the same key path. A password written through one box and read
    // through another therefore depends on the key kept in that file, not on anything held in
    // memory.
    SecretBox box() const { return SecretBox(path(QStringLiteral("key/secret.key"))); }
};

TEST_F(PlantSettings, SectionOfItsOwnWithDefaultsAndOtherSectionsLeftAlone) {
    // The file starts without an [MQTT] section, as a file from before the plant link would.
    writeAll(channelFile(), "[Comm]\r\nTCPPort=9099\r\n");
    TPlantOptions o;
    EXPECT_FALSE(ReadPlantOptions(channelFile(), o, box()));
    EXPECT_FALSE(o.Enabled);
    EXPECT_EQ(o.Port, 1883);
    EXPECT_TRUE(o.Discovery);
    // With no prefix or client id in the file, both are built from the host name and the channel
    // number, so that two channels on one machine differ.
    EXPECT_EQ(EffectiveTopicPrefix(o, 3), QStringLiteral("tevrf/") + PlantHostName() + QStringLiteral("/3"));
    EXPECT_EQ(EffectiveClientId(o, 3), PlantHostName() + QStringLiteral("-3"));
    IniFile ini(channelFile());
    ASSERT_TRUE(ini.load());
    EXPECT_EQ(ini.readString(QStringLiteral("Comm"), QStringLiteral("TCPPort"), QString()), QStringLiteral("9099"));
    // Reading has also written the missing keys into the file, so that a person can find and edit
    // them there. The TCPPort line checked above must survive that write.
    for (const char* key : {"Enabled", "Host", "Port", "ClientId", "User", "Password", "CAFile", "Certificate", "Key",
                            "TopicPrefix", "Discovery", "DiscoveryPrefix"})
        EXPECT_TRUE(ini.valueExists(QStringLiteral("MQTT"), QLatin1String(key))) << key;
}

TEST_F(PlantSettings, PasswordIsStoredProtectedAndReadBack) {
    writeAll(channelFile(), "");
    TPlantOptions o;
    o.Enabled = true;
    o.Host = QStringLiteral("broker.plant");
    o.User = QStringLiteral("kiln");
    o.Password = QStringLiteral("tajna-lozinka");
    QString problem;
    ASSERT_TRUE(WritePlantOptions(channelFile(), o, box(), &problem));
    EXPECT_TRUE(problem.isEmpty());
    const QByteArray text = readAll(channelFile());
    EXPECT_FALSE(text.contains("tajna-lozinka"));
    EXPECT_FALSE(text.contains(QByteArray("tajna-lozinka").toBase64()));
    TPlantOptions back;
    EXPECT_TRUE(ReadPlantOptions(channelFile(), back, box(), nullptr, &problem));
    EXPECT_EQ(back.Password, QStringLiteral("tajna-lozinka"));
    EXPECT_TRUE(back.Enabled);
    // Another user's key (or a lost one): no password, and a line that says so.
    TPlantOptions other;
#ifdef _WIN32
    writeAll(channelFile(), test::WithProtectedValueDamaged(text, "Password"));
    ReadPlantOptions(channelFile(), other, box(), nullptr, &problem);
#else
    ReadPlantOptions(channelFile(), other, SecretBox(path(QStringLiteral("other/secret.key"))), nullptr, &problem);
#endif
    EXPECT_TRUE(other.Password.isEmpty());
    EXPECT_TRUE(problem.contains(QStringLiteral("lozinka")));
}

TEST_F(PlantSettings, HandEditedBadValuesTakeTheDefaultWithALogLine) {
    // Each line is a value that a person could type into the file. The two ports lie on either
    // side of 1..65535, and the prefixes fail on a wildcard or on a leading slash.
    struct Case {
        const char* line;
        const char* note;
    } cases[] = {
        {"Port=70000", "greška - [MQTT] Port=70000 van opsega 1..65535, uzeto 1883"},
        {"Port=0", "greška - [MQTT] Port=0 van opsega 1..65535, uzeto 1883"},
        {"TopicPrefix=tevrf/#", "greška - [MQTT] TopicPrefix=tevrf/# nije prefiks teme, uzeto podrazumevani"},
        {"TopicPrefix=/kiln", "greška - [MQTT] TopicPrefix=/kiln nije prefiks teme, uzeto podrazumevani"},
        {"DiscoveryPrefix=ha/+", "greška - [MQTT] DiscoveryPrefix=ha/+ nije prefiks teme, uzeto homeassistant"},
        {"ClientId=a b", "greška - [MQTT] ClientId=a b ima razmak, uzeto podrazumevani"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The section holds only the one bad key. The exact comparison of notes below thus also
        // shows that keys which are merely missing produce no line.
        writeAll(channelFile(), QByteArray("[MQTT]\r\n") + c.line + "\r\n");
        TPlantOptions o;
        QStringList notes;
        ReadPlantOptions(channelFile(), o, box(), &notes);
        EXPECT_EQ(notes, QStringList{QString::fromUtf8(c.note)});
        // Whatever replaced the bad value must itself pass the check that the dialog uses.
        EXPECT_TRUE(PlantOptionProblems(o).isEmpty()) << PlantOptionProblems(o).join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(PlantSettings, TheDialogsCheckNamesEveryProblem) {
    struct Case {
        // Each change spoils one thing in options that are otherwise at their defaults. The
        // defaults alone give no problem, as the last line of the test shows, so a reported
        // problem comes from the change.
        std::function<void(TPlantOptions&)> change;
        const char* says;
    } cases[] = {
        {[](TPlantOptions& o) { o.Host.clear(); }, "adresa brokera"},
        {[](TPlantOptions& o) { o.Port = 0; }, "port"},
        {[](TPlantOptions& o) { o.TopicPrefix = QStringLiteral("a//b"); }, "prefiks tema"},
        {[](TPlantOptions& o) { o.CAFile = QStringLiteral("/nonexistent/ca.pem"); }, "CA fajl"},
        {[this](TPlantOptions& o) {
             // A certificate without its key. The CA file is given and exists, so the rule that
             // the two go together is what remains to be broken.
             o.CAFile = channelFile();
             o.Certificate = channelFile();
         },
         "idu zajedno"},
        {[this](TPlantOptions& o) {
             // Here certificate and key are both present but the CA file is not, which is a rule
             // of its own.
             o.Certificate = channelFile();
             o.Key = channelFile();
         },
         "traži i CA"},
    };
    // The file must exist before the loop, since the certificate cases point at it; otherwise they
    // would be reported as missing files.
    writeAll(channelFile(), "");
    for (const Case& c : cases) {
        TPlantOptions o;
        c.change(o);
        const QString all = PlantOptionProblems(o).join(QLatin1Char('\n'));
        EXPECT_TRUE(all.contains(QString::fromUtf8(c.says))) << c.says << " / " << all.toStdString();
    }
    EXPECT_TRUE(PlantOptionProblems(TPlantOptions{}).isEmpty());
}

// ---- the disk queue ----

class PlantQueueTest : public test::TempDirTest {
protected:
    QString folder() const { return path(QStringLiteral("queue")); }
    // The number in the payload tells which message it is, so the tests can find a loss, a repeat
    // or a change of order from the contents alone.
    static QByteArray Payload(int n) { return QByteArray("reading ") + QByteArray::number(n); }
};

TEST_F(PlantQueueTest, KeepsOrderAcrossReopeningAndForgetsWhatWasTaken) {
    {
        // The limit of 1000 readings is far above the 100 pushed, so nothing is dropped for lack
        // of room. The small segment size of 16 spreads the messages over several files, and
        // reopening has to join them in order.
        PlantQueue q(folder(), 1000, 16);
        ASSERT_TRUE(q.open());
        for (int n = 1; n <= 100; ++n)
            ASSERT_TRUE(q.push(PlantQueue::Kind::Reading, QStringLiteral("t/%1").arg(n % 14), Payload(n)));
        // Indexes start at 0, so at(39) is the 40th message. taken() removes everything up to and
        // including that sequence number, not just the one message, which leaves 60.
        q.taken(q.at(39)->seq);  // the first 40 reached the broker
    }
    PlantQueue q(folder(), 1000, 16);
    ASSERT_TRUE(q.open());
    ASSERT_EQ(q.size(), 60u);
    for (size_t i = 0; i < q.size(); ++i) {
        const auto m = q.at(i);
        ASSERT_TRUE(m);
        // Index 0 now holds message 41, whose topic is t/13 because 41 % 14 is 13.
        EXPECT_EQ(m->payload, Payload(int(i) + 41));
        EXPECT_EQ(m->topic, QStringLiteral("t/%1").arg((i + 41) % 14));
    }
    // Segments wholly taken are gone from the disk.
    q.taken(q.at(q.size() - 1)->seq);
    EXPECT_EQ(q.size(), 0u);
    // One file may remain, because the segment still being written need not go when it becomes
    // empty.
    EXPECT_LE(QDir(folder()).entryList({QStringLiteral("*.q")}, QDir::Files).size(), 1);
}

TEST_F(PlantQueueTest, ATornTailIsCutOffAndEverythingBeforeItKept) {
    {
        // A segment size of 250 keeps the ten messages in one file, so the last record is also the
        // end of that file and cutting the file tears just that record.
        PlantQueue q(folder(), 1000, 1000 / 4);
        ASSERT_TRUE(q.open());
        for (int n = 1; n <= 10; ++n)
            ASSERT_TRUE(q.push(PlantQueue::Kind::Reading, QStringLiteral("t"), Payload(n)));
    }
    const QStringList segments = QDir(folder()).entryList({QStringLiteral("*.q")}, QDir::Files, QDir::Name);
    ASSERT_EQ(segments.size(), 1);
    const QString seg = folder() + QLatin1Char('/') + segments.first();
    const QByteArray whole = readAll(seg);
    // Every cut inside the last record, as a kill in the middle of its write would leave it.
    const QByteArray last = EncodePlantRecord(10, PlantQueue::Kind::Reading, QStringLiteral("t"), Payload(10));
    // The record is encoded again only to learn its length. The cut starts at one byte and stays
    // below the full length, so some of the tenth record is always left behind, and never a clean
    // end after the ninth.
    for (qsizetype cut = 1; cut < last.size(); cut += 3) {
        // Each round starts from the saved whole file, so the cuts do not add up and what the
        // round before pushed is gone.
        writeAll(seg, whole.left(whole.size() - cut));
        PlantQueue q(folder(), 1000, 250);
        ASSERT_TRUE(q.open());
        ASSERT_EQ(q.size(), 9u) << cut;
        EXPECT_EQ(q.at(8)->payload, Payload(9));
        // Writing goes on after the cut, not after the torn bytes.
        ASSERT_TRUE(q.push(PlantQueue::Kind::Reading, QStringLiteral("t"), Payload(11)));
        // Closed before the folder is opened again, so that two queues never work on the same
        // files at once.
        q.close();
        PlantQueue again(folder(), 1000, 250);
        ASSERT_TRUE(again.open());
        ASSERT_EQ(again.size(), 10u);
        // Message 11 follows message 9 directly. Had it been written behind the torn bytes, the
        // second opening would not reach it.
        EXPECT_EQ(again.at(9)->payload, Payload(11));
        again.close();
        // The push after the cut may have started a segment of its own. It has to be removed, or
        // the next round would find message 11 besides the nine it expects.
        for (const QString& extra : QDir(folder()).entryList({QStringLiteral("*.q")}, QDir::Files))
            if (extra != segments.first())
                QFile::remove(folder() + QLatin1Char('/') + extra);
    }
}

TEST_F(PlantQueueTest, WhenFullTheOldestReadingsGoAndAlarmsStay) {
    PlantQueue q(folder(), 100, 10);
    ASSERT_TRUE(q.open());
    for (int n = 1; n <= 300; ++n) {
        // Alarms fall on 50, 100 and so on up to 300: six alarms among 294 readings.
        const bool alarm = n % 50 == 0;
        ASSERT_TRUE(q.push(alarm ? PlantQueue::Kind::Alarm : PlantQueue::Kind::Reading, QStringLiteral("t"),
                           alarm ? QByteArray("alarm ") + QByteArray::number(n) : Payload(n)));
        // Checked after each push, so the limit holds all the time and not only at the end. It
        // counts readings alone; the alarms come on top of it.
        ASSERT_LE(q.readings(), 100u);
    }
    EXPECT_EQ(q.alarms(), 6u);
    // Making room may remove about a segment of old readings at once, so the count can fall below
    // 100 by up to the segment size of 10.
    EXPECT_GE(q.readings(), 100u - 10u);
    // With 294 readings pushed and at most 100 kept, at least 194 must have been dropped.
    EXPECT_GT(q.takeDropped(), 0u);
    // In order: the six alarms where they were, then the newest readings up to the last.
    QList<QByteArray> payloads;
    for (size_t i = 0; i < q.size(); ++i)
        payloads << q.at(i)->payload;
    EXPECT_EQ(payloads.back(), QByteArray("alarm 300"));
    EXPECT_EQ(payloads[payloads.size() - 2], Payload(299));
    QList<QByteArray> alarms;
    uint64_t lastSeq = 0;
    for (size_t i = 0; i < q.size(); ++i) {
        const auto m = q.at(i);
        // Dropped readings leave gaps in the numbers, so they are only required to rise. Starting
        // from 0 also means that no message may have the number 0.
        EXPECT_GT(m->seq, lastSeq);
        lastSeq = m->seq;
        if (m->kind == PlantQueue::Kind::Alarm)
            alarms << m->payload;
    }
    EXPECT_EQ(alarms, (QList<QByteArray>{"alarm 50", "alarm 100", "alarm 150", "alarm 200", "alarm 250", "alarm 300"}));
    // The same after a restart.
    q.close();
    PlantQueue again(folder(), 100, 10);
    ASSERT_TRUE(again.open());
    EXPECT_EQ(again.alarms(), 6u);
    EXPECT_LE(again.readings(), 100u);
}

// The queue's writer killed at random moments: a new start finds every message it had queued and
// not yet taken, in order and whole.
TEST_F(PlantQueueTest, AKillAtAnyMomentLosesNothingQueuedAndTearsNothing) {
    std::mt19937 random(20241215);
    qint64 lastQueued = 0, lastTaken = 0;  // as the writer last said before the kill
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const int lines = std::uniform_int_distribution<int>(1, 400)(random);
#ifdef _WIN32
        // Killed with TerminateProcess, the end a killed process gets on Windows.
        QProcess child;
        child.start(QStringLiteral(TEVRF_PLANT_PUBLISHER), {QStringLiteral("--queue-writer"), folder()});
        ASSERT_TRUE(child.waitForStarted(30000));
        for (int i = 0; i < lines && (child.canReadLine() || child.waitForReadyRead(30000));) {
            while (i < lines && child.canReadLine()) {
                std::sscanf(child.readLine().constData(), "%lld %lld", &lastQueued, &lastTaken);
                ++i;
            }
        }
        child.kill();
        child.waitForFinished(30000);
#else
        test::Child child = test::StartChild({QStringLiteral(TEVRF_PLANT_PUBLISHER), QStringLiteral("--queue-writer"), folder()});
        ASSERT_GT(child.pid, 0);
        FILE* out = ::fdopen(child.fromChild, "r");
        char line[64];
        for (int i = 0; i < lines && std::fgets(line, sizeof line, out); ++i)
            std::sscanf(line, "%lld %lld", &lastQueued, &lastTaken);
        ::kill(child.pid, SIGKILL);
        ::waitpid(child.pid, nullptr, 0);
        std::fclose(out);
        ::close(child.toChild);
#endif
        PlantQueue q(folder(), 1000000, 64);
        ASSERT_TRUE(q.open());
        ASSERT_GT(q.size(), 0u);
        const qint64 first = q.at(0)->payload.toLongLong();
        const qint64 last = q.at(q.size() - 1)->payload.toLongLong();
        // The writer takes one message for every seven it queues: no more can be gone from the front.
        EXPECT_LE(first - 1, last / 7);
        for (size_t i = 0; i < q.size(); ++i) {
            const auto m = q.at(i);
            ASSERT_TRUE(m) << i;
            ASSERT_EQ(m->payload.toLongLong(), first + qint64(i));
        }
        EXPECT_GE(last, lastQueued);
    }
}

// A disk of its own, FIFOs, links and file modes: Linux only.
#ifndef _WIN32
// The queue's writer on an ext4 disk whose image is copied at random moments: each copy holds what
// had reached the disk then, as a power cut would leave it. Every message the writer counted as
// queued before the copy is in it, in order and whole (the writer is held still while its disk is
// copied, so the copy is of one moment).
TEST_F(PlantQueueTest, APowerCutLosesNothingCountedAsQueued) {
    const QString image = path("disk.img");
    test::LoopDisk disk(image, path("disk"), 32 << 20, true);
    if (!disk.mounted())
        GTEST_SKIP() << "a disk of its own needs root: " << disk.why();
    test::Child child =
        test::StartChild({QStringLiteral(TEVRF_PLANT_PUBLISHER), QStringLiteral("--queue-writer"), path("disk/queue")});
    ASSERT_GT(child.pid, 0);
    std::atomic<qint64> lastQueued{0};
    std::thread reader;
    // Ended however the test ends, before its disk is unmounted (a writer left would keep it busy).
    struct Ending {
        test::Child& child;
        std::thread& reader;
        ~Ending() {
            ::kill(child.pid, SIGKILL);
            ::waitpid(child.pid, nullptr, 0);
            if (reader.joinable())
                reader.join();
            ::close(child.toChild);
        }
    } ending{child, reader};
    reader = std::thread([&] {
        FILE* out = ::fdopen(child.fromChild, "r");
        char line[64];
        long long queued = 0, taken = 0;
        while (std::fgets(line, sizeof line, out))
            if (std::sscanf(line, "%lld %lld", &queued, &taken) == 2)
                lastQueued = queued;
        std::fclose(out);
    });
    std::mt19937 random(20270104);
    constexpr int kImages = 16;
    qint64 counted = 0, missing = 0;
    for (int i = 0; i < kImages; ++i) {
        SCOPED_TRACE(i);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(100, 700)(random)));
        ::kill(child.pid, SIGSTOP);
        int status = 0;
        ::waitpid(child.pid, &status, WUNTRACED);
        const qint64 queued = lastQueued.load();
        const QString cut = path(QStringLiteral("cut.img"));
        QFile::remove(cut);
        const bool copied = QFile::copy(image, cut);
        ::kill(child.pid, SIGCONT);
        ASSERT_TRUE(copied);
        ASSERT_GT(queued, 0);
        test::LoopDisk after(cut, path("cut"), 0, false);
        ASSERT_TRUE(after.mounted()) << after.why();
        PlantQueue q(path("cut/queue"), 1000000, 64);
        ASSERT_TRUE(q.open());
        const qint64 first = q.size() > 0 ? q.at(0)->payload.toLongLong() : 0;
        const qint64 last = q.size() > 0 ? q.at(q.size() - 1)->payload.toLongLong() : 0;
        for (size_t k = 0; k < q.size(); ++k) {
            const auto m = q.at(k);
            ASSERT_TRUE(m) << k;
            ASSERT_EQ(m->payload.toLongLong(), first + qint64(k));
        }
        q.close();
        counted += queued;
        missing += std::max<qint64>(0, queued - last);
        EXPECT_GE(last, queued);
    }
    std::printf("power-cut images: %d, messages counted as queued %lld in all, missing %lld\n", kImages,
                static_cast<long long>(counted), static_cast<long long>(missing));
}

// What a start finds in the queue's folder that is not what the queue left there, as a row each:
// nothing outside the folder is touched, nothing is waited for, no waiting message is dropped
// without a word, and each is said in a line naming it.
TEST_F(PlantQueueTest, StrangeFilesInTheFolderAreSaidAndNothingIsFollowedOrLost) {
    const QString victim = path("victim.txt");
    const QByteArray victimBytes(1900, 'v');
    struct Row {
        const char* name;
        // Given the folder with 100 waiting messages in segments of 16; returns what is left to
        // check afterwards.
        std::function<void(const QString& folder)> make;
        size_t waiting;      // messages the open finds waiting
        const char* said;    // in a line of the notes (empty: no line)
    };
    const auto segments = [](const QString& folder) {
        return QDir(folder).entryList({QStringLiteral("*.q")}, QDir::Files, QDir::Name);
    };
    const std::vector<Row> rows = {
        {"a segment that is a link", [&](const QString& f) {
             QFile::link(QStringLiteral("../victim.txt"), f + QStringLiteral("/00000000000000f0.q"));
         }, 100, "00000000000000f0.q: simbolička veza"},
        {"a segment that is a FIFO", [&](const QString& f) {
             ::mkfifo(QFile::encodeName(f + QStringLiteral("/00000000000000f0.q")).constData(), 0600);
         }, 100, "00000000000000f0.q: FIFO"},
        // The next segment's name (101) taken: new messages are written past it.
        {"a FIFO where the next segment goes", [&](const QString& f) {
             ::mkfifo(QFile::encodeName(f + QStringLiteral("/0000000000000065.q")).constData(), 0600);
         }, 100, "0000000000000065.q: FIFO"},
        {"a head that is a FIFO", [&](const QString& f) {
             QFile::remove(f + QStringLiteral("/head"));
             ::mkfifo(QFile::encodeName(f + QStringLiteral("/head")).constData(), 0600);
         }, 100, "head: FIFO"},
        {"a head that is a link", [&](const QString& f) {
             QFile::remove(f + QStringLiteral("/head"));
             QFile::link(QStringLiteral("../victim.txt"), f + QStringLiteral("/head"));
         }, 100, "head: simbolička veza"},
        {"a head past every message", [&](const QString& f) {
             writeAll(f + QStringLiteral("/head"), "18446744073709551615\n");
         }, 100, "nije redni broj poruke"},
        {"a head past the last message", [&](const QString& f) {
             writeAll(f + QStringLiteral("/head"), "5000\n");
         }, 100, "5000 je iza poslednje poruke u redu (100)"},
        {"a head that is no number", [&](const QString& f) {
             writeAll(f + QStringLiteral("/head"), "abc\n");
         }, 100, "\"abc\" nije redni broj poruke"},
        {"a segment of garbage", [&](const QString& f) {
             writeAll(f + QStringLiteral("/00000000000000f0.q"), QByteArray(700, 'x'));
         }, 100, "00000000000000f0.q: 700 bajtova bez ijedne poruke reda; premešten u"},
        {"garbage after the last record", [&](const QString& f) {
             const QString last = f + QLatin1Char('/') + segments(f).last();
             writeAll(last, readAll(last) + QByteArray(50, 'x'));
         }, 100, "odsečeno 50 bajtova posle poslednje cele poruke"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString folder = path(QStringLiteral("q-%1").arg(&row - rows.data()));
        writeAll(victim, victimBytes);
        {
            PlantQueue q(folder, 1000, 16);
            ASSERT_TRUE(q.open());
            for (int n = 1; n <= 100; ++n)
                ASSERT_TRUE(q.push(PlantQueue::Kind::Reading, QStringLiteral("t"), Payload(n)));
        }
        row.make(folder);
        PlantQueue q(folder, 1000, 16);
        // A FIFO must not hold the open; should it, a writer lets it go, so the test ends.
        auto opened = std::async(std::launch::async, [&] { return q.open(); });
        if (opened.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "the open waits for a FIFO";
            for (const QString& name : QDir(folder).entryList(QDir::System | QDir::Files))
                ::close(::open(QFile::encodeName(folder + QLatin1Char('/') + name).constData(), O_RDWR | O_NONBLOCK));
        }
        ASSERT_TRUE(opened.get());
        EXPECT_EQ(q.size(), row.waiting);
        if (q.size() == row.waiting) {
            for (size_t i = 0; i < q.size(); ++i)
                EXPECT_EQ(q.at(i)->payload, Payload(int(i) + 1));
        }
        const QString notes = q.takeNotes().join(QLatin1Char('\n'));
        EXPECT_TRUE(notes.contains(QString::fromUtf8(row.said))) << notes.toStdString();
        // Writing goes on, a second start finds the same and the new one, and nothing outside the
        // folder changed.
        ASSERT_TRUE(q.push(PlantQueue::Kind::Alarm, QStringLiteral("t"), "after"));
        q.close();
        PlantQueue again(folder, 1000, 16);
        ASSERT_TRUE(again.open());
        EXPECT_EQ(again.size(), row.waiting + 1);
        EXPECT_EQ(readAll(victim), victimBytes);
    }

    // The folder itself a link: its target is left as it was, and the queue is not used.
    QDir().mkpath(path("elsewhere"));
    QFile::setPermissions(path("elsewhere"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                                 QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                 QFileDevice::ExeOther);
    QFile::link(path("elsewhere"), path("linked"));
    PlantQueue q(path("linked"), 1000, 16);
    QString error;
    EXPECT_FALSE(q.open(&error));
    EXPECT_TRUE(error.contains(QStringLiteral("linked: simbolička veza"))) << error.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path("elsewhere")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

#endif

} // namespace
} // namespace tev
