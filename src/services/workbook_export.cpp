#include "workbook_export.h"

#include <QEventLoop>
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

bool ExportToWorkbookResponsive(const QString& workbook, const QStringList& header, const QList<QStringList>& rows,
                                const QString& dateText, const QString& timeText, QString* error) {
    QString result;
    // The caller's thread waits in an event loop that the worker's end quits: it serves its events
    // as they come instead of napping between polls (a nap was a stall of the window every few ms).
    // A thread of Qt's own, whose end Qt signals: a plain thread that called into Qt after COM had
    // run on it crashed the Windows program.
    QEventLoop wait;
    const std::unique_ptr<QThread> worker(QThread::create([&] {
        // The spreadsheet's calls are marshalled on this thread: at a lower priority, so that on a
        // busy machine the window's thread gets the core first.
        lowerThisThreadsPriority();
        result = ExportRowsToWorkbook(workbook, header, rows, dateText, timeText);
    }));
    QObject::connect(worker.get(), &QThread::finished, &wait, &QEventLoop::quit, Qt::QueuedConnection);
    worker->start();
    wait.exec();
    worker->wait();
    if (error)
        *error = result;
    return result.isEmpty();
}

} // namespace tev
