#include "workbook_export.h"

#include "services/workbook_path.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QUuid>

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/lang/Locale.hpp>
#include <com/sun/star/util/XNumberFormats.hpp>
#include <com/sun/star/util/XNumberFormatsSupplier.hpp>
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

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace com::sun::star;
using com::sun::star::uno::Reference;
using com::sun::star::uno::UNO_QUERY_THROW;

namespace tev {

namespace {

const char* kOfficeDir = "/usr/lib/libreoffice/program";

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
    t->setString(ou(value));
}

// The key of a number format in the document, added when it is not there yet. English keywords, so
// the codes mean the same whatever the office's language.
sal_Int32 formatKey(const Reference<lang::XComponent>& doc, const QString& code) {
    Reference<util::XNumberFormatsSupplier> supplier(doc, UNO_QUERY_THROW);
    Reference<util::XNumberFormats> formats = supplier->getNumberFormats();
    const lang::Locale english(rtl::OUString::createFromAscii("en"), rtl::OUString::createFromAscii("US"),
                               rtl::OUString());
    sal_Int32 key = formats->queryKey(ou(code), english, false);
    if (key == -1)
        key = formats->addNew(ou(code), english);
    return key;
}

void setCellValue(const Reference<sheet::XSpreadsheet>& sheet, int col, int row, double value, sal_Int32 format = -1) {
    Reference<table::XCell> c = cell(sheet, col, row);
    c->setValue(value);
    if (format >= 0) {
        Reference<beans::XPropertySet> props(c, UNO_QUERY_THROW);
        props->setPropertyValue(rtl::OUString::createFromAscii("NumberFormat"), uno::Any(format));
    }
}

// The office's import filters of the three workbook formats; anything else it opened (a text file
// with a workbook's name, say) is left as it is.
bool isWorkbookFilter(const Reference<lang::XComponent>& doc) {
    Reference<frame::XModel> model(doc, UNO_QUERY_THROW);
    const uno::Sequence<beans::PropertyValue> args = model->getArgs();
    for (const beans::PropertyValue& a : args) {
        if (a.Name != "FilterName")
            continue;
        rtl::OUString name;
        a.Value >>= name;
        const QString filter = qs(name);
        return filter == QLatin1String("MS Excel 97") || filter == QLatin1String("Calc MS Excel 2007 XML") ||
               filter == QLatin1String("Calc Office Open XML") || filter == QLatin1String("calc8");
    }
    return false;
}

// One office for the whole run, started at the first export: a warm office writes 14 rows in well
// under a second where a cold start takes seconds. It runs at a lower CPU priority, so the scan
// keeps its pace while an export runs, with a private profile in a folder of its own (offices of
// other copies never meet it), and ends with the program.
class Office {
public:
    static Office& instance() {
        // Never destroyed: at the end of the program only the process is ended (below), no call
        // goes over a bridge that may already be half gone.
        static Office* office = new Office;
        return *office;
    }

    Reference<frame::XDesktop2> desktop() {
        if (desktop_.is() && alive())
            return desktop_;
        stop();
        start();
        return desktop_;
    }
    // After a failure that may have left the office unusable: the next export starts a new one.
    void stop() {
        desktop_.clear();
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        profile_.reset();
    }
    // The end of the program.
    static void reap() {
        Office& o = instance();
        if (o.pid_ > 0) {
            ::kill(-o.pid_, SIGTERM);
            for (int i = 0; i < 50 && ::waitpid(o.pid_, nullptr, WNOHANG) == 0; ++i)
                ::usleep(20000);
            ::kill(-o.pid_, SIGKILL);
            ::waitpid(o.pid_, nullptr, WNOHANG);
            o.pid_ = -1;
        }
        if (o.profile_)
            o.profile_->remove();
    }

private:
    // An office that is still starting is waited for while it lives: at its lower priority on a busy
    // machine the first start takes minutes, not seconds. The cap is for an office that hangs.
    static constexpr int kStartTimeoutMs = 300000;

    bool alive() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

    void start() {
        profile_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tevrf-office-XXXXXX"));
        if (!profile_->isValid())
            throw uno::RuntimeException(rtl::OUString::createFromAscii("no folder for the office profile"));
        const QString profile = prepareProfile(profile_->path());
        const QString pipe = QStringLiteral("tevrf_") + QUuid::createUuid().toString(QUuid::Id128);
        const QByteArray program = QByteArray(kOfficeDir) + "/soffice";
        QList<QByteArray> args{program,        "--headless",   "--invisible", "--nologo",
                               "--norestore",  "--nolockcheck", "--nodefault",
                               ("-env:UserInstallation=" + profile).toUtf8(),
                               ("--accept=pipe,name=" + pipe + ";urp;StarOffice.ComponentContext").toUtf8()};
        std::vector<char*> argv;
        for (QByteArray& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        static std::once_flag reaper;
        std::call_once(reaper, [] { std::atexit(&Office::reap); });
        const pid_t pid = ::fork();
        if (pid < 0)
            throw uno::RuntimeException(rtl::OUString::createFromAscii("LibreOffice did not start"));
        if (pid == 0) {
            // Its own process group, so the launcher and the office behind it end together.
            ::setpgid(0, 0);
            ::setpriority(PRIO_PROCESS, 0, kWorkbookExportNice);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::setpgid(pid, pid);
        pid_ = pid;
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
                if (wait.elapsed() > kStartTimeoutMs || !alive())
                    throw;
                QThread::msleep(50);
            }
        }
        desktop_ = frame::Desktop::create(remote);
    }

