#include "drying_estimates.h"

#include "base/clock.h"
#include "services/alarm_engine.h"
#include "session/alarm_hub.h"
#include "session/session.h"

namespace tev {

DryingEstimates::DryingEstimates(Session& session) : QObject(&session), s_(session) {
    connect(&s_, &Session::chartChanged, this, &DryingEstimates::Update);
    s_.setReportExtraLines([this] { return Lines(); });
}

const AlarmRules& DryingEstimates::rules() const { return s_.alarms().rules(); }

void DryingEstimates::Update() {
    const std::optional<double> target = rules().targetMoisture;
    const double now = double(Clock::instance().now().toSecsSinceEpoch());
    // The air's equilibrium moisture, where the air probes measure it: what the wood dries towards.
    std::optional<double> emc;
    double sum = 0;
    int count = 0;
    for (int a = 1; a <= kAirProbeSlots; ++a) {
        if (const std::optional<double> v = s_.readings()[size_t(a)].GoodValue(1)) {
            sum += *v;
            ++count;
        }
    }
    if (count > 0)
        emc = sum / count;
    for (int p = 1; p <= kWoodProbes; ++p) {
        DryingEstimate e;
        if (target) {
            std::vector<std::pair<double, double>> points;
            for (const ChartPoint& c : s_.chart().series(kAirProbeSlots * 2 + p - 1))
                points.emplace_back(c.x, c.y);
            e = EstimateTimeToTarget(points, *target, now, emc);
        }
        estimates_[size_t(p)] = e;
        const QString text = Text(p);
        s_.tables().measureModel().setEstimateText(
            kAirProbeSlots + p, text.isEmpty() ? QString() : QStringLiteral("Do cilja %1 %: %2").arg(QString::number(*target, 'f', 1), text));
    }
}

QString DryingEstimates::Text(int probe) const {
    const AlarmRules& r = rules();
    if (!r.targetMoisture || probe < 1 || probe > kWoodProbes)
        return {};
    if (!r.targetProbes.isEmpty() && !r.targetProbes.contains(probe))
        return {};
    // The reading itself may be there before a curve can be fitted through enough of them.
    const std::optional<double> v = s_.readings()[size_t(kAirProbeSlots + probe)].GoodValue(1);
    if (v && *v <= *r.targetMoisture)
        return QStringLiteral("dostignut");
    return estimates_[size_t(probe)].text();
}

QStringList DryingEstimates::Lines() const {
    const std::optional<double> target = rules().targetMoisture;
    if (!target)
        return {};
    QStringList lines;
    for (int p = 1; p <= kWoodProbes; ++p) {
        const QString text = Text(p);
        if (s_.readings()[size_t(kAirProbeSlots + p)].HoldsProbe() && !text.isEmpty())
            lines << QStringLiteral("%1: do cilja %2 % %3")
                         .arg(ProbeName(kAirProbeSlots + p), QString::number(*target, 'f', 1), text);
    }
    return lines;
}

} // namespace tev
