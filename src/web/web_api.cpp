#include "web_api.h"

#include "base/clock.h"
#include "web/web_json.h"
#include "web/web_peers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include "base/posix_io.h"

#include <cmath>

namespace tev {

namespace {

constexpr int kPassedCacheSize = 16;

const QByteArray kJson = QByteArrayLiteral("application/json; charset=utf-8");
const QByteArray kText = QByteArrayLiteral("text/plain; charset=utf-8");

WebReply JsonReply(const QJsonObject& o) {
    WebReply r;
    r.contentType = kJson;
    r.body = QJsonDocument(o).toJson(QJsonDocument::Compact);
    return r;
}

WebReply JsonError(int status, const QString& message) {
    WebReply r = JsonReply({{QStringLiteral("error"), message}});
    r.status = status;
    return r;
}

// The first match wins, in any letter case. A missing header and an empty one look the same to the
// caller.
QByteArray HeaderValue(const WebHeaders& headers, const QByteArray& name) {
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

// route() compares the whole request path with `path` and opens `file`, so the client's text does
// not become part of a resource name.
struct Asset {
    const char* path;
    const char* file;
    const char* type;
};
constexpr Asset kAssets[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/index.html", "index.html", "text/html; charset=utf-8"},
    {"/app.js", "app.js", "text/javascript; charset=utf-8"},
    {"/style.css", "style.css", "text/css; charset=utf-8"},
};

const QByteArray kFaviconPath = QByteArrayLiteral("/favicon.ico");

// Whether an Accept-Encoding value takes gzip ("gzip", "gzip;q=0.5"; not "gzip;q=0").
bool TakesGzip(const QByteArray& acceptEncoding) {
    for (const QByteArray& item : acceptEncoding.split(',')) {
        const QList<QByteArray> parts = item.split(';');
        if (parts[0].trimmed().toLower() != "gzip")
            continue;
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QByteArray p = parts[i].trimmed().toLower();
            if (p.startsWith("q=")) {
                bool ok = false;
                const double q = p.mid(2).toDouble(&ok);
                return ok && q > 0;
            }
        }
        return true;
    }
    return false;
}

} // namespace

// Clients go by the number; a status not listed still gets a well-formed status line.
QByteArray ReasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

WebReply ErrorReply(int status, const QByteArray& text) {
    WebReply r;
    r.status = status;
    r.contentType = kText;
    r.body = text + '\n';
    return r;
}

WebApi::WebApi(const WebState& state, Config config) : state_(state), config_(std::move(config)) {}

// Gives nothing when the resource can't be opened, which route() answers with 500.
QByteArray WebApi::asset(const QString& name) {
    QFile f(QStringLiteral(":/web/") + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

WebApi::Login WebApi::login(const WebRequest& request, std::optional<bool> checked, qint64* waitMs) {
    if (config_.passwordVerifier.isEmpty())
        return Login::Passed;
    const QByteArray auth = HeaderValue(request.headers, "authorization");
    // A browser's first request comes without a password: no failed login.
    if (auth.isEmpty())
        return Login::Refused;
    const QByteArray digest = QCryptographicHash::hash(auth, QCryptographicHash::Sha256);
    const qint64 now = Clock::instance().now().toMSecsSinceEpoch();
    if (checked) {
        if (!*checked) {
            throttle_.missed(request.peer, now);
            failures_.add(request.peer, true);
            return Login::Refused;
        }
        throttle_.passed(request.peer);
        passed_.prepend(digest);
        while (passed_.size() > kPassedCacheSize)
            passed_.removeLast();
        return Login::Passed;
    }
    // A value that passed before is no guess: served also while its address waits.
    for (const QByteArray& p : passed_)
        if (ConstantTimeEqual(p, digest))
            return Login::Passed;
    *waitMs = throttle_.waitMs(request.peer, now);
    if (*waitMs > 0) {
        failures_.add(request.peer, false);
        return Login::Wait;
    }
    if (!BasicPassword(auth)) {
        throttle_.missed(request.peer, now);
        failures_.add(request.peer, true);
        return Login::Refused;
    }
    if (!budget_.take(now)) {
        failures_.add(request.peer, false);
        return Login::Busy;
    }
    return Login::Check;
}

WebReply WebApi::handle(const WebRequest& request) { return answer(request, std::nullopt); }

WebReply WebApi::checked(const WebRequest& request, bool passed) { return answer(request, passed); }

WebReply WebApi::answer(const WebRequest& request, std::optional<bool> checked) {
    const bool head = request.method == "HEAD";
    if (request.method != "GET" && !head) {
        WebReply r = ErrorReply(405, "Method Not Allowed");
        r.headers.append(qMakePair(QByteArray("Allow"), QByteArray("GET, HEAD")));
        return r;
    }
    if (request.bodySize > 0)
        return ErrorReply(413, "Payload Too Large");
    if (config_.loopbackHostsOnly && !LoopbackHostHeader(HeaderValue(request.headers, "host")))
        return ErrorReply(403, "Forbidden: this server answers only to localhost");
    qint64 waitMs = 0;
    switch (login(request, checked, &waitMs)) {
    case Login::Passed: break;
    case Login::Refused: {
        WebReply r = ErrorReply(401, "Unauthorized");
        r.headers.append(qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Basic realm=\"TEV-RF\", charset=\"UTF-8\"")));
        return r;
    }
    case Login::Wait: {
        WebReply r = ErrorReply(429, "Too Many Requests: too many wrong passwords, try again later");
        r.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray::number((waitMs + 999) / 1000)));
        return r;
    }
    case Login::Busy: {
        WebReply r = ErrorReply(429, "Too Many Requests: too many logins at once, try again shortly");
        r.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("1")));
        return r;
    }
    case Login::Check: {
        WebReply r;
        r.passwordToCheck = BasicPassword(HeaderValue(request.headers, "authorization"));
        return r;
    }
    }
    const QByteArray& target = request.target;
    if (!target.startsWith('/'))
        return ErrorReply(400, "Bad Request");
    const qsizetype q = target.indexOf('?');
    const QByteArray path = q < 0 ? target : target.left(q);
    const QByteArray query = q < 0 ? QByteArray() : target.mid(q + 1);
    WebReply r = route(path, query, HeaderValue(request.headers, "host"));
    r.head = head;
    r.gzip = r.stream && TakesGzip(HeaderValue(request.headers, "accept-encoding"));
    r.authenticated = true;
    return r;
}

