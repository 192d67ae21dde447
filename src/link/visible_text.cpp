/*
 * Copies text one UTF-16 unit at a time, replacing control characters and backslashes with
 * escapes.
 */
#include "visible_text.h"

namespace tev {

QString VisibleText(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        // Doubled so that a backslash followed by "n" in the input stays distinct from an escaped
        // line feed.
        case u'\\': out += QStringLiteral("\\\\"); continue;
        case u'\r': out += QStringLiteral("\\r"); continue;
        case u'\n': out += QStringLiteral("\\n"); continue;
        case u'\t': out += QStringLiteral("\\t"); continue;
        default: break;
        }
        // Two hex digits are enough, as these values are below 0xA0.
        if (u < 0x20 || (u >= 0x7F && u < 0xA0))
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString VisibleText(const QByteArray& bytes) { return VisibleText(QString::fromLatin1(bytes)); }

} // namespace tev
