#pragma once

#include "base/queued_calls.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <deque>
#include <functional>
#include <memory>

namespace tev {

// Rows into sheet 1 of an existing workbook: a header in row 1 when A1 is empty, then each row into
// the first row from 2 down whose column A is empty, date and time in columns A and B as date and
// time values, the cells from column D on (numbers as numbers, everything else as text, never as a
// formula). Empty on success, else the reason ("file in use" when another user holds the
// workbook). Blocks: call it off the user-interface thread.
//
// On Windows through the automation server "Excel.Application" of an installed Excel, late bound:
// for each row a new, invisible instance opens the workbook, writes the row, saves it and quits,
// and after a failure the workbook is closed and the instance quits. Without Excel the reason says
// so; the text export does not need it.
//
// Elsewhere through LibreOffice Calc's UNO interface (.xls, .xlsx, .ods): one office for the
// program's whole run, started at the first export, headless, at a lower CPU priority, with a
// private profile, never the user's own; the workbook is saved in its own format, and a file that
// is not one of those workbooks is left untouched.
QString ExportRowsToWorkbook(const QString& workbook, const QStringList& header, const QList<QStringList>& rows,
                             const QString& dateText, const QString& timeText);

// Whether the spreadsheet application the exporter drives is installed (Excel's automation server
// registered, or LibreOffice where the exporter looks for it).
bool OfficeAvailable();

// The workbook export as a command: start() returns at once, ExportRowsToWorkbook runs on a
// thread of its own at a lower priority, and its `done` runs on the thread this object lives in
// (with the reason, empty on success) from that thread's event loop. Exports asked for while one
// runs wait for it, in their order. Nothing here waits for the export but the destructor, which
// lets the running one end (the queued ones are dropped, their `done` unrun).
class WorkbookExporter : public QObject {
public:
    using Done = std::function<void(const QString& error)>;

    explicit WorkbookExporter(QObject* parent = nullptr);
    ~WorkbookExporter() override;

    void start(const QString& workbook, const QStringList& header, const QList<QStringList>& rows,
               const QString& dateText, const QString& timeText, Done done);
    // An export runs or waits.
    bool busy() const { return running_ || !waiting_.empty(); }

private:
    struct Job {
        QString workbook;
        QStringList header;
        QList<QStringList> rows;
        QString dateText, timeText;
        Done done;
    };
    void next();

    std::deque<Job> waiting_;
    std::unique_ptr<QThread> worker_;
    bool running_ = false;
    QueuedCalls toHere_{this};
};

// Counts and values go in as numbers, so sums and charts work on them; codes with a leading zero
// (serial numbers, addresses) and everything else stay text.
bool WorkbookNumber(const QString& text, double* value);

// The niceness of the office and of the export's thread (not on Windows, where the thread runs
// below normal priority).
constexpr int kWorkbookExportNice = 10;

} // namespace tev