WebReply WebApi::route(const QByteArray& path, const QByteArray& query, const QByteArray& host) {
    for (const Asset& a : kAssets) {
        if (path == a.path) {
            WebReply r;
            r.contentType = a.type;
            r.body = asset(QLatin1String(a.file));
            return r.body.isEmpty() ? ErrorReply(500, "Internal Server Error") : r;
        }
    }
    if (path == kFaviconPath) {
        // The page names no icon; a browser asks for this one anyway.
        WebReply r;
        r.status = 204;
        return r;
    }
    const QUrlQuery params(QString::fromUtf8(query));
    if (path == "/api/v1/status") {
        if (!state_.ready())
            return JsonError(503, QStringLiteral("not ready"));
        return JsonReply(StatusJson(state_.status()));
    }
    if (path == "/api/v1/readings") {
        double since = 0;
        const QString text = params.queryItemValue(QStringLiteral("since"), QUrl::FullyDecoded);
        if (text.isEmpty()) {
            since = double(state_.status().time.toSecsSinceEpoch()) - kDefaultSinceSeconds;
        } else {
            const QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
            if (!t.isValid())
                return JsonError(400, QStringLiteral("since: expected an ISO 8601 time"));
            since = double(t.toMSecsSinceEpoch()) / 1000.0;
        }
        return JsonReply(ReadingsJson(state_, since));
    }
    if (path == "/api/v1/log") {
        int lines = kDefaultLogLines;
        if (params.hasQueryItem(QStringLiteral("lines"))) {
            bool ok = false;
            lines = params.queryItemValue(QStringLiteral("lines")).toInt(&ok);
            if (!ok || lines < 0 || lines > kMaxLogLines)
                return JsonError(400, QStringLiteral("lines: expected a number from 0 to %1").arg(kMaxLogLines));
        }
        return JsonReply(LogJson(state_, lines));
    }
    if (path == "/api/v1/alarms") {
        if (!state_.ready())
            return JsonError(503, QStringLiteral("not ready"));
        const WebStatus st = state_.status();
        return JsonReply({{QStringLiteral("channel"), st.channel}, {QStringLiteral("alarms"), AlarmsJson(st)}});
    }
    if (path == "/api/v1/peers") {
        return JsonReply({{QStringLiteral("channel"), state_.status().channel},
                          {QStringLiteral("peers"), config_.peers ? PeersReachableFrom(config_.peers(), host) : QJsonArray()}});
    }
    if (path == "/api/v1/archive")
        return archiveYears();
    static const QByteArray kArchivePrefix = QByteArrayLiteral("/api/v1/archive/");
    if (path.startsWith(kArchivePrefix))
        return archive(path.mid(kArchivePrefix.size()));
    if (path == "/api/v1/events") {
        WebReply r;
        r.stream = true;
        r.changesOnly = params.queryItemValue(QStringLiteral("changes")) == QLatin1String("1");
        r.contentType = QByteArrayLiteral("text/event-stream; charset=utf-8");
        return r;
    }
    return ErrorReply(404, "Not Found");
}

