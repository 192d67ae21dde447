#pragma once

#include "web/web_source.h"

namespace tev {

class Session;

// The web's view of a running copy: reads the session's read model, tables, chart and log on the
// thread they live on (the user-interface thread) and says when they change.
class SessionWebSource : public WebSource {
    Q_OBJECT
public:
    explicit SessionWebSource(Session& session, QObject* parent = nullptr);

    int channel() const override;
    WebStatus status() const override;
    std::array<std::vector<WebPoint>, kWebSeries> chartFrom(const std::array<size_t, kWebSeries>& from) const override;
    QStringList logTail() const override;
    WebArchivePlace archive() const override;

private:
    Session& s_;
};

} // namespace tev
