#pragma once

#include "services/drying_estimate.h"
#include "services/alarm_rules.h"

#include <QObject>
#include <QStringList>

#include <array>

namespace tev {

class Session;

// The time to the drying target per wood probe (1..10), fitted on the chart's minute points
// whenever they grow; the grid's tooltips, the web page and the reports say it.
class DryingEstimates : public QObject {
    Q_OBJECT
public:
    // The target comes from the session's alarm rules.
    explicit DryingEstimates(Session& session);

    void Update();
    const std::array<DryingEstimate, kWoodProbes + 1>& estimates() const { return estimates_; }
    // What the grid, the web page and the report say about wood probe 1..10: empty when it is no
    // probe of the target (or no target is set), "dostignut" when its reading is at or below the
    // target already, "—" when the data does not allow an estimate, else the estimate.
    QString Text(int probe) const;
    // The report's lines about the estimates: "Drvo 3: do cilja 12.0 % 14 h (±3 h)".
    QStringList Lines() const;

private:
    const AlarmRules& rules() const;

    Session& s_;
    std::array<DryingEstimate, kWoodProbes + 1> estimates_{};
};

} // namespace tev
