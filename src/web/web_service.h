#pragma once

#include "web/session_web_source.h"
#include "web/web_server.h"
#include "web/web_settings.h"

#include <QObject>
#include <QTimer>

#include <optional>

namespace tev {

class Session;
class WebSource;

// The web server of a running copy: started from the options (or the command line's --web),
// fed with what the copy shows, and listed for the other copies next to the channel locks.
class WebService : public QObject {
    Q_OBJECT
public:
    // The longest a change waits before it goes to the server, so a burst becomes one update.
    static constexpr int kCoalesceMs = 100;
    // How often what the server has to say is taken into the log.
    static constexpr int kNoticePollMs = 1000;

    // `commandLine` overrides the options' address and port and turns the server on.
    WebService(WebSource& source, Session* session, std::optional<WebEndpoint> commandLine, QObject* parent = nullptr);
    ~WebService() override;

    // Reads the options again and starts, restarts or stops the server accordingly.
    void reload();
    // Starts with these options (tests and the benchmark give them directly).
    bool startWith(const TWebOptions& options, QString* error = nullptr);
    void stop();

    WebServer& server() { return server_; }
    // "http://127.0.0.1:8081/" while running, else empty.
    QString url() const;
    // Where the peer files are (the channel locks' folder), empty when none.
    void setLockDir(const QString& dir) { lockDir_ = dir; }

private:
    void schedulePublish();
    void publish(bool full);

    WebSource& source_;
    Session* session_;
    std::optional<WebEndpoint> commandLine_;
    WebServer server_;
    QString lockDir_;
    QHostAddress address_;
    TWebOptions startedWith_;
    int channel_ = 0;
    QTimer publishTimer_;
    QTimer noticeTimer_;
    std::array<size_t, kWebSeries> sent_{};
    QStringList pendingLog_;
};

// Gives the session a web service (a child of it), started once the event loop runs. `args` are
// the program's arguments (for --web). Logs what it does in the session's log.
WebService* AttachWebService(Session& session, const QStringList& args);

} // namespace tev
