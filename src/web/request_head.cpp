/*
 * Judges the raw bytes of a request head before the HTTP parser acts on them. The caller passes
 * the whole text gathered so far each time more arrives, since no state is kept between calls;
 * until the empty line is there the answer stays Incomplete, unless the part at hand already
 * breaks a rule. A complete head is cut into lines, and the small character tests judge method,
 * target, header names and values. The first broken rule ends the check and sets the error status.
 */
#include "request_head.h"

#include <QList>

namespace tev {

namespace {

// Plain ranges, not isalnum(), keep the answer free of the locale; bytes above 0x7f match none of
// them, whether char is signed or not.
bool IsTokenChar(char c) {
    if (c >= 'a' && c <= 'z')
        return true;
    if (c >= 'A' && c <= 'Z')
        return true;
    if (c >= '0' && c <= '9')
        return true;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.':
    case '^': case '_': case '`': case '|': case '~':
        return true;
    default:
        return false;
    }
}

// An empty text is no token: " / HTTP/1.1" splits into three parts too, and its empty method is
// refused here.
bool IsToken(const QByteArray& s) {
    if (s.isEmpty())
        return false;
    for (char c : s)
        if (!IsTokenChar(c))
            return false;
    return true;
}

// Visible characters, blanks and tabs (and bytes of UTF-8 text), no control characters.
bool IsFieldValue(const QByteArray& s) {
    for (char c : s) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
        // character.
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f)
            return false;
    }
    return true;
}

bool IsTarget(const QByteArray& s) {
    if (s.isEmpty() || s[0] != '/')
        return false;
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f)
            return false;
    }
    return true;
}

HeadCheck Invalid(int status) {
    HeadCheck h;
    h.result = HeadCheck::Invalid;
    h.status = status;
    return h;
}

} // namespace

HeadCheck CheckRequestHead(const QByteArray& data, qsizetype maxHead) {
    // Blank lines before a request are allowed by the protocol.
    qsizetype start = 0;
    // Left in place, two such pairs in a row would look like the "\r\n\r\n" that ends a head.
    while (start + 1 < data.size() && data[start] == '\r' && data[start + 1] == '\n')
        start += 2;
    const qsizetype end = data.indexOf("\r\n\r\n", start);
    if (end < 0) {
        if (data.size() - start > maxHead)
            return Invalid(data.indexOf("\r\n", start) < 0 ? 414 : 431);
        // A bare line feed or a control character in the request line shows before the end does.
        const qsizetype lineEnd = data.indexOf("\r\n", start);
        const QByteArray line = data.mid(start, lineEnd < 0 ? -1 : lineEnd - start);
        for (char c : line) {
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7f)
                return Invalid(400);
        }
        return {};
    }
    // A large head can arrive whole in one read, so the bound is tested here as well. With a bound
    // of 16384, a 40-byte request line followed by 17000 bytes of headers gives 431.
    if (end + 4 - start > maxHead) {
        const qsizetype lineEnd = data.indexOf("\r\n", start);
        return Invalid(lineEnd - start > maxHead ? 414 : 431);
    }
    // "GET / HTTP/1.1\r\nHost: a" becomes "GET / HTTP/1.1\r" and "Host: a"; a line ended by a bare
    // "\n" shows by its missing "\r".
    const QList<QByteArray> lines = data.mid(start, end - start).split('\n');
    HeadCheck h;
    bool first = true;
    bool http11 = true;
    bool closeAsked = false, keepAliveAsked = false;
    int hostLines = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        // The head was cut before its final "\r\n\r\n": every other line must end in "\r".
        if (i + 1 < lines.size()) {
            if (!line.endsWith('\r'))
                return Invalid(400);
            line.chop(1);
        }
        if (line.contains('\r'))
            return Invalid(400);
        if (first) {
            first = false;
            // Single blanks must give exactly three parts, so a doubled blank is refused as well.
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() != 3 || !IsToken(parts[0]) || !IsTarget(parts[1]))
                return Invalid(400);
            if (parts[2] == "HTTP/1.1")
                http11 = true;
            else if (parts[2] == "HTTP/1.0")
                http11 = false;
            else
                return Invalid(parts[2].startsWith("HTTP/") ? 505 : 400);
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // Covers a missing colon (-1) and an empty name (0). A blank before the colon, or a
        // continued line that starts with one, fails the token test below.
        if (colon <= 0)
            return Invalid(400);
        const QByteArray name = line.left(colon);
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (!IsToken(name) || !IsFieldValue(value))
            return Invalid(400);
        const QByteArray lower = name.toLower();
        if (lower == "transfer-encoding")
            return Invalid(501);
        // Nothing here switches protocols; the parser would just drop such a connection.
        if (lower == "upgrade")
            return Invalid(400);
        if (lower == "content-length") {
            bool ok = false;
            // An empty, non-numeric or overflowing value leaves ok false. Zero passes, as it
            // announces no body.
            const qint64 n = value.toLongLong(&ok);
            if (!ok || n < 0)
                return Invalid(400);
            if (n > 0)
                return Invalid(413);
        }
        if (lower == "host")
            ++hostLines;
        if (lower == "connection") {
            // Several "Connection" lines add up, so both flags may end up set.
            const QByteArray v = value.toLower();
            closeAsked = closeAsked || v.contains("close");
            keepAliveAsked = keepAliveAsked || v.contains("keep-alive");
        }
    }
    // HTTP/1.1 names the host exactly once (HTTP/1.0 may leave it out); two could be read two ways.
    if (hostLines > 1 || (http11 && hostLines == 0))
        return Invalid(400);
    h.result = HeadCheck::Valid;
    h.headEnd = end + 4;
    // "close" wins over "keep-alive"; without either, HTTP/1.1 stays open and HTTP/1.0 closes.
    h.keepAlive = !closeAsked && (http11 || keepAliveAsked);
    return h;
}

} // namespace tev