// Without a folder, or a place for the year in the name, the answer is an empty list and not an
// error.
WebReply WebApi::archiveYears() {
    const WebArchivePlace& a = state_.archive();
    QJsonArray years;
    if (!a.dir.isEmpty() && a.namePattern.contains(QLatin1String("%1"))) {
        const qsizetype mark = a.namePattern.indexOf(QLatin1String("%1"));
        // The fixed parts are escaped so that a dot means a dot. For "a-%1.txt" the mark is at 2
        // and the rest starts at 4, so "a-2023.txt" matches and "a-2023xtxt" does not.
        const QRegularExpression re(QLatin1Char('^') + QRegularExpression::escape(a.namePattern.left(mark)) +
                                    QStringLiteral("([0-9]{4})") + QRegularExpression::escape(a.namePattern.mid(mark + 2)) +
                                    QLatin1Char('$'));
        QList<int> found;
        for (const QString& name : QDir(a.dir).entryList(QDir::Files, QDir::Name)) {
            const auto m = re.match(name);
            // Only the years that archive() serves (not a link out of the folder, say).
            if (m.hasMatch() && ReadFileInside(a.dir, name, kMaxArchiveBytes, nullptr) == ArchiveRead::Ok)
                found << m.captured(1).toInt();
        }
        std::sort(found.begin(), found.end());
        for (int y : found)
            years.append(y);
    }
    return JsonReply({{QStringLiteral("years"), years}});
}

WebReply WebApi::archive(const QByteArray& year) {
    static const QRegularExpression kYear(QStringLiteral("^[0-9]{4}$"));
    // The year goes into a file name and into a response header, so it is checked before either is
    // built.
    if (!kYear.match(QString::fromLatin1(year)).hasMatch())
        return ErrorReply(404, "Not Found");
    const WebArchivePlace& a = state_.archive();
    if (a.dir.isEmpty())
        return ErrorReply(404, "Not Found");
    QByteArray content;
    switch (ReadFileInside(a.dir, a.namePattern.arg(QString::fromLatin1(year)), kMaxArchiveBytes, &content)) {
    case ArchiveRead::Ok: break;
    case ArchiveRead::Missing: return ErrorReply(404, "Not Found");
    case ArchiveRead::Outside: return ErrorReply(403, "Forbidden");
    case ArchiveRead::TooLarge: return ErrorReply(413, "Payload Too Large");
    }
    WebReply r;
    r.contentType = QByteArrayLiteral("text/csv; charset=utf-8");
    r.body = ArchiveToCsv(content, a.delimiter);
    r.headers.append(qMakePair(QByteArray("Content-Disposition"), "attachment; filename=\"archive-" + year + ".csv\""));
    return r;
}

