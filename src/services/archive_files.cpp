#include "archive_files.h"

#include "base/regular_file.h"

#include <QFile>
#include <QLocale>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include "base/posix_io.h"

namespace tev {

QString DailyArchivePath(const QString& workingDir, int channel, const QDate& date) {
    return workingDir + QStringLiteral("/Baza/Data_%1_").arg(channel) + date.toString(QStringLiteral("yyyyMMdd")) +
           QStringLiteral(".txt");
}

QString YearArchivePath(const QString& workingDir, int channel, int year) {
    return workingDir + QStringLiteral("/Baza/Baza_%1_%2.txt").arg(channel).arg(year, 4, 10, QLatin1Char('0'));
}

QByteArray ArchiveHeader(QChar d) {
    const char dc = char(d.toLatin1());
    QByteArray h = QByteArray("Datum   ") + dc + "Vreme   ";
    for (const char* name : {"E1", "T1", "E2", "T2", "E3", "T3", "E4", "T4", "D1", "D2", "D3", "D4", "D5", "D6", "D7",
                             "D8", "D9", "D10"})
        h += dc + QByteArray(name);
    return h + "\r\n";
}

QStringList ArchiveValues(const SlotReadings& readings) { return ReadingValueTexts(readings); }

QByteArray ArchiveDataLine(const QStringList& values, QChar d, const QDateTime& now) {
    const char dc = char(d.toLatin1());
    const QString point = QLocale().decimalPoint();
    QByteArray line = now.toString(QStringLiteral("dd.MM.yyyy")).toLatin1() + dc +
                      now.toString(QStringLiteral("hh:mm:ss")).toLatin1() + dc;
    for (QString v : values) {
        if (point != QLatin1String("."))
            v.replace(point, QLatin1String("."));
        // With a blank separator the padding blank of a value below 10 would read as a separator:
        // the value goes without its padding. Comma and tab files keep the grid's text as it is.
        if (d == QLatin1Char(' '))
            v = v.trimmed();
        // Archive files hold ASCII only.
        QByteArray ascii;
        for (QChar c : v)
            ascii += (c.unicode() >= 0x20 && c.unicode() < 0x7F && c != d) ? char(c.unicode()) : '?';
        line += ascii + dc;
    }
    return line + "\r\n";
}

bool AppendWholeLine(const QString& path, const QByteArray& header, const QByteArray& line) {
    const QByteArray p = QFile::encodeName(path);
    QByteArray data = line;
    int fd = ::open(p.constData(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    const bool created = fd >= 0;
    if (created)
        data = header + line;
    else if (errno == EEXIST)
        // Without waiting: a FIFO in the file's place would hold the writer until someone reads it.
        fd = ::open(p.constData(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat before {};
    if (::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) {
        ::close(fd);
        return false;
    }
    // A line at a time: a program killed in a write of many pages may leave part of it, but never
    // part of a line written on its own.
    qsizetype done = 0;
    while (done < data.size()) {
        const qsizetype eol = data.indexOf('\n', done);
        const qsizetype end = eol < 0 ? data.size() : eol + 1;
        const ssize_t n = ::write(fd, data.constData() + done, size_t(end - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    const bool ok = done == data.size() && ::fsync(fd) == 0;
    if (!ok) {
        // A full disk takes part of a line: the next line would be glued onto it. The file goes back
        // to the whole lines it had (a file made here, to nothing at all).
        if (created)
            ::unlink(p.constData());
        else if (::ftruncate(fd, before.st_size) == 0)
            ::fsync(fd);
    }
    ::close(fd);
    return ok;
}

bool AppendArchiveLine(const QString& path, const SlotReadings& readings, QChar d, const QDateTime& now) {
    return AppendWholeLine(path, ArchiveHeader(d), ArchiveDataLine(ArchiveValues(readings), d, now));
}

namespace {

constexpr qint64 kHourSeconds = 3600;
// A later line more than this after the last record leaves hours without a line between them.
constexpr qint64 kGapSeconds = 70 * 60;
constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

// Files written with a blank separator before values lost their padding had it replaced by '?'
// ("?8.2"); the number behind it is still good.
QString ValueWithoutLostPadding(const QString& v) {
    if (!v.startsWith(QLatin1Char('?')))
        return v;
    bool number = false;
    v.mid(1).toDouble(&number);
    return number ? v.mid(1) : v;
}

// "d.m.yyyy" and "h:m:s" with one or two digits; invalid when anything else is there.
QDateTime parseStamp(const QString& date, const QString& time) {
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
int Digits(QByteArrayView t, int most) {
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

// parseStamp's reading of "d.m.yyyy" and "h:m:s" written with digits only (a year of up to four),
// as seconds of the UTC epoch (INT64_MIN when it is no time), without a copy of the texts; false
// when the texts are anything else (parseStamp decides then).
bool PlainStamp(QByteArrayView date, QByteArrayView time, qint64* out) {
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
    constexpr qint64 kEpochJulianDay = 2440588;  // 1 January 1970
    if (!QDate::isValid(year, month, day) || !QTime::isValid(hour, minute, second))
        *out = std::numeric_limits<qint64>::min();
    else
        *out = (QDate(year, month, day).toJulianDay() - kEpochJulianDay) * 86400 + hour * 3600 + minute * 60 + second;
    return true;
}

// A line that takes the quick way: ASCII, and so is the separator.
bool QuickLine(QByteArrayView line, QChar d) {
    if (d.unicode() >= 0x80)
        return false;
    // Eight bytes at a time: this runs over every byte of a year.
    constexpr quint64 kHighBits = 0x8080808080808080ULL;
    qsizetype i = 0;
    for (; i + 8 <= line.size(); i += 8) {
        quint64 word;
        std::memcpy(&word, line.data() + i, sizeof word);
        if (word & kHighBits)
            return false;
    }
    for (; i < line.size(); ++i)
        if (uchar(line[i]) >= 0x80)
            return false;
    return true;
}

// "-ddd.ddd" with at most 15 digits, blanks around it, as the archive writes its values: the same
// double the C locale reads, without its general parser (a whole number and a power of ten below
// 2^53 are both exact, so their quotient is the correctly rounded value). False for anything else.
char16_t Unit(QChar c) { return c.unicode(); }
char16_t Unit(char c) { return char16_t(uchar(c)); }

template <class Text>
bool PlainDecimal(Text t, double* value) {
    constexpr int kExactDigits = 15;
    constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    auto at = [&](qsizetype i) { return Unit(t[i]); };
    // The grid's padding blanks, as the trimmed text would lose them.
    qsizetype from = 0, to = t.size();
    while (from < to && at(from) == u' ')
        ++from;
    while (to > from && at(to - 1) == u' ')
        --to;
    qsizetype i = from;
    const bool negative = i < to && at(i) == u'-';
    if (negative)
        ++i;
    qint64 mantissa = 0;
    int digits = 0, fraction = -1;
    for (; i < to; ++i) {
        const char16_t c = at(i);
        if (c == u'.' && fraction < 0 && digits > 0) {
            fraction = 0;
            continue;
        }
        if (c < u'0' || c > u'9' || ++digits > kExactDigits)
            return false;
        mantissa = mantissa * 10 + (c - u'0');
        if (fraction >= 0)
            ++fraction;
    }
    if (digits == 0 || fraction == 0)
        return false;
    const double v = double(mantissa) / kPowersOfTen[std::max(fraction, 0)];
    *value = negative ? -v : v;
    return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A value text as the quick way splits it: what its QString would be.
QString FieldText(QByteArrayView field, QChar d) {
    const QString v = QString::fromLatin1(field);
    return d == QLatin1Char(' ') ? ValueWithoutLostPadding(v) : v;
}

} // namespace

double ArchiveValue(const QString& text) {
    double plain = 0;
    if (PlainDecimal(QStringView(text), &plain))
        return plain;
    // Called for every value of a year (160,000): neither a locale nor a trimmed copy made each time.
    static const QLocale c = QLocale::c();
    bool ok = false;
    const double v = c.toDouble(QStringView(text).trimmed(), &ok);
    return ok && std::isfinite(v) ? v : kNoValue;
}

QDateTime ArchiveYear::time(size_t record) const { return QDateTime::fromSecsSinceEpoch(times_[record], Qt::UTC); }

QByteArrayView ArchiveYear::line(size_t record) const {
    const qsizetype start = starts_[record];
    const qsizetype end = bytes_.indexOf('\n', start);
    QByteArrayView l(bytes_.constData() + start, (end < 0 ? bytes_.size() : end) - start);
    return l.endsWith('\r') ? l.chopped(1) : l;
}

QString ArchiveYear::text(size_t record, int series) const {
    if (starts_[record] < 0 || series < 0 || series >= kMeasuredSeries)
        return QString();
    const QByteArrayView l = line(record);
    if (QuickLine(l, d_)) {
        // A kept line has a separator after each of its fields.
        const char dc = char(d_.unicode());
        qsizetype from = 0;
        for (int k = 0; k < 2 + series; ++k)
            from = l.indexOf(dc, from) + 1;
        return FieldText(l.sliced(from, l.indexOf(dc, from) - from), d_);
    }
    const QString v = QString::fromUtf8(l).split(d_).value(2 + series);
    return d_ == QLatin1Char(' ') ? ValueWithoutLostPadding(v) : v;
}

QStringList ArchiveYear::texts(size_t record) const {
    QStringList out;
    out.reserve(kMeasuredSeries);
    for (int j = 0; j < kMeasuredSeries; ++j)
        out.append(text(record, j));
    return out;
}

ArchiveYear ReadYear(const QByteArray& content, QChar d) {
    ArchiveYear y;
    y.bytes_ = content;
    y.d_ = d;
    constexpr size_t kYearOfHours = 366 * 24;
    y.times_.reserve(kYearOfHours);
    y.starts_.reserve(kYearOfHours);
    y.values_.reserve(kYearOfHours * kMeasuredSeries);
    // Hours without a line between the last record and `t`, as long as the store has room.
    auto fillGaps = [&y](qint64 t) {
        if (y.times_.empty())
            return;
        while (t - y.times_.back() > kGapSeconds) {
            if (y.size() >= size_t(kArchiveCapacity)) {
                y.truncated = true;
                return;
            }
            y.times_.push_back(y.times_.back() + kHourSeconds);
            y.starts_.push_back(-1);
            y.values_.insert(y.values_.end(), kMeasuredSeries, kNoValue);
        }
    };
    const char* bytes = content.constData();
    const qsizetype size = content.size();
    qsizetype next = content.indexOf('\n');  // the header is not read
    while (next >= 0 && next < size) {
        const qsizetype start = next + 1;
        const void* nl = start < size ? std::memchr(bytes + start, '\n', size_t(size - start)) : nullptr;
        const qsizetype end = nl ? static_cast<const char*>(nl) - bytes : size;
        next = nl ? end : -1;
        QByteArrayView raw(bytes + start, end - start);
        if (raw.endsWith('\r'))
            raw.chop(1);
        if (raw.isEmpty())
            continue;
        // The archive's own lines (ASCII) are read from their bytes; anything else as text, with
        // the same result. A line torn by a full disk, another line glued onto it, or a line of
        // another separator is skipped and counted; it does not cost the rest of the year.
        if (QuickLine(raw, d)) {
            const char dc = char(d.unicode());
            std::array<qsizetype, kArchiveFields + 2> ends{};  // where each token ends
            int count = 0;
            const char* b = raw.data();
            for (qsizetype at = 0; at < raw.size() && count < int(ends.size()); ++at)
                if (b[at] == dc)
                    ends[size_t(count++)] = at;
            qint64 t = std::numeric_limits<qint64>::min();
            if (count >= 2) {
                const QByteArrayView date = raw.first(ends[0]);
                const QByteArrayView time = raw.sliced(ends[0] + 1, ends[1] - ends[0] - 1);
                if (!PlainStamp(date, time, &t)) {
                    const QDateTime general = parseStamp(QString::fromLatin1(date), QString::fromLatin1(time));
                    if (general.isValid())
                        t = general.toSecsSinceEpoch();
                }
            }
            if (t == std::numeric_limits<qint64>::min()) {
                ++y.skipped;
                continue;
            }
            fillGaps(t);
            if (count != kArchiveFields) {
                ++y.skipped;
                continue;
            }
            if (y.size() >= size_t(kArchiveCapacity)) {
                y.truncated = true;
                break;
            }
            y.times_.push_back(t);
            y.starts_.push_back(start);
            for (int k = 2; k < kArchiveFields; ++k) {
                const qsizetype from = ends[size_t(k - 1)] + 1;
                const QByteArrayView field = raw.sliced(from, ends[size_t(k)] - from);
                double v = kNoValue;
                // Without a digit ("out", "err", "wait") a text is no finite number.
                if (!PlainDecimal(field, &v) && std::any_of(field.begin(), field.end(), IsDigit))
                    v = ArchiveValue(FieldText(field, d));
                y.values_.push_back(v);
                y.held_[size_t(k - 2)] = y.held_[size_t(k - 2)] || !field.isEmpty();
            }
            continue;
        }
        const QString line = QString::fromUtf8(raw);
        // Tokens end at a separator; text after the last separator is never a token.
        QStringList tokens = line.split(d);
        tokens.removeLast();
        const QDateTime t = tokens.size() >= 2 ? parseStamp(tokens[0], tokens[1]) : QDateTime();
        if (!t.isValid()) {
            ++y.skipped;
            continue;
        }
        fillGaps(t.toSecsSinceEpoch());
        if (tokens.size() != kArchiveFields) {
            ++y.skipped;
            continue;
        }
        if (y.size() >= size_t(kArchiveCapacity)) {
            y.truncated = true;
            break;
        }
        y.times_.push_back(t.toSecsSinceEpoch());
        y.starts_.push_back(start);
        for (int k = 2; k < kArchiveFields; ++k) {
            const QString& v = tokens[k];
            y.values_.push_back(ArchiveValue(d == QLatin1Char(' ') ? ValueWithoutLostPadding(v) : v));
            y.held_[size_t(k - 2)] = y.held_[size_t(k - 2)] || !v.isEmpty();
        }
    }
    y.ok = true;
    return y;
}

ArchiveYear ReadYearFile(const QString& path, QChar d) {
    QByteArray content;
    QString why;
    if (!ReadRegularFile(path, &content, &why)) {
        ArchiveYear none;
        none.why = why;
        return none;
    }
    return ReadYear(content, d);
}

ArchiveLoad ParseYear(const QByteArray& content, QChar d) {
    const ArchiveYear year = ReadYear(content, d);
    ArchiveLoad load{year.ok, year.truncated, year.skipped, {}};
    load.records.reserve(year.size());
    for (size_t i = 0; i < year.size(); ++i)
        load.records.push_back({year.time(i), year.texts(i)});
    return load;
}

ArchiveLoad LoadYear(const QString& path, QChar d) {
    QByteArray content;
    if (!ReadRegularFile(path, &content))
        return ArchiveLoad{};
    return ParseYear(content, d);
}

} // namespace tev
