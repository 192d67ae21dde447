/*
 * Adds rows to the first sheet of an existing workbook by starting a headless LibreOffice process
 * and editing the cells over a UNO pipe. ExportRowsToWorkbook checks the path, prepares a
 * temporary profile, starts the office, connects, writes and stores, then waits for the process to
 * end. Its result is empty on success and otherwise holds the reason for the failure.
 * ExportToWorkbookResponsive runs the same work on a second thread while the calling thread keeps
 * handling Qt events.
 */
#include "workbook_export.h"

#include "archive/workbook_path.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QUuid>

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/XMultiComponentFactory.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <rtl/bootstrap.hxx>

#include <mutex>

using namespace com::sun::star;
using com::sun::star::uno::Reference;
using com::sun::star::uno::UNO_QUERY_THROW;

namespace tev {

namespace {

const char* kOfficeDir = "/usr/lib/libreoffice/program";

// Both string types hold UTF-16, so the code units are copied unchanged in either direction;
// passing the length keeps embedded NULs.
rtl::OUString ou(const QString& s) { return rtl::OUString(reinterpret_cast<const sal_Unicode*>(s.utf16()), s.size()); }
QString qs(const rtl::OUString& s) { return QString(reinterpret_cast<const QChar*>(s.getStr()), s.getLength()); }

// A private profile that records the installed version as the last one run, so the office
// starts in a fraction of a second and never touches the user's own profile or windows.
QString prepareProfile(const QString& dir) {
    QDir().mkpath(dir + QStringLiteral("/user"));
    QFile f(dir + QStringLiteral("/user/registrymodifications.xcu"));
    if (!f.exists() && f.open(QIODevice::WriteOnly)) {
        QString version;
        QFile rc(QString::fromLatin1(kOfficeDir) + QStringLiteral("/versionrc"));
        // The last matching line of versionrc wins. If the file cannot be read, the version stays
        // empty and the profile is still written.
        if (rc.open(QIODevice::ReadOnly))
            for (const QByteArray& line : rc.readAll().split('\n'))
                if (line.startsWith("buildid=") || line.startsWith("ProductMajor="))
                    version = QString::fromLatin1(line.mid(line.indexOf('=') + 1)).trimmed();
        f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
                "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
                "<item oor:path=\"/org.openoffice.Setup/Office\"><prop oor:name=\"ooSetupLastVersion\" oor:op=\"fuse\">"
                "<value>" + version.toUtf8() + "</value></prop></item>\n"
                "<item oor:path=\"/org.openoffice.Office.Common/Misc\"><prop oor:name=\"FirstRun\" oor:op=\"fuse\">"
                "<value>false</value></prop></item>\n</oor:items>\n");
    }
    return QUrl::fromLocalFile(dir).toString();
}

Reference<uno::XComponentContext> localContext() {
    static std::once_flag once;
    static Reference<uno::XComponentContext> ctx;
    // If the bootstrap throws, the flag stays unset and the next export tries again; after a
    // success every later export shares the same context.
    std::call_once(once, [] {
        // Without the office's own bootstrap file the local UNO runtime cannot start.
        rtl::Bootstrap::set(rtl::OUString::createFromAscii("URE_BOOTSTRAP"),
                            rtl::OUString::createFromAscii("vnd.sun.star.pathname:/usr/lib/libreoffice/program/fundamentalrc"));
        ctx = cppu::defaultBootstrap_InitialComponentContext();
    });
    return ctx;
}

uno::Reference<table::XCell> cell(const Reference<sheet::XSpreadsheet>& sheet, int col, int row) {
    return sheet->getCellByPosition(col, row);
}

QString cellText(const Reference<sheet::XSpreadsheet>& sheet, int col, int row) {
    Reference<text::XText> t(cell(sheet, col, row), UNO_QUERY_THROW);
    return qs(t->getString());
}

void setCellText(const Reference<sheet::XSpreadsheet>& sheet, int col, int row, const QString& value) {
    Reference<text::XText> t(cell(sheet, col, row), UNO_QUERY_THROW);
    // setString stores the value as text, so "12" or "=A1" is not turned into a number or a
    // formula.
    t->setString(ou(value));
}

} // namespace

