/*
 * Merges each update into the state kept for the page: status and archive are replaced, chart
 * points and log lines are appended and the oldest dropped, and added_ holds what the last update
 * added to each line.
 */
#include "web_state.h"

#include "base/iso_time.h"
#include "model/chart_data.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tev {

QString IsoText(const QDateTime& t) {
    return IsoTimeText(t);
}

QString IsoText(double secondsSinceEpoch) {
    return IsoText(QDateTime::fromMSecsSinceEpoch(qint64(secondsSinceEpoch * 1000.0)));
}

void WebState::apply(const WebUpdate& u) {
    status_ = u.status;
    archive_ = u.archive;
    double newest = 0;
    for (int i = 0; i < kWebSeries; ++i) {
        auto& s = series_[size_t(i)];
        auto& added = added_[size_t(i)];
        added.clear();
        for (const WebPoint& p : u.newPoints[size_t(i)]) {
            // Two real values too far apart get a NaN point between them, in the kept line and in
            // added_ alike; s.back() may come from an earlier update.
            if (!s.empty() && !std::isnan(s.back().v) && !std::isnan(p.v) && p.t - s.back().t > kChartBreakSeconds) {
                const WebPoint gap{s.back().t + kChartStepSeconds, std::nan("")};
                s.push_back(gap);
                added.push_back(gap);
            }
            s.push_back(p);
            added.push_back(p);
        }
        if (!s.empty())
            newest = std::max(newest, s.back().t);
    }
    // Age counts from the newest point of all lines, so a line that stopped growing empties too.
    for (auto& s : series_)
        while (!s.empty() && s.front().t < newest - kKeepSeconds)
            s.pop_front();
    for (const QString& line : u.newLogLines)
        log_.push_back(line);
    while (log_.size() > size_t(kLogLines))
        log_.pop_front();
    ready_ = true;
}

} // namespace tev
