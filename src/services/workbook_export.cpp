#include "workbook_export.h"

#include <QRegularExpression>
#include <QThread>

#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace tev {

namespace {

// The export's thread runs at a lower CPU priority, so the scan and the window keep their pace.
void lowerThisThreadsPriority() {
#ifdef Q_OS_WIN
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#else
    ::setpriority(PRIO_PROCESS, pid_t(::gettid()), kWorkbookExportNice);
#endif
}

} // namespace

bool WorkbookNumber(const QString& text, double* value) {
    static const QRegularExpression number(QStringLiteral("^-?(0|[1-9][0-9]*)(\\.[0-9]+)?$"));
    const QString t = text.trimmed();
    if (!number.match(t).hasMatch())
        return false;
    bool ok = false;
    *value = t.toDouble(&ok);
    return ok;
}

WorkbookExporter::WorkbookExporter(QObject* parent) : QObject(parent) {}

WorkbookExporter::~WorkbookExporter() {
    if (worker_)
        worker_->wait();
}

void WorkbookExporter::start(const QString& workbook, const QStringList& header, const QList<QStringList>& rows,
                             const QString& dateText, const QString& timeText, Done done) {
    waiting_.push_back(Job{workbook, header, rows, dateText, timeText, std::move(done)});
    next();
}

void WorkbookExporter::next() {
    if (running_ || waiting_.empty())
        return;
    running_ = true;
    auto job = std::make_shared<Job>(std::move(waiting_.front()));
    waiting_.pop_front();
    // A thread of Qt's own: a plain thread that called into Qt after COM had run on it crashed the
    // Windows program.
    worker_.reset(QThread::create([this, job] {
        // The spreadsheet's calls are marshalled on this thread: at a lower priority, so that on a
        // busy machine the window's thread gets the core first.
        lowerThisThreadsPriority();
        const QString error = ExportRowsToWorkbook(job->workbook, job->header, job->rows, job->dateText, job->timeText);
        toHere_.post([this, job, error] {
            // The worker has nothing left to do but to end.
            worker_->wait();
            worker_.reset();
            running_ = false;
            if (job->done)
                job->done(error);
            next();
        });
    }));
    worker_->start();
}

} // namespace tev
