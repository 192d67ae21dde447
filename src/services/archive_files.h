#pragma once

#include "base/records.h"
#include "protocol/slot_reading.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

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
// Appends `line` (with the header first when the file is new) in one write, flushed to the disk
// once; `line` may hold several lines, which are then in the file all or none.
bool AppendWholeLine(const QString& path, const QByteArray& header, const QByteArray& line);

// One archived hour.
struct TMereno {
    QDateTime Vreme;  // the wall-clock time of the line, as UTC
    QStringList Value;  // 18 texts
};

constexpr int kArchiveCapacity = 17568;  // 366 days × 48
// Date, time and the values E1, T1 … E4, T4, D1 … D10.
constexpr int kArchiveFields = 2 + kMeasuredSeries;

struct ArchiveLoad {
    bool ok = false;            // false: nothing is shown for the year
    bool truncated = false;     // the year had more records than the store holds
    int skipped = 0;            // lines that could not be read (torn, glued, another separator)
    std::vector<TMereno> records;
};
// Reads a year's file with the token rules (a token needs a following separator) and fills hours
// without a line with empty records.
ArchiveLoad LoadYear(const QString& path, QChar d);
// The same over a file's bytes.
ArchiveLoad ParseYear(const QByteArray& content, QChar d);
// Appends empty hours while `t` is more than 1 h 10 min after the last record.
void FillGaps(std::vector<TMereno>& records, const QDateTime& t, bool* truncated = nullptr);

} // namespace tev
