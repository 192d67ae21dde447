// The running log file a run that did not end left behind (a kill, a power cut: NUL bytes, a torn
// line, nothing), as the next start takes it over: the dated file it becomes holds whole lines of
// what was there, in order and without a NUL byte, and this run's own lines go to a running file of
// their own.
#include "base/event_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray left(reinterpret_cast<const char*>(data), qsizetype(size));
    // The log's timers want the application's thread, as in the program.
    static int argc = 1;
    static char name[] = "fuzz_log_recovery";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid() || !QDir().mkdir(dir.path() + QStringLiteral("/Log")))
        return 0;
    const QString logDir = dir.path() + QStringLiteral("/Log");
    const QString running = tev::EventLog::RunningFileName(logDir, 1);
    {
        QFile f(running);
        if (!f.open(QIODevice::WriteOnly))
            return 0;
        f.write(left);
    }
    bool on = true;
    tev::EventLog log;
    log.bindEnabled(&on);
    if (!log.open(dir.path(), 1))
        __builtin_trap();
    const QStringList dated = QDir(logDir).entryList({QStringLiteral("TEV_RF_1_*.log")}, QDir::Files);
    if (dated.size() > 1)
        __builtin_trap();
    if (!dated.isEmpty()) {
        QFile f(logDir + QLatin1Char('/') + dated[0]);
        if (!f.open(QIODevice::ReadOnly))
            __builtin_trap();
        const QByteArray named = f.readAll();
        if (named.isEmpty() || !named.endsWith('\n') || named.contains('\0') || !left.startsWith(named))
            __builtin_trap();
    }
    log.Log(QStringLiteral("line of this run"));
    QFile now(running);
    if (!now.open(QIODevice::ReadOnly) || !now.readAll().endsWith("line of this run\r\n"))
        __builtin_trap();
    return 0;
}
