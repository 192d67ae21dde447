#include "drying_estimate.h"

#include <algorithm>
#include <optional>

namespace tev {

namespace {

constexpr double kSecondsPerHour = 3600.0;
// Candidate equilibria between 0 and just below the driest reading.
constexpr int kEquilibriumSteps = 240;
constexpr double kEquilibriumMargin = 0.2;
// A fit this much worse than the best still counts (F(1, n) at about 95 %, over n - 3 degrees).
constexpr double kFBound = 4.0;
// Slower than this (per hour, on the log scale) is no drying at all.
constexpr double kMinRate = 1e-6;
// The fitted curve must fall at least this much (%) over the points used.
constexpr double kMinDrop = 0.3;
// Rounding of the shown hours.
constexpr double kShownMinimumHours = 1.0;

struct Fit {
    bool ok = false;
    double a = 0, b = 0;  // ln(M - Me) = a + b t
    double sse = 0;
};

Fit fitFor(const std::vector<double>& t, const std::vector<double>& y, double me) {
    const size_t n = t.size();
    double st = 0, sz = 0, stt = 0, stz = 0;
    std::vector<double> z(n);
    for (size_t i = 0; i < n; ++i) {
        z[i] = std::log(y[i] - me);
        st += t[i];
        sz += z[i];
        stt += t[i] * t[i];
        stz += t[i] * z[i];
    }
    const double den = double(n) * stt - st * st;
    Fit f;
    if (den <= 0)
        return f;
    f.b = (double(n) * stz - st * sz) / den;
    f.a = (sz - f.b * st) / double(n);
    if (!(f.b < -kMinRate))
        return f;
    for (size_t i = 0; i < n; ++i) {
        const double e = y[i] - (me + std::exp(f.a + f.b * t[i]));
        f.sse += e * e;
    }
    f.ok = std::isfinite(f.sse);
    return f;
}

// Hours from now (t = 0) until the fit crosses `target`; infinity when it levels off above it.
double hoursTo(const Fit& f, double me, double target) {
    if (target <= me)
        return std::numeric_limits<double>::infinity();
    return std::max(0.0, (std::log(target - me) - f.a) / f.b);
}

QString hoursText(double h) { return QString::number(std::max(h, kShownMinimumHours), 'f', 0) + QStringLiteral(" h"); }

} // namespace

QString DryingEstimate::text() const {
    switch (state) {
    case State::NoData:
    case State::Never: return QString::fromUtf8("—");
    case State::Reached: return QStringLiteral("dostignut");
    case State::Estimated: break;
    }
    if (!std::isfinite(highHours))
        return hoursText(hours) + QStringLiteral(" (nesigurno)");
    const double spread = std::max(hours - lowHours, highHours - hours);
    return hoursText(hours) + QString::fromUtf8(" (±") + hoursText(spread) + QLatin1Char(')');
}

DryingEstimate EstimateTimeToTarget(const std::vector<std::pair<double, double>>& points, double target,
                                    double nowSeconds, std::optional<double> equilibriumHint, double windowHours) {
    DryingEstimate r;
    std::vector<double> t, y;
    const double from = nowSeconds - windowHours * kSecondsPerHour;
    for (const auto& [x, v] : points)
        if (x >= from && x <= nowSeconds && std::isfinite(v)) {
            t.push_back((x - nowSeconds) / kSecondsPerHour);
            y.push_back(v);
        }
    if (int(t.size()) < DryingFit::kMinPoints || t.back() - t.front() < DryingFit::kMinSpanHours)
        return r;
    const double driest = *std::min_element(y.begin(), y.end());
    const double top = driest - kEquilibriumMargin;
    if (top <= 0)
        return r;
    std::vector<std::pair<double, Fit>> fits;
    for (int i = 0; i <= kEquilibriumSteps; ++i) {
        const double me = top * i / kEquilibriumSteps;
        const Fit f = fitFor(t, y, me);
        if (f.ok)
            fits.emplace_back(me, f);
    }
    if (fits.empty())
        return r;
    const auto best = std::min_element(fits.begin(), fits.end(),
                                       [](const auto& l, const auto& rr) { return l.second.sse < rr.second.sse; });
    const double me = best->first;
    const Fit& f = best->second;
    r.equilibrium = me;
    r.tauHours = -1.0 / f.b;
    if (me + std::exp(f.a) <= target) {
        r.state = DryingEstimate::State::Reached;
        r.hours = r.lowHours = r.highHours = 0;
        return r;
    }
    if (std::exp(f.a + f.b * t.front()) - std::exp(f.a) < kMinDrop)
        return r;
    // Fits about as good as the best: their times are the range. Noise makes the best one wander
    // among them; the air's equilibrium moisture, when known, says which of them is the kiln's.
    const double bound = f.sse * (1.0 + kFBound / double(t.size() - 3));
    const std::pair<double, Fit>* chosen = &*best;
    r.lowHours = r.highHours = hoursTo(f, me, target);
    for (const auto& candidate : fits) {
        const auto& [m, g] = candidate;
        if (g.sse > bound)
            continue;
        const double h = hoursTo(g, m, target);
        r.lowHours = std::min(r.lowHours, h);
        r.highHours = std::max(r.highHours, h);
        if (equilibriumHint && std::abs(m - *equilibriumHint) < std::abs(chosen->first - *equilibriumHint))
            chosen = &candidate;
    }
    r.equilibrium = chosen->first;
    r.tauHours = -1.0 / chosen->second.b;
    r.hours = hoursTo(chosen->second, chosen->first, target);
    r.state = std::isfinite(r.hours) ? DryingEstimate::State::Estimated : DryingEstimate::State::Never;
    return r;
}

} // namespace tev
