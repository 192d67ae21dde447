#include "archive_files.h"

#include <QFile>
#include <QLocale>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
        fd = ::open(p.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat before {};
    if (::fstat(fd, &before) != 0) {
        ::close(fd);
        return false;
    }
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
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

void FillGaps(std::vector<TMereno>& records, const QDateTime& t, bool* truncated) {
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

namespace {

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

// parseStamp's reading of "d.m.yyyy" and "h:m:s" written with digits only (a year of up to four):
// the same time without a copy of the texts; false when the texts are anything else (parseStamp
// decides then).
bool PlainStamp(QByteArrayView date, QByteArrayView time, QDateTime* out) {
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

bool Ascii(QByteArrayView line) {
    for (char c : line)
        if (uchar(c) >= 0x80)
            return false;
    return true;
}

} // namespace

ArchiveLoad LoadYear(const QString& path, QChar d) {
    QFile f(path);
    if (!f.exists() || !f.open(QIODevice::ReadOnly))
        return ArchiveLoad{};
    return ParseYear(f.readAll(), d);
}

ArchiveLoad ParseYear(const QByteArray& content, QChar d) {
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

} // namespace tev