// Reads a file only if it really lies under `dir`, links resolved. With a null `out` it tells
// whether the file could be read without reading it, which the list of years uses.
ArchiveRead ReadFileInside(const QString& dir, const QString& name, qint64 maxBytes, QByteArray* out) {
    // Resolved first, so the folder may itself be reached through a link; the result is empty when
    // it doesn't exist.
    const QString root = QFileInfo(dir).canonicalFilePath();
    if (root.isEmpty() || name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QChar(0)))
        return ArchiveRead::Missing;
    const QFileInfo info(root + QLatin1Char('/') + name);
    if (!info.exists())
        return ArchiveRead::Missing;
    const QString real = info.canonicalFilePath();
    // The slash matters: without it "/data/arch2/x" would pass for a file in "/data/arch". A name
    // of ".." holds no slash but resolves to the parent and ends here.
    if (real.isEmpty() || !real.startsWith(root + QLatin1Char('/')))
        return ArchiveRead::Outside;
    // The resolved name, opened without following a link that may have been put there since.
    const int fd = ::open(QFile::encodeName(real).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return ArchiveRead::Outside;
    struct stat st {};
    // Asked of the open descriptor and not of the name, so the answer is about the very file that
    // is read below. O_NONBLOCK lets a named pipe open without waiting for a writer, and it is
    // turned away here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ArchiveRead::Outside;
    }
    if (st.st_size > maxBytes) {
        ::close(fd);
        return ArchiveRead::TooLarge;
    }
    if (!out) {
        ::close(fd);
        return ArchiveRead::Ok;
    }
    QFile f;
    // Once open() succeeds, `f` owns the descriptor and closes it when it goes out of scope; after
    // a failure it must be closed by hand.
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return ArchiveRead::Missing;
    }
    *out = f.read(maxBytes + 1);
    // One byte more than allowed was asked for, so a file that grew after fstat() still shows.
    // `out` then holds the oversized text, so callers must go by the result.
    return out->size() > maxBytes ? ArchiveRead::TooLarge : ArchiveRead::Ok;
}

QByteArray ArchiveToCsv(const QByteArray& content, QChar delimiter) {
    const char d = char(delimiter.toLatin1());
    QByteArray csv;
    // An eighth on top leaves room for quotes and line ends; a longer result just grows.
    csv.reserve(content.size() + content.size() / 8);
    for (QByteArray line : content.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty())
            continue;
        QList<QByteArray> fields = line.split(d);
        // Every field is followed by the separator; a blank separator also pads.
        QList<QByteArray> kept;
        for (const QByteArray& f : fields) {
            const QByteArray t = f.trimmed();
            // With a blank separator "1  2 " splits into "1", "", "2" and "", and only 1 and 2 are
            // kept. An empty field can't be told from padding here.
            if (d == ' ' && t.isEmpty())
                continue;
            kept << t;
        }
        // Drops just the one empty field behind the closing separator: "1;2;" gives "1,2", while
        // "1;;" keeps its empty second field and gives "1,".
        if (d != ' ' && !kept.isEmpty() && kept.last().isEmpty())
            kept.removeLast();
        QByteArray out;
        for (qsizetype i = 0; i < kept.size(); ++i) {
            if (i > 0)
                out += ',';
            const QByteArray& f = kept[i];
            // A field a"b is written as "a""b". "\n" needs no test, as the lines were split at it.
            if (f.contains(',') || f.contains('"') || f.contains('\r'))
                out += '"' + QByteArray(f).replace("\"", "\"\"") + '"';
            else
                out += f;
        }
        csv += out + "\r\n";
    }
    return csv;
}

} // namespace tev
