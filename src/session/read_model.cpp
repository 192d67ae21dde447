#include "read_model.h"

#include "base/clock.h"
#include "model/table_layout.h"
#include "session/session.h"

namespace tev {

namespace {

struct ConditionWords {
    LinkCondition condition;
    const char* text;
};
// The status panel's words, written once: the model tells them, and reads the scan's reports by them.
constexpr ConditionWords kConditionWords[] = {
    {LinkCondition::Good, "..."},
    {LinkCondition::OpenFails, "comm busy !!!"},
    {LinkCondition::CloseFails, "please restart app !!!"},
    {LinkCondition::SetupFails, "retry connect !!!"},
};

// The scan reports the link's condition in the status panel's words.
LinkCondition ConditionOfWords(const QString& text) {
    for (const ConditionWords& w : kConditionWords)
        if (text == QLatin1String(w.text))
            return w.condition;
    return LinkCondition::NotTold;
}

// What the status panel shows until the scan has found a module.
const QString kModuleBeingFound = QStringLiteral("ID");

} // namespace

QString LinkConditionText(LinkCondition condition) {
    for (const ConditionWords& w : kConditionWords)
        if (w.condition == condition)
            return QLatin1String(w.text);
    return {};
}

ReadModel::ReadModel(Session& session) : QObject(&session), s_(session), label_(kModuleBeingFound) {
    ScanController& scan = s_.scan();
    connect(&scan, &ScanController::runningChanged, this, &ReadModel::stateChanged);
    connect(&scan, &ScanController::statusText, this, [this](const QString& text) {
        condition_ = ConditionOfWords(text);
        emit stateChanged();
    });
    connect(&scan, &ScanController::moduleLabel, this, [this](const QString& text) {
        label_ = text;
        emit stateChanged();
    });
    // The scan names the module it found, then says it found one: that name is the module's identity.
    connect(&scan, &ScanController::rfModuleDetected, this, [this] {
        identity_ = label_;
        emit stateChanged();
    });
    connect(&scan, &ScanController::readingStored, this, [this](int slot) {
        if (slot < 1 || slot > kProbeSlots)
            return;
        if (s_.readings()[size_t(slot)].Answered())
            lastHeard_[size_t(slot)] = Clock::instance().now();
        emit probeStored(slot);
    });
    // A refreshed grid row ends with a change of its limit mark alone (one cell); the limit's own
    // change marks all wood rows at once.
    connect(&s_.tables().measureModel(), &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& tl, const QModelIndex& br, const QList<int>& roles) {
                if (tl == br && tl.column() == 1 && roles.size() == 1 && roles.first() == LimitMarkRole &&
                    tl.row() >= 0 && tl.row() < kProbeSlots)
                    lastScan_ = Clock::instance().now();
            });
    // The lamps flicker with every frame: only the moment is kept.
    connect(&scan.lamps(), &Lamps::txChanged, this, [this](bool lit) {
        if (lit)
            lastTx_ = Clock::instance().now();
    });
    connect(&scan.lamps(), &Lamps::rxChanged, this, [this](bool lit) {
        if (lit)
            lastRx_ = Clock::instance().now();
    });
}

ProbeSnapshot ReadModel::snapshotOf(int slot, const TFSensor& store) const {
    static const QStringList labels = MeasureRowTitles(), names = ProbeSlotNames();
    ProbeSnapshot p;
    p.slot = slot;
    p.label = labels.value(slot - 1);
    p.name = names.value(slot - 1);
    const uint8_t kind = store.Probes(slot).Kind;
    p.kind = kind != 0 ? KindName(kind) : QString();
    p.address = store.ProbeText(slot);
    p.serialNumber = SerialNumberText(store.State(slot));
    p.reading = s_.readings()[size_t(slot)];
    p.value1 = p.reading.GoodValue(1);
    p.value2 = p.reading.GoodValue(2);
    // Only the RF module's probes report their battery and signal.
    if (p.reading.HoldsProbe() && s_.params().IsRFModule()) {
        p.battery = p.reading.Battery / 10.0;
        p.rssi = p.reading.Rssi;
    }
    p.lastHeard = lastHeard_[size_t(slot)];
    return p;
}

ProbeSnapshot ReadModel::probe(int slot) const {
    if (slot < 1 || slot > kProbeSlots)
        return {};
    return s_.sensors().withLock([&](const TFSensor& store) { return snapshotOf(slot, store); });
}

std::array<ProbeSnapshot, kProbeSlots + 1> ReadModel::probes() const {
    std::array<ProbeSnapshot, kProbeSlots + 1> all;
    s_.sensors().withLock([&](const TFSensor& store) {
        for (int slot = 1; slot <= kProbeSlots; ++slot)
            all[size_t(slot)] = snapshotOf(slot, store);
    });
    return all;
}

ModuleSnapshot ReadModel::module() const {
    ModuleSnapshot m;
    const ModuleParamStore& params = s_.params();
    m.detected = params.value(kParamRowVersion) != 0;
    m.rf = params.IsRFModule();
    if (m.detected) {
        m.type = params.DeviceTypeName();
        m.version = FormatParamValue(params.row(kParamRowVersion), params.value(kParamRowVersion));
    }
    m.identity = identity_;
    m.label = label_;
    return m;
}

LinkSnapshot ReadModel::link() const {
    LinkSnapshot l;
    const CommEngine& engine = s_.scan().engine();
    l.scanning = s_.scan().running();
    l.open = l.scanning && engine.PollState.load() > Connect;
    l.failure = engine.CommFailure.load();
    l.healthy = !l.failure && engine.ErrorCount.load() == 0;
    l.condition = condition_;
    l.lastTx = lastTx_;
    l.lastRx = lastRx_;
    l.lastScan = lastScan_;
    return l;
}

} // namespace tev
