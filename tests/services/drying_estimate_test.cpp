#include "services/drying_estimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace tev {
namespace {

constexpr double kHour = 3600.0;

// M(h) = me + a e^(-h/tau), one reading a minute from `fromH` to `toH`, rounded to the tenth the
// probes report, with optional noise.
std::vector<std::pair<double, double>> curve(double me, double a, double tau, double fromH, double toH,
                                             double noise = 0, unsigned seed = 1) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> n(0.0, noise > 0 ? noise : 1.0);
    std::vector<std::pair<double, double>> p;
    for (double h = fromH; h <= toH + 1e-9; h += 1.0 / 60) {
        double v = me + a * std::exp(-h / tau) + (noise > 0 ? n(gen) : 0.0);
        p.emplace_back(h * kHour, std::round(v * 10) / 10);
    }
    return p;
}

double trueHours(double me, double a, double tau, double target, double nowH) {
    return tau * std::log(a / (target - me)) - nowH;
}

// Known curves, twelve hours of readings each: the estimate within 10 % of the time left (the
// curvature twelve hours show of a 40-hour decay is what bounds it), and the range holds the truth.
TEST(DryingEstimate, SyntheticCurvesWithAKnownAnswer) {
    struct Case {
        double me, a, tau, target, nowH;
    } cases[] = {
        {8, 50, 40, 12, 32},
        {6, 30, 20, 10, 10},
        {10, 45, 60, 15, 40},
        {8, 56, 49, 30, 20},  // the simulator's Drvo 3 towards 30 %
    };
    for (const Case& c : cases) {
        const auto pts = curve(c.me, c.a, c.tau, c.nowH - 12, c.nowH);
        const DryingEstimate e = EstimateTimeToTarget(pts, c.target, c.nowH * kHour);
        const double truth = trueHours(c.me, c.a, c.tau, c.target, c.nowH);
        ASSERT_EQ(e.state, DryingEstimate::State::Estimated) << c.tau;
        EXPECT_NEAR(e.hours, truth, 0.1 * truth) << "tau " << c.tau << " truth " << truth;
        EXPECT_LE(e.lowHours, truth + 0.02 * truth);
        EXPECT_GE(e.highHours, truth - 0.02 * truth);
        EXPECT_NEAR(e.equilibrium, c.me, 3.0);
    }
}

TEST(DryingEstimate, WhatTheDataDoesNotAllowShowsADash) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> points;
        double target;
        DryingEstimate::State state;
    } cases[] = {
        {"nothing", {}, 12, DryingEstimate::State::NoData},
        {"half an hour", curve(8, 50, 40, 10, 10.5), 12, DryingEstimate::State::NoData},
        {"wetting, not drying", curve(40, -20, 10, 0, 8), 12, DryingEstimate::State::NoData},
        {"flat", curve(25, 0, 10, 0, 8), 12, DryingEstimate::State::NoData},
        {"levels off above the target", curve(20, 30, 5, 0, 8), 12, DryingEstimate::State::Never},
        {"already there", curve(8, 50, 10, 30, 42), 12, DryingEstimate::State::Reached},
    };
    for (const Case& c : cases) {
        const double now = c.points.empty() ? 0 : c.points.back().first;
        const DryingEstimate e = EstimateTimeToTarget(c.points, c.target, now);
        EXPECT_EQ(e.state, c.state) << c.name;
        // The dash stands for "no estimate", and only for that.
        if (c.state == DryingEstimate::State::NoData || c.state == DryingEstimate::State::Never) {
            EXPECT_EQ(e.text(), "—") << c.name;
        } else {
            EXPECT_NE(e.text(), "—") << c.name;
        }
    }
    EXPECT_EQ(EstimateTimeToTarget(curve(8, 50, 10, 30, 42), 12, 42 * kHour).text(), "dostignut");
}

// Noisy readings (0.3 % spread), estimated every ten minutes over six hours with the air's EMC
// known to about a percent: every estimate of the moment the target is reached stays within 20 %
// of the truth, and from one estimate to the next that moment moves by no more than an eighth of
// the time left. The range says how unsure twelve noisy hours leave it.
TEST(DryingEstimate, NoisyDataGivesNoWildJumps) {
    const double me = 8, a = 50, tau = 40, target = 12;
    const auto pts = curve(me, a, tau, 10, 36, 0.3, 7);
    double lastEnd = std::nan("");
    int estimates = 0;
    for (double nowH = 30; nowH <= 36; nowH += 1.0 / 6) {
        std::vector<std::pair<double, double>> upTo;
        for (const auto& p : pts)
            if (p.first <= nowH * kHour)
                upTo.push_back(p);
        const DryingEstimate e = EstimateTimeToTarget(upTo, target, nowH * kHour, me + 1.0);
        ASSERT_EQ(e.state, DryingEstimate::State::Estimated) << nowH;
        EXPECT_LE(e.lowHours, e.hours);
        EXPECT_GE(e.highHours, e.hours);
        const double truth = trueHours(me, a, tau, target, nowH);
        EXPECT_NEAR(e.hours, truth, 0.2 * truth) << nowH;
        const double end = nowH + e.hours;
        if (std::isfinite(lastEnd)) {
            EXPECT_LT(std::abs(end - lastEnd), truth / 8) << nowH;
        }
        lastEnd = end;
        ++estimates;
    }
    EXPECT_EQ(estimates, 37);
}

} // namespace
} // namespace tev
