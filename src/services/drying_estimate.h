#pragma once

#include <QString>

#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace tev {

// When a wood probe reaches the target moisture, from its last hours of readings: the drying
// curve M(t) = Me + A e^(-t/tau), exponential decay towards the equilibrium moisture Me, fitted
// with Me, A and tau all free. How sure it is comes from the fit itself: every Me whose fit is
// not clearly worse than the best (an F-test bound on the squared error) gives its own time, and
// the spread of those times is the range. A few hours of a slow decay hardly show its end, so on
// noisy readings that range is wide and the air's EMC picks the equilibrium within it.
struct DryingEstimate {
    enum class State {
        NoData,    // too few points, too short a span, or no drying to be seen: "—"
        Reached,   // the fitted curve is at or below the target now
        Never,     // the best fit levels off above the target: "—"
        Estimated,
    };
    State state = State::NoData;
    double hours = std::numeric_limits<double>::quiet_NaN();  // from now to the target
    double lowHours = hours;
    double highHours = hours;   // infinity when the range has no upper end
    double equilibrium = hours; // Me of the best fit
    double tauHours = hours;

    // "14 h (±3 h)", "14 h (nesigurno)" when the range has no upper end, "dostignut", or "—".
    QString text() const;
};

struct DryingFit {
    // Points older than this before `now` are not used.
    static constexpr double kWindowHours = 12.0;
    static constexpr int kMinPoints = 20;
    static constexpr double kMinSpanHours = 2.0;
};

// `points`: (seconds since the epoch, moisture %) in time order; NaN values are skipped.
// `equilibriumHint`: the air's equilibrium moisture (EMC) when the air probes measure it; among
// the fits about as good as the best, the one nearest to it is taken.
DryingEstimate EstimateTimeToTarget(const std::vector<std::pair<double, double>>& points, double target,
                                    double nowSeconds, std::optional<double> equilibriumHint = std::nullopt,
                                    double windowHours = DryingFit::kWindowHours);

} // namespace tev
