// The year reader as it was when every value of a year became a string at once: what the
// viewer's compact store must read back from any file, text for text.
#pragma once

#include "services/archive_files.h"

#include <QFile>

#include <array>

namespace tev::reference {

inline void FillGaps(std::vector<TMereno>& records, const QDateTime& t, bool* truncated) {
    if (records.empty())
        return;
    while (records.back().Vreme.secsTo(t) > 70 * 60) {
        if (records.size() >= size_t(kArchiveCapacity)) {
            if (truncated)
                *truncated = true;
            return;
        }
        records.push_back({records.back().Vreme.addSecs(3600), QStringList(18, QString())});
    }
}


// Files written with a blank separator before values lost their padding had it replaced by '?'
// ("?8.2"); the number behind it is still good.
inline QString ValueWithoutLostPadding(const QString& v) {
    if (!v.startsWith(QLatin1Char('?')))
        return v;
    bool number = false;
    v.mid(1).toDouble(&number);
    return number ? v.mid(1) : v;
}

// "d.m.yyyy" and "h:m:s" with one or two digits; invalid when anything else is there.
inline QDateTime parseStamp(const QString& date, const QString& time) {
    auto numbers = [](const QString& text, QChar sep, int (&out)[3]) {
        const QList<QStringView> parts = QStringView(text).split(sep);
        if (parts.size() != 3)
            return false;
        for (int i = 0; i < 3; ++i) {
            bool ok = false;
            out[i] = parts[i].toInt(&ok);
            if (!ok || parts[i].isEmpty() || (i < 2 && parts[i].size() > 2) || parts[i].startsWith(u'-') ||
                parts[i].startsWith(u'+'))
                return false;
        }
        return true;
    };
    int dmy[3], hms[3];
    if (!numbers(date, QLatin1Char('.'), dmy) || !numbers(time, QLatin1Char(':'), hms) || time.split(QLatin1Char(':'))[2].size() > 2)
        return QDateTime();
    const QDate dd(dmy[2], dmy[1], dmy[0]);
    const QTime tt(hms[0], hms[1], hms[2]);
    if (!dd.isValid() || !tt.isValid())
        return QDateTime();
    // Wall-clock time as written, kept in UTC so that neither a time zone lookup per line nor a
    // daylight-saving change can bend the hours.
    return QDateTime(dd, tt, Qt::UTC);
}

// One to `most` digits and nothing else; -1 otherwise.
inline int Digits(QByteArrayView t, int most) {
    if (t.isEmpty() || t.size() > most)
        return -1;
    int v = 0;
    for (char c : t) {
        if (c < '0' || c > '9')
            return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

// parseStamp's reading of "d.m.yyyy" and "h:m:s" written with digits only (a year of up to four):
// the same time without a copy of the texts; false when the texts are anything else (parseStamp
// decides then).
inline bool PlainStamp(QByteArrayView date, QByteArrayView time, QDateTime* out) {
    const qsizetype d1 = date.indexOf('.'), d2 = d1 < 0 ? -1 : date.sliced(d1 + 1).indexOf('.');
    const qsizetype t1 = time.indexOf(':'), t2 = t1 < 0 ? -1 : time.sliced(t1 + 1).indexOf(':');
    if (d2 < 0 || t2 < 0)
        return false;
    const int day = Digits(date.first(d1), 2), month = Digits(date.sliced(d1 + 1, d2), 2);
    const int year = Digits(date.sliced(d1 + d2 + 2), 4);
    const int hour = Digits(time.first(t1), 2), minute = Digits(time.sliced(t1 + 1, t2), 2);
    const int second = Digits(time.sliced(t1 + t2 + 2), 2);
    if (day < 0 || month < 0 || year < 0 || hour < 0 || minute < 0 || second < 0)
        return false;
    const QDate dd(year, month, day);
    const QTime tt(hour, minute, second);
    *out = dd.isValid() && tt.isValid() ? QDateTime(dd, tt, Qt::UTC) : QDateTime();
    return true;
}

inline bool Ascii(QByteArrayView line) {
    for (char c : line)
        if (uchar(c) >= 0x80)
            return false;
    return true;
}


inline ArchiveLoad ParseYear(const QByteArray& content, QChar d) {
    ArchiveLoad load;
    load.records.reserve(9000);
    QList<QByteArray> lines = content.split('\n');
    if (content.endsWith('\n'))
        lines.removeLast();
    for (qsizetype i = 1; i < lines.size(); ++i) {  // line 0 is the header
        QByteArray raw = lines[i];
        if (raw.endsWith('\r'))
            raw.chop(1);
        if (raw.isEmpty())
            continue;
        // The archive's own lines (ASCII, the usual stamp) are read from their bytes: a year is
        // 160,000 values, and a string for every field and a list for every line were most of its
        // load. Anything else takes the general way below, with the same result.
        if (d.unicode() < 0x80 && Ascii(raw)) {
            const char dc = char(d.unicode());
            std::array<qsizetype, kArchiveFields + 2> ends{};  // where each token ends
            int count = 0;
            for (qsizetype at = raw.indexOf(dc); at >= 0 && count < int(ends.size()); at = raw.indexOf(dc, at + 1))
                ends[size_t(count++)] = at;
            QDateTime t;
            if (count >= 2) {
                const QByteArrayView date(raw.constData(), ends[0]);
                const QByteArrayView time(raw.constData() + ends[0] + 1, ends[1] - ends[0] - 1);
                if (!PlainStamp(date, time, &t))
                    t = parseStamp(QString::fromLatin1(date), QString::fromLatin1(time));
            }
            if (!t.isValid()) {
                ++load.skipped;
                continue;
            }
            FillGaps(load.records, t, &load.truncated);
            if (count != kArchiveFields) {
                ++load.skipped;
                continue;
            }
            if (load.records.size() >= size_t(kArchiveCapacity)) {
                load.truncated = true;
                break;
            }
            QStringList values;
            values.reserve(kMeasuredSeries);
            for (int k = 2; k < kArchiveFields; ++k) {
                const qsizetype from = ends[size_t(k - 1)] + 1;
                QString v = QString::fromLatin1(raw.constData() + from, ends[size_t(k)] - from);
                values.append(d == QLatin1Char(' ') ? ValueWithoutLostPadding(v) : v);
            }
            load.records.push_back({t, std::move(values)});
            continue;
        }
        const QString line = QString::fromUtf8(raw);
        // Tokens end at a separator; text after the last separator is never a token.
        QStringList tokens = line.split(d);
        tokens.removeLast();
        // A line torn by a full disk, another line glued onto it, or a line of another separator
        // is skipped and counted; it does not cost the rest of the year.
        const QDateTime t = tokens.size() >= 2 ? parseStamp(tokens[0], tokens[1]) : QDateTime();
        if (!t.isValid()) {
            ++load.skipped;
            continue;
        }
        FillGaps(load.records, t, &load.truncated);
        if (tokens.size() != kArchiveFields) {
            ++load.skipped;
            continue;
        }
        if (load.records.size() >= size_t(kArchiveCapacity)) {
            load.truncated = true;
            break;
        }
        QStringList values = tokens.mid(2, kMeasuredSeries);
        if (d == QLatin1Char(' '))
            for (QString& v : values)
                v = ValueWithoutLostPadding(v);
        load.records.push_back({t, values});
    }
    load.ok = true;
    return load;
}

} // namespace tev::reference