    pid_t pid_ = -1;
    std::unique_ptr<QTemporaryDir> profile_;
    Reference<frame::XDesktop2> desktop_;
};

} // namespace

bool OfficeAvailable() { return QFileInfo::exists(QString::fromLatin1(kOfficeDir) + QStringLiteral("/soffice")); }

namespace {

QString writeRows(const Reference<frame::XDesktop2>& desktop, const QString& url, const QStringList& header,
                  const QList<QStringList>& rows, const QString& dateText, const QString& timeText) {
    uno::Sequence<beans::PropertyValue> args(1);
    args.getArray()[0].Name = rtl::OUString::createFromAscii("Hidden");
    args.getArray()[0].Value <<= true;
    Reference<lang::XComponent> doc =
        desktop->loadComponentFromURL(ou(url), rtl::OUString::createFromAscii("_blank"), 0, args);
    if (!doc.is())
        throw uno::RuntimeException(rtl::OUString::createFromAscii("the workbook could not be opened"));
    struct Closer {
        Reference<lang::XComponent> doc;
        ~Closer() {
            try {
                Reference<util::XCloseable>(doc, UNO_QUERY_THROW)->close(true);
            } catch (const uno::Exception&) {
                // The office is stopped by the caller after a failure.
            }
        }
    } closer{doc};
    if (!isWorkbookFilter(doc))
        return kNotAWorkbook;
    Reference<frame::XStorable> storable(doc, UNO_QUERY_THROW);
    if (storable->isReadonly())
        return kWorkbookInUse;
    Reference<sheet::XSpreadsheetDocument> book(doc, UNO_QUERY_THROW);
    Reference<container::XIndexAccess> sheets(book->getSheets(), UNO_QUERY_THROW);
    Reference<sheet::XSpreadsheet> sheet(sheets->getByIndex(0), UNO_QUERY_THROW);
    if (cellText(sheet, 0, 0).isEmpty()) {
        setCellText(sheet, 0, 0, QStringLiteral("Datum"));
        setCellText(sheet, 1, 0, QStringLiteral("Vreme"));
        for (int k = 0; k < header.size(); ++k)
            setCellText(sheet, k + 3, 0, header[k]);
    }
    // Date and time as the office's own date and time values, shown as the program writes them.
    const QDate date = QDate::fromString(dateText, QStringLiteral("dd.MM.yyyy"));
    const QTime time = QTime::fromString(timeText, QStringLiteral("hh:mm:ss"));
    const sal_Int32 dateFormat = date.isValid() ? formatKey(doc, QStringLiteral("DD.MM.YYYY")) : -1;
    const sal_Int32 timeFormat = time.isValid() ? formatKey(doc, QStringLiteral("HH:MM:SS")) : -1;
    const QDate officeEpoch(1899, 12, 30);
    for (const QStringList& row : rows) {
        int r = 1;
        while (!cellText(sheet, 0, r).isEmpty())
            ++r;
        if (date.isValid())
            setCellValue(sheet, 0, r, double(officeEpoch.daysTo(date)), dateFormat);
        else
            setCellText(sheet, 0, r, dateText);
        if (time.isValid())
            setCellValue(sheet, 1, r, time.msecsSinceStartOfDay() / 86400000.0, timeFormat);
        else
            setCellText(sheet, 1, r, timeText);
        for (int k = 0; k < row.size(); ++k) {
            double v = 0;
            if (WorkbookNumber(row[k], &v))
                setCellValue(sheet, k + 3, r, v);
            else
                setCellText(sheet, k + 3, r, row[k]);
        }
    }
    storable->store();
    return QString();
}

} // namespace

QString ExportRowsToWorkbook(const QString& workbook, const QStringList& header, const QList<QStringList>& rows,
                             const QString& dateText, const QString& timeText) {
    if (!OfficeAvailable())
        return kOfficeMissing;
    QString reason;
    const QString url = WorkbookUrl(workbook, &reason);
    if (url.isEmpty())
        return reason;
    if (!QFileInfo(WorkbookAbsolutePath(workbook)).isFile())
        return kWorkbookMissing;
    // The office would open any file and save it back in its own format: a text file as a table.
    const QString refusal = WorkbookFormatRefusal(workbook);
    if (!refusal.isEmpty())
        return refusal;
    static std::mutex oneAtATime;
    std::lock_guard guard(oneAtATime);

    QString result;
    // A bridge that went down with its office (killed, crashed) is noticed at the first call: then
    // once more with a new office.
    for (int attempt = 0; attempt < 2; ++attempt) {
        result.clear();
        try {
            result = writeRows(Office::instance().desktop(), url, header, rows, dateText, timeText);
            return result;
        } catch (const lang::DisposedException& e) {
            Office::instance().stop();
            result = qs(e.Message);
        } catch (const uno::Exception& e) {
            // The office may be stuck in a half-done document: the next export gets a fresh one.
            Office::instance().stop();
            result = qs(e.Message);
            break;
        }
    }
    return result.isEmpty() ? QStringLiteral("LibreOffice failed") : result;
}

} // namespace tev
