// What the benchmarks that run the real window share: the window started on the simulator with a
// kiln copy's settings, the slots it has read so far, and an office workbook with the 14 rows of
// an export.
#pragma once

#include "bench_report.h"
#include "gui/main_window.h"
#include "support/sim_process.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <vector>

namespace tev::bench {

struct Line {
    bool pty = false;     // the pseudo-terminal, or the gateway (TCP)
    bool paced = false;   // gateway answers take their time on the line (the pseudo-terminal's always do)
};

// The main window of one copy scanning the simulator, shown.
class WindowOnSim {
public:
    // `period`: the scan period in ms; `comm`: more lines of the [Comm] section; `sections`: more
    // sections after [Options] (each line ending in "\r\n").
    WindowOnSim(Line line, int period, const QByteArray& comm = {}, const QByteArray& sections = {})
        : sim_(line.paced ? QStringList{QStringLiteral("--pace")} : QStringList{}, line.pty) {
        if (!sim_.ok())
            return;
        QByteArray text = "[Comm]\r\nScanPeriod=" + QByteArray::number(period) + "\r\n";
        text += line.pty ? "Type=0\r\nCOMPort=" + sim_.ptyPath().toUtf8() + "\r\n"
                         : "Type=1\r\nTCPHost=127.0.0.1\r\nTCPPort=" + QByteArray::number(sim_.port()) + "\r\n";
        text += comm + "[Options]\r\nEnableLogFile=1\r\n" + sections;
        const QString cli = dir_.path() + "/REDIVUdovovudaded_1.cli";
        QFile f(cli);
        f.open(QIODevice::WriteOnly);
        f.write(text);
        f.close();
        w_ = std::make_unique<TFTEVRF>();
        // Counted as they come: the log keeps only its last lines in memory.
        sinceStart_.start();
        QObject::connect(&w_->session().log(), &EventLog::lineAdded, [this](const QString& l) {
            if (l.startsWith(QStringLiteral("Mereno: "))) {
                ++slots_;
                lastSlotNs_ = sinceStart_.nsecsElapsed();
                slotEndsNs_.push_back(lastSlotNs_);
            }
        });
        w_->StartMainWindow(1, {"-c" + cli}, "/", dir_.path());
        w_->show();
        QApplication::processEvents();
    }

    bool ok() const { return w_ != nullptr; }
    TFTEVRF& window() { return *w_; }
    Session& session() { return w_->session(); }
    test::SimProcess& sim() { return sim_; }
    QString dir() const { return dir_.path(); }
    // Slots read since the window started.
    int slotsRead() const { return slots_; }
    // When the last of them was read (ns on a clock of the window's own): a time per slot taken
    // from one slot's end to another's holds no part of an unfinished slot.
    qint64 lastSlotNs() const { return lastSlotNs_; }
    // When each slot was read, in order (the same clock).
    const std::vector<qint64>& slotEndsNs() const { return slotEndsNs_; }

    // Starts the scan and waits until it has read two slots (false: it did not within `ms`).
    bool startScanning(int ms = 30000) {
        session().scan().StartScan();
        QElapsedTimer t;
        t.start();
        while (slots_ < 2 && t.elapsed() < ms)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        return slots_ >= 2;
    }

private:
    QTemporaryDir dir_;
    test::SimProcess sim_;
    std::unique_ptr<TFTEVRF> w_;
    int slots_ = 0;
    QElapsedTimer sinceStart_;
    qint64 lastSlotNs_ = 0;
    std::vector<qint64> slotEndsNs_;
};

// The event loop left to run for `ms`.
inline void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// An empty workbook made by the office itself, in `dir`.
inline QString makeWorkbook(const QString& dir) {
    QFile csv(dir + "/book.csv");
    csv.open(QIODevice::WriteOnly);
    csv.write("\n");
    csv.close();
    QProcess p;
    p.start("/usr/lib/libreoffice/program/soffice", {"--headless", "--norestore", "-env:UserInstallation=file://" +
                                                     dir + "/profile", "--convert-to", "ods", "--outdir", dir,
                                                     dir + "/book.csv"});
    p.waitForFinished(120000);
    return dir + "/book.ods";
}

// The head and the rows of an export of 14 wood probes.
inline const QStringList kExportHeader{"type", "ver", "sn      ", "Val 1"};
inline QList<QStringList> fourteenRows() {
    QList<QStringList> rows;
    for (int n = 1; n <= 14; ++n)
        rows << QStringList{"Drvo", QString::number(n), "010 021 001 033", QString::number(10 + n) + ".5"};
    return rows;
}

} // namespace tev::bench