bool OfficeAvailable() { return QFileInfo::exists(QString::fromLatin1(kOfficeDir) + QStringLiteral("/soffice")); }

QString ExportRowsToWorkbook(const QString& workbook, const QStringList& header, const QList<QStringList>& rows,
                             const QString& dateText, const QString& timeText) {
    if (!OfficeAvailable())
        return QStringLiteral("LibreOffice is not installed");
    QString reason;
    const QString url = WorkbookUrl(workbook, &reason);
    if (url.isEmpty())
        return reason;
    // The export only adds to a workbook and does not create one.
    if (!QFileInfo(WorkbookAbsolutePath(workbook)).isFile())
        return QStringLiteral("workbook does not exist");
    // Exports within this process run one after another: a second caller blocks here until the
    // first one's office has ended.
    static std::mutex oneAtATime;
    std::lock_guard guard(oneAtATime);

    // A profile of this session's own: offices of other copies (other channels) exporting at the same
    // moment must not meet it, or one would end the other's work.
    QTemporaryDir profileDir(QDir::tempPath() + QStringLiteral("/tevrf-office-XXXXXX"));
    if (!profileDir.isValid())
        return QStringLiteral("no folder for the office profile");
    const QString profile = prepareProfile(profileDir.path());
    // The random id keeps the connection from reaching another office that is listening on the
    // same machine.
    const QString pipe = QStringLiteral("tevrf_") + QUuid::createUuid().toString(QUuid::Id128);
    // Declared after profileDir and so destroyed before it: the process object is gone before its
    // profile folder is deleted.
    QProcess office;
    office.setProgram(QString::fromLatin1(kOfficeDir) + QStringLiteral("/soffice"));
    // The pipe name in the accept argument must match the one given to the resolver below, or the
    // connection never comes about.
    office.setArguments({QStringLiteral("--headless"), QStringLiteral("--invisible"), QStringLiteral("--nologo"),
                         QStringLiteral("--norestore"), QStringLiteral("--nolockcheck"),
                         QStringLiteral("--nodefault"), QStringLiteral("-env:UserInstallation=") + profile,
                         QStringLiteral("--accept=pipe,name=") + pipe + QStringLiteral(";urp;StarOffice.ComponentContext")});
    office.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    office.start();
    // Started means only that the process exists. Its pipe opens later, which is why the
    // connection below is tried repeatedly.
    if (!office.waitForStarted(10000))
        return QStringLiteral("LibreOffice did not start");

    QString result;
    try {
        Reference<uno::XComponentContext> local = localContext();
        Reference<bridge::XUnoUrlResolver> resolver = bridge::UnoUrlResolver::create(local);
        Reference<uno::XComponentContext> remote;
        QElapsedTimer wait;
        wait.start();
        while (!remote.is()) {
            try {
                remote.set(resolver->resolve(ou(QStringLiteral("uno:pipe,name=") + pipe +
                                                QStringLiteral(";urp;StarOffice.ComponentContext"))),
                           UNO_QUERY_THROW);
            } catch (const uno::Exception&) {
                // A refused connection is normal while the office loads, so it is tried again
                // every 50 ms. After 30 seconds the last exception goes on to the outer handler
                // and its message becomes the result.
                if (wait.elapsed() > 30000 || office.state() == QProcess::NotRunning)
                    throw;
                QThread::msleep(50);
            }
        }
        Reference<frame::XDesktop2> desktop = frame::Desktop::create(remote);
        uno::Sequence<beans::PropertyValue> args(1);
        // Hidden loads the document without showing a window.
        args.getArray()[0].Name = rtl::OUString::createFromAscii("Hidden");
        args.getArray()[0].Value <<= true;
        Reference<lang::XComponent> doc = desktop->loadComponentFromURL(
            ou(url),
            rtl::OUString::createFromAscii("_blank"), 0, args);
        if (!doc.is())
            throw uno::RuntimeException(rtl::OUString::createFromAscii("the workbook could not be opened"));
        Reference<frame::XStorable> storable(doc, UNO_QUERY_THROW);
        // Tested before any cell is changed, because a read-only document cannot be stored back to
        // its own file.
        if (storable->isReadonly()) {
            result = QStringLiteral("file in use");
        } else {
            Reference<sheet::XSpreadsheetDocument> book(doc, UNO_QUERY_THROW);
            Reference<container::XIndexAccess> sheets(book->getSheets(), UNO_QUERY_THROW);
            Reference<sheet::XSpreadsheet> sheet(sheets->getByIndex(0), UNO_QUERY_THROW);
            // An empty A1 marks a sheet without headings. The caller's headings start at column
            // index 3, so two of them go to D1 and E1, and column C is left untouched.
            if (cellText(sheet, 0, 0).isEmpty()) {
                setCellText(sheet, 0, 0, QStringLiteral("Datum"));
                setCellText(sheet, 1, 0, QStringLiteral("Vreme"));
                for (int k = 0; k < header.size(); ++k)
                    setCellText(sheet, k + 3, 0, header[k]);
            }
            for (const QStringList& row : rows) {
                // Finds the first row below the headings whose column A is empty. With sheet rows
                // 2 to 5 filled, r stops at 5, which is sheet row 6. The date written there marks
                // the row as used, so the next row lands below it; this needs a dateText that is
                // not empty.
                int r = 1;
                while (!cellText(sheet, 0, r).isEmpty())
                    ++r;
                setCellText(sheet, 0, r, dateText);
                setCellText(sheet, 1, r, timeText);
                for (int k = 0; k < row.size(); ++k)
                    setCellText(sheet, k + 3, r, row[k]);
            }
            // Nothing reaches the workbook file before this call, so an exception while filling
            // cells leaves it as it was.
            storable->store();
        }
        Reference<util::XCloseable> closeable(doc, UNO_QUERY_THROW);
        closeable->close(true);
        try {
            // Asks the office to exit, so that the wait at the end is short.
            desktop->terminate();
        } catch (const uno::Exception&) {
            // The bridge goes down with the office: that is the end we want.
        }
    } catch (const uno::Exception& e) {
        result = qs(e.Message);
        // An empty message must be replaced, since an empty result would mean success.
        if (result.isEmpty())
            result = QStringLiteral("LibreOffice failed");
    }
    // After an exception terminate() may not have been reached, so the office can still be
    // running. It gets 15 seconds and is then killed; the second wait lets it end before its
    // profile folder is removed.
    if (!office.waitForFinished(15000)) {
        office.kill();
        office.waitForFinished(5000);
    }
    return result;
}

} // namespace tev

#include <QCoreApplication>

#include <atomic>
#include <thread>

namespace tev {

bool ExportToWorkbookResponsive(const QString& workbook, const QStringList& header, const QList<QStringList>& rows,
                                const QString& dateText, const QString& timeText, QString* error) {
    std::atomic<bool> done{false};
    QString result;
    // Capturing by reference works because this function does not return before join(), so the
    // arguments and locals outlive the thread.
    std::thread worker([&] {
        result = ExportRowsToWorkbook(workbook, header, rows, dateText, timeText);
        done = true;
    });
    // Event handlers run inside this loop and may start another export; that one's worker then
    // waits at the mutex.
    while (!done.load()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    // result is a plain QString written by the worker, so it is read only after the join.
    worker.join();
    // The caller's text is set on success too, which clears an earlier message.
    if (error)
        *error = result;
    return result.isEmpty();
}

} // namespace tev
