#pragma once

#include "base/records.h"
#include "protocol/slot_reading.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>

#include <vector>

namespace tev {

QString DailyArchivePath(const QString& workingDir, int channel, const QDate& date);
QString YearArchivePath(const QString& workingDir, int channel, int year);

// "Datum   " d "Vreme   " d "E1" d "T1" … d "D10"
QByteArray ArchiveHeader(QChar d);
// The 18 value texts of the readings as the measurement grid shows them, in archive order (E1, T1,
// … E4, T4, D1 … D10).
QStringList ArchiveValues(const SlotReadings& readings);
// Date, time and the values, each followed by d, CR LF. A value is written with a decimal point
// whatever the user's locale, so that it never contains a comma separator and reads back exactly;
// with a blank separator it is written without its padding blanks.
QByteArray ArchiveDataLine(const QStringList& values, QChar d, const QDateTime& now);
// Appends one line, creating the file with its header first; the line goes in one write, so a
// file always ends with a whole line. False when the file cannot be written (the line is dropped).
bool AppendArchiveLine(const QString& path, const SlotReadings& readings, QChar d, const QDateTime& now);
// Appends `line` (with the header first when the file is new), each line in a write of its own,
// flushed to the disk once. `line` may hold several lines: when a write fails (a full disk) none of
// them stays in the file; a program killed half-way leaves whole lines only.
bool AppendWholeLine(const QString& path, const QByteArray& header, const QByteArray& line);

// One archived hour.
struct TMereno {
    QDateTime Vreme;  // the wall-clock time of the line, as UTC
    QStringList Value;  // 18 texts
};

constexpr int kArchiveCapacity = 17568;  // 366 days × 48
// Date, time and the values E1, T1 … E4, T4, D1 … D10.
constexpr int kArchiveFields = 2 + kMeasuredSeries;

// The chart's number of an archive text: NaN for empty, "out", "err", "wait" and anything not a
// number.
double ArchiveValue(const QString& text);

// A year's archive as the viewer holds it: the file's bytes, where each record's line begins, and
// the chart's numbers read once. A value's text is made only when it is asked for: the table asks
// for the rows on screen, not for all 160,000 values of a year.
class ArchiveYear {
public:
    bool ok = false;         // false: nothing is shown for the year
    bool truncated = false;  // the year had more records than the store holds
    int skipped = 0;         // lines that could not be read (torn, glued, another separator)
    QString why;             // when not ok: why the file could not be read

    size_t size() const { return times_.size(); }
    bool empty() const { return times_.empty(); }
    // The wall-clock time of a record, as UTC.
    qint64 seconds(size_t record) const { return times_[record]; }
    QDateTime time(size_t record) const;
    // Value 0..17 of a record as the file has it; empty in an hour without a line.
    QString text(size_t record, int series) const;
    QStringList texts(size_t record) const;
    // ArchiveValue of the same text.
    double value(size_t record, int series) const { return values_[record * kMeasuredSeries + size_t(series)]; }
    // Whether some record holds a text for the series.
    bool held(int series) const { return held_[size_t(series)]; }

private:
    friend ArchiveYear ReadYear(const QByteArray& content, QChar d);
    QByteArrayView line(size_t record) const;

    QByteArray bytes_;
    QChar d_;
    std::vector<qint64> times_;
    std::vector<qsizetype> starts_;  // where a record's line begins in bytes_; -1 for an empty hour
    std::vector<double> values_;     // kMeasuredSeries a record
    std::array<bool, kMeasuredSeries> held_{};
};

// Reads a year's file with the token rules (a token needs a following separator) and fills hours
// without a line with empty records.
ArchiveYear ReadYear(const QByteArray& content, QChar d);
ArchiveYear ReadYearFile(const QString& path, QChar d);

// A year with every record's texts made at once.
struct ArchiveLoad {
    bool ok = false;
    bool truncated = false;
    int skipped = 0;
    std::vector<TMereno> records;
};
ArchiveLoad LoadYear(const QString& path, QChar d);
ArchiveLoad ParseYear(const QByteArray& content, QChar d);

} // namespace tev
