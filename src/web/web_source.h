#pragma once

#include "web/web_types.h"

#include <QObject>

namespace tev {

// What a running copy shows on the web, read on the thread the copy's state lives on. Read-only:
// nothing here reaches the module.
class WebSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual int channel() const = 0;
    virtual WebStatus status() const = 0;
    // Points of each of the 19 chart lines from index `from[i]` on (the lines only grow).
    virtual std::array<std::vector<WebPoint>, kWebSeries> chartFrom(const std::array<size_t, kWebSeries>& from) const = 0;
    virtual QStringList logTail() const = 0;
    virtual WebArchivePlace archive() const = 0;

signals:
    // Something the page shows changed (a reading, the link, a chart point).
    void changed();
    void logLine(const QString& line);
};

} // namespace tev
