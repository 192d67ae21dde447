#include "web_state.h"

#include "model/chart_data.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tev {

QString IsoText(const QDateTime& t) {
    if (!t.isValid())
        return QString();
    // Always "+hh:mm" (also "+00:00", never "Z"), so every time reads the same way.
    const int offset = t.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return t.toOffsetFromUtc(offset).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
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
