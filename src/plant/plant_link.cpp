#include "plant_link.h"

#include "base/clock.h"
#include "base/secret_box.h"
#include "base/version_info.h"
#include "model/table_layout.h"
#include "services/alarm_engine.h"
#include "session/alarm_hub.h"
#include "session/read_model.h"
#include "session/session.h"

#include <QDir>

#include <optional>

namespace tev {

PlantLink::PlantLink(Session& session, QObject* parent) : QObject(parent), s_(session) {
    stateTimer_.setSingleShot(true);
    stateTimer_.setInterval(kCoalesceMs);
    connect(&stateTimer_, &QTimer::timeout, this, &PlantLink::publishState);
    const auto later = [this] {
        if (client_ && !stateTimer_.isActive())
            stateTimer_.start();
    };
    connect(&s_.readModel(), &ReadModel::probeStored, this, &PlantLink::readingStored);
    connect(&s_.readModel(), &ReadModel::stateChanged, this, [this, later] {
        linkCondition_ = s_.readModel().link().condition;
        later();
    });
    // The probe list as the window shows it: read from the module, or changed by the operator.
    connect(&s_.tables().probeModel(), &QAbstractItemModel::dataChanged, this, [this] { updateDiscovery(); });
}

PlantLink::~PlantLink() { stop(); }

QString PlantLink::queueFolder() const {
    return s_.workingDir() + QStringLiteral("/MqttQueue_") + QString::number(s_.channel());
}

void PlantLink::stop() {
    stateTimer_.stop();
    if (client_) {
        // A clean end: the link is closed, said before "offline" (the client sends it first).
        PlantLinkState l;
        l.text = LinkConditionText(linkCondition_);
        client_->publishRetained(topic::link(prefix_), LinkPayload(l));
    }
    client_.reset();
}

// Enabled options always restart the client, even if nothing in them changed; disabled ones are
// logged only if a client was running. A problem found while reading is logged but does not end
// the call: options.Enabled decides.
void PlantLink::reload() {
    TPlantOptions options;
    QStringList notes;
    QString problem;
    ReadPlantOptions(s_.configFile(), options, SecretBox(), &notes, &problem);
    for (const QString& n : notes)
        s_.Log(n);
    if (!problem.isEmpty())
        s_.Log(QStringLiteral("MQTT: ") + problem);
    if (!options.Enabled) {
        if (client_) {
            stop();
            s_.Log(QStringLiteral("MQTT: isključen"));
        }
        return;
    }
    startWith(options);
}

void PlantLink::startWith(const TPlantOptions& options, const PlantClient::Config& tuning) {
    const bool announced = client_ && options_.Discovery;
    const DiscoveryDevice before = device();
    stop();
    options_ = options;
    prefix_ = EffectiveTopicPrefix(options, s_.channel());
    PlantClient::Config c = tuning;
    c.host = options.Host;
    c.port = options.Port;
    c.clientId = EffectiveClientId(options, s_.channel());
    c.user = options.User;
    c.password = options.Password;
    c.caFile = options.CAFile;
    c.certificate = options.Certificate;
    c.key = options.Key;
    c.statusTopic = topic::status(prefix_);
    if (c.queueFolder.isEmpty())
        c.queueFolder = queueFolder();
    nodeId_.clear();
    for (const QChar ch : c.clientId)
        nodeId_ += ch.isLetterOrNumber() || ch == QLatin1Char('_') || ch == QLatin1Char('-') ? ch : QLatin1Char('_');
    // Lines from the client thread reach the log on this one; the client ends before this object,
    // and a line still posted then goes with it.
    client_ = std::make_unique<PlantClient>(c, [this](const QString& line, bool problem) {
        calls_.post([this, line, problem] {
            if (problem)
                s_.log().Notice(line);
            else
                s_.Log(line);
        });
    });
    sentModule_.clear();
    sentLink_.clear();
    announced_.fill(Announced::Nothing);
    client_->start();
    if (announced && (before.nodeId != nodeId_ || before.discoveryPrefix != options_.DiscoveryPrefix))
        forgetDevice(before);
    if (!options_.Discovery) {
        // Turned off: the sensors announced before, in this run or an earlier one, go away.
        const DiscoveryDevice d = device();
        for (int slot = 1; slot <= kProbeSlots; ++slot)
            for (const DiscoveryMessage& m : ProbeDiscoveryRemoval(d, slot))
                client_->publishRetained(m.topic, m.payload);
    }
    publishState();
    updateDiscovery();
}

void PlantLink::readingStored(int slot) {
    if (slot < 1 || slot > kProbeSlots)
        return;
    const ProbeSnapshot snap = s_.readModel().probe(slot);
    noProbe_[size_t(slot)] = !snap.reading.HoldsProbe();
    if (!client_)
        return;
    if (!snap.reading.HoldsProbe()) {
        updateDiscovery();
        return;
    }
    PlantReading p;
    p.slot = slot;
    p.time = Clock::instance().now();
    p.label = snap.label;
    p.name = snap.name;
    p.kind = snap.kind;
    p.address = snap.address;
    p.serialNumber = snap.serialNumber;
    p.status = snap.reading.Status;
    p.value1 = snap.value1;
    p.value2 = snap.value2;
    p.battery = snap.battery;
    p.rssi = snap.rssi;
    client_->publishQueued(PlantQueue::Kind::Reading, topic::probe(prefix_, slot), ReadingPayload(p));
    updateDiscovery();
}

// The disk queue belongs to the client, so a change that comes while MQTT is off is not kept for a
// later start.
void PlantLink::alarmChanged(const AlarmChange& change) {
    if (client_)
        client_->publishQueued(PlantQueue::Kind::Alarm, topic::alarm(prefix_), AlarmPayload(change, s_.channel()));
}

void PlantLink::publishState() {
    if (!client_)
        return;
    const ModuleSnapshot module = s_.readModel().module();
    PlantModule m;
    m.detected = module.detected;
    m.rf = module.rf;
    m.type = module.type;
    m.version = module.version;
    m.label = module.label;
    m.channel = s_.channel();
    const QByteArray modulePayload = ModulePayload(m, PlantHostName());
    // Before the scan has found the module, the identity the broker keeps from the last run stays.
    if (modulePayload != sentModule_ && (m.detected || !sentModule_.isEmpty())) {
        client_->publishRetained(topic::module(prefix_), modulePayload);
        sentModule_ = modulePayload;
        // The device's model follows the module.
        updateDiscovery(true);
    }
    const LinkSnapshot link = s_.readModel().link();
    PlantLinkState l;
    l.scanning = link.scanning;
    l.open = link.open;
    l.failure = link.failure;
    l.text = link.text();
    const QByteArray linkPayload = LinkPayload(l);
    if (linkPayload != sentLink_) {
        client_->publishRetained(topic::link(prefix_), linkPayload);
        sentLink_ = linkPayload;
    }
}

void PlantLink::forgetDevice(const DiscoveryDevice& old) {
    // Every slot, whatever was announced: an empty payload for a topic that holds nothing is harmless.
    for (int slot = 1; slot <= kProbeSlots; ++slot)
        for (const DiscoveryMessage& m : ProbeDiscoveryRemoval(old, slot))
            client_->publishRetained(m.topic, m.payload);
}

DiscoveryDevice PlantLink::device() const {
    DiscoveryDevice d;
    d.discoveryPrefix = options_.DiscoveryPrefix;
    d.topicPrefix = prefix_;
    d.nodeId = nodeId_;
    d.deviceName = QStringLiteral("TEV %1 kanal %2").arg(PlantHostName()).arg(s_.channel());
    if (const ModuleSnapshot module = s_.readModel().module(); module.detected)
        d.model = module.type + QLatin1Char(' ') + module.version;
    d.swVersion = VersionString(QStringLiteral("FileVersion"));
    return d;
}

// Moves each slot between the three Announced states and sends only on a change, or for `again`.
// If slot 3 was announced and a reading finds no probe, its four sensors get empty payloads and
// the slot becomes Removed; further calls send nothing until a probe is held there again. A slot
// still at Nothing is left alone until the address list is read, since before that an empty slot
// cannot be told from an unread one.
void PlantLink::updateDiscovery(bool again) {
    if (!client_ || !options_.Discovery)
        return;
    std::array<bool, kProbeSlots + 1> held{};
    bool listRead = false;
    s_.sensors().withLock([&](const TFSensor& store) {
        listRead = store.AllAddressesRead();
        for (int slot = 1; slot <= kProbeSlots; ++slot)
            held[size_t(slot)] = store.ProbeDefined(slot) && store.Probes(slot).Kind != 0;
    });
    // Built when the first slot has something to send and then shared by the rest, so a call that
    // changes nothing does not build it.
    std::optional<DiscoveryDevice> d;
    static const QStringList names = ProbeSlotNames();
    for (int slot = 1; slot <= kProbeSlots; ++slot) {
        Announced& told = announced_[size_t(slot)];
        if (held[size_t(slot)] && !noProbe_[size_t(slot)]) {
            if (told == Announced::Sensors && !again)
                continue;
            if (!d)
                d = device();
            for (const DiscoveryMessage& m : ProbeDiscovery(*d, slot, names.value(slot - 1)))
                client_->publishRetained(m.topic, m.payload);
            told = Announced::Sensors;
        } else if (told == Announced::Sensors || (told == Announced::Nothing && listRead)) {
            // A probe gone from its slot, or a slot found empty once the module's list is read: an
            // earlier run may have left its sensors at the broker.
            if (!d)
                d = device();
            for (const DiscoveryMessage& m : ProbeDiscoveryRemoval(*d, slot))
                client_->publishRetained(m.topic, m.payload);
            told = Announced::Removed;
        }
    }
}

PlantLink* AttachPlantLink(Session& session) {
    auto* link = new PlantLink(session, &session);
    // Queued connections copy the change; whoever drives the engine, the link publishes it.
    qRegisterMetaType<AlarmChange>();
    QObject::connect(&session.alarms().engine(), &AlarmEngine::alarmChanged, link, &PlantLink::alarmChanged);
    // The link is the timer's context, so the reload is dropped if the link is destroyed before
    // the event loop gets to it.
    QTimer::singleShot(0, link, [link] { link->reload(); });
    return link;
}

} // namespace tev
