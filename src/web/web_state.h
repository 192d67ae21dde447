#pragma once

#include "web/web_types.h"

#include <deque>

namespace tev {

// The server's own copy of what the page shows, fed by the updates the program hands over. Lives
// on the server's thread; the program's objects are never read from there.
class WebState {
public:
    // Chart points older than this (behind the newest) are dropped.
    static constexpr double kKeepSeconds = 7 * 24 * 3600.0;
    static constexpr int kLogLines = 500;

    // Where the update's points of a series come more than the chart's step after the one before,
    // a gap point goes between them: a time without points is a break, not a line across it.
    void apply(const WebUpdate& u);

    const WebStatus& status() const { return status_; }
    const WebArchivePlace& archive() const { return archive_; }
    const std::deque<WebPoint>& series(int i) const { return series_[size_t(i)]; }
    // The points the last apply() added, with its gaps.
    const std::array<std::vector<WebPoint>, kWebSeries>& added() const { return added_; }
    const std::deque<QString>& log() const { return log_; }
    bool ready() const { return ready_; }

private:
    WebStatus status_;
    WebArchivePlace archive_;
    std::array<std::deque<WebPoint>, kWebSeries> series_;
    std::array<std::vector<WebPoint>, kWebSeries> added_;
    std::deque<QString> log_;
    bool ready_ = false;
};

} // namespace tev
