#pragma once

#include "web/web_auth.h"
#include "web/web_state.h"

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QPair>

#include <functional>

namespace tev {

using WebHeaders = QList<QPair<QByteArray, QByteArray>>;

// A request as the server read it.
struct WebRequest {
    QByteArray method;
    QByteArray target;  // path and query as sent
    WebHeaders headers;
    qint64 bodySize = 0;
    QHostAddress peer;  // the client's address
};

struct WebReply {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    WebHeaders headers;
    bool stream = false;  // an event stream: the connection stays open for the events that follow
    bool changesOnly = false;  // the stream's status events after the first are only what changed
    bool gzip = false;         // the stream is sent compressed (the client takes gzip)
    bool head = false;    // HEAD: the headers of the answer without its body
    bool authenticated = false;  // the request passed the login (and the host check)
    // Not an answer yet: this password is to be checked (away from the server's thread), and the
    // request then finished with checked().
    std::optional<QByteArray> passwordToCheck;
};

// The answer to every request, from the server's copy of the state. Touches no socket: the server
// writes what it returns. Everything read from the request is outside input.
class WebApi {
public:
    struct Config {
        // When set, every request needs this password (HTTP basic authentication).
        QByteArray passwordVerifier;
        // The other running copies, for the page's tabs.
        std::function<QJsonArray()> peers;
        // Only requests to this machine by a loopback name are answered (the server listens on
        // loopback without a password: a page elsewhere must not read it by rebinding a name).
        bool loopbackHostsOnly = false;
    };

    WebApi(const WebState& state, Config config);

    WebReply handle(const WebRequest& request);
    // The answer to a request whose password was checked as handle() asked.
    WebReply checked(const WebRequest& request, bool passed);
    const QByteArray& passwordVerifier() const { return config_.passwordVerifier; }
    // The failed logins since the last call, as one log line; nothing when there were none.
    std::optional<QString> takeLoginSummary() { return failures_.takeSummary(); }

    // The page's files, served by the program itself.
    static QByteArray asset(const QString& name);
    static constexpr qint64 kMaxArchiveBytes = 32 * 1024 * 1024;
    static constexpr int kMaxLogLines = WebState::kLogLines;
    static constexpr int kDefaultLogLines = 50;
    static constexpr double kDefaultSinceSeconds = 24 * 3600.0;

private:
    enum class Login { Passed, Refused, Wait, Busy, Check };
    // `checked`: the result of the check handle() asked for.
    WebReply answer(const WebRequest& request, std::optional<bool> checked);
    Login login(const WebRequest& request, std::optional<bool> checked, qint64* waitMs);
    // `host`: the Host header, the name by which the client reached this server.
    WebReply route(const QByteArray& path, const QByteArray& query, const QByteArray& host);
    WebReply archive(const QByteArray& year);
    WebReply archiveYears();

    const WebState& state_;
    Config config_;
    // Digests of Authorization values that passed, so the slow hash runs once per client.
    QList<QByteArray> passed_;
    LoginThrottle throttle_;
    CheckBudget budget_;
    LoginFailures failures_;
};

// Plain text error answer.
WebReply ErrorReply(int status, const QByteArray& text);
QByteArray ReasonPhrase(int status);

enum class ArchiveRead { Ok, Missing, Outside, TooLarge };
// Reads `name` from `dir` only when the file, with every link resolved, is a plain file inside
// `dir` (also resolved), opened without following a link. `out` null: only whether it would be read.
ArchiveRead ReadFileInside(const QString& dir, const QString& name, qint64 maxBytes, QByteArray* out);
// A delimited archive file as CSV: comma separated, quoted where needed, CR LF line ends.
QByteArray ArchiveToCsv(const QByteArray& content, QChar delimiter);

} // namespace tev
