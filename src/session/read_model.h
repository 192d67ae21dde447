#pragma once

#include "protocol/sensor_store.h"
#include "protocol/slot_reading.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <array>
#include <optional>

namespace tev {

class Session;

// What the status panel says of the link, as a state: nothing yet in this run, all well, or the
// trouble a long run of failures ended in (the link cannot be opened, cannot be closed to be
// opened again, or its line settings cannot be applied).
enum class LinkCondition { NotTold, Good, OpenFails, CloseFails, SetupFails };
// The status panel's words for it: "", "...", "comm busy !!!", "please restart app !!!",
// "retry connect !!!".
QString LinkConditionText(LinkCondition condition);

// One probe slot as a reader outside the windows sees it: the slot, the probe the module gives
// it and its last stored reading.
struct ProbeSnapshot {
    int slot = 0;          // 1..14
    QString label;         // "A 1" .. "D 10", the grid's row title
    QString name;          // "T/EMC 1" .. "Drvo 10"
    QString kind;          // the probe's kind name, empty when none
    QString address;       // the probe address the slot is given, as the probe list shows it; empty when none
    QString serialNumber;  // the serial number the sensor reported, as the sensor table shows it; empty when none
    TSlotReading reading;
    std::optional<double> value1;   // EMC or wood moisture, %, of a good reading only
    std::optional<double> value2;   // °C, of a good reading only
    std::optional<double> battery;  // V (the RF module's probes)
    std::optional<int> rssi;
    QDateTime lastHeard;   // the last reading with an answer of the probe; invalid when never
};

// The module behind the link.
struct ModuleSnapshot {
    bool detected = false;  // it told its version in this run
    bool rf = true;         // the RF module (else the 08 module)
    QString type;           // "TEV-RF", empty until detected
    QString version;        // "6.01", empty until detected
    // The module as the scan found it last ("TEV-RF: 6.01"), kept while the next scan looks for it.
    std::optional<QString> identity;
    QString label;          // as the status panel shows it: "ID" while the scan looks for the module
};

// The link and the scan over it.
struct LinkSnapshot {
    bool scanning = false;  // the Start/Stop button reads "Stop"
    bool open = false;      // the scan holds the link
    bool failure = false;   // since the scan's start or a long run of link failures, no exchange went through
    bool healthy = false;   // no failure, and no link failure counted since the last good exchange
    LinkCondition condition = LinkCondition::NotTold;
    QDateTime lastTx;       // the last frame sent (the TX lamp) and received (the RX lamp)
    QDateTime lastRx;
    QDateTime lastScan;     // the last grid row the scan refreshed
    QString text() const { return LinkConditionText(condition); }
};

// The one read model of a running copy: the probes, the module and the link as the web, the plant
// link and the alarms read them, kept from what the scan reports. Lives on the user-interface
// thread, where the scan's reports arrive.
class ReadModel : public QObject {
    Q_OBJECT
public:
    explicit ReadModel(Session& session);

    ProbeSnapshot probe(int slot) const;
    std::array<ProbeSnapshot, kProbeSlots + 1> probes() const;  // [1..14]
    ModuleSnapshot module() const;
    LinkSnapshot link() const;

signals:
    // Slot n's reading was just stored (n in 1..14).
    void probeStored(int slot);
    // The module or the link changed: the scan started or stopped, found the module, or the link's
    // condition changed.
    void stateChanged();

private:
    ProbeSnapshot snapshotOf(int slot, const TFSensor& store) const;

    Session& s_;
    LinkCondition condition_ = LinkCondition::NotTold;
    QString label_;
    std::optional<QString> identity_;
    QDateTime lastTx_, lastRx_, lastScan_;
    std::array<QDateTime, kProbeSlots + 1> lastHeard_{};
};

} // namespace tev
