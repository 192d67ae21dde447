// The program's own writers in a loop, to be killed at a random moment by the crash-safety test:
//   tevrf-crash-writer settings|par|archive|log|export FOLDER
// Says "writing" on standard output once the first write is done, then writes until it is killed.
#include "session/session.h"
#include "engine/sensor_params.h"

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

namespace {

void started(int i) {
    if (i == 1) {
        std::puts("writing");
        std::fflush(stdout);
    }
}

// Every field of each record differs between the two versions, so a record that is neither is seen.
void settings(tev::Session& s, bool b) {
    s.commSetup().TCPHost = b ? QStringLiteral("host-b") : QStringLiteral("host-a");
    s.commSetup().TimeOut = b ? 222 : 111;
    s.options().Excel = b ? QStringLiteral("book-b.xls") : QStringLiteral("book-a.xls");
    s.options().Delimiter = b ? 2 : 0;
    const int v = b ? 222 : 111;
    s.SaveChannelSettings(v, v, v, v);
    s.log().clear();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString dir = QString::fromLocal8Bit(argv[2]);
    tev::Session s;
    s.setLocation(1, dir, dir + QStringLiteral("/k.cli"));
    s.options().EnableLogFile = true;
    QDateTime t(QDate(2026, 12, 31), QTime(23, 0, 0));
    const QStringList labels = tev::SensorParamLabels(0);
    tev::TextTableModel& sensors = s.tables().sensorModel();
    for (int r = 0; r < sensors.rowCount(); ++r) {
        sensors.setChecked(r, true);
        for (int c = 1; c < sensors.columnCount(); ++c)
            sensors.setCell(r, c, QStringLiteral("%1.%2").arg(r).arg(c));
    }
    s.options().TipFile = 1;
    s.PrepareFolders();
    int logged = 0;
    for (int i = 0;; ++i) {
        const bool b = i % 2 == 1;
        if (mode == QLatin1String("settings")) {
            settings(s, b);
        } else if (mode == QLatin1String("par")) {
            QStringList values;
            for (int r = 0; r < labels.size(); ++r)
                values << QString::number(b ? 2000 + r : 1000 + r);
            tev::SaveParFile(dir + QStringLiteral("/RFS_010_002_003_004_20261231.par"), QStringLiteral("010_002_003_004"),
                             labels, values, nullptr);
        } else if (mode == QLatin1String("archive")) {
            // A minute a write, across the turn of the year.
            t = t.addSecs(60);
            s.WriteDailyArchive(t);
            if (i % 4 == 0)
                s.WriteYearArchive(t);
        } else if (mode == QLatin1String("log")) {
            // Lines go to the running file as they come; each one logged is said on standard output.
            if (i == 0)
                s.log().open(dir, 1);
            for (int k = 0; k < 200; ++k) {
                s.Log(QStringLiteral("line %1 of run %2").arg(logged).arg(::getpid()));
                std::printf("%d\n", logged++);
                std::fflush(stdout);
            }
            t = t.addSecs(i % 3 == 0 ? 1 : 0);
            s.WriteLogFile(nullptr, t);
        } else if (mode == QLatin1String("export")) {
            t = t.addSecs(60);
            s.ExportTable(t);
            s.log().clear();
        } else {
            return 2;
        }
        started(i);
    }
}
