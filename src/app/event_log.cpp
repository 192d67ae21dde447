#include "event_log.h"

#include "settings/atomic_file.h"

#include <QDir>
#include <QFile>

#include <cstdio>

namespace tev {

void EventLog::Log(const QString& text) {
    if (!enabled() || text.isEmpty())
        return;
    lines_ << text;
    if (echo_) {
        const QByteArray bytes = text.toUtf8();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    emit lineAdded(text);
}

void EventLog::clear() {
    lines_.clear();
    emit cleared();
}

QString EventLog::LogFileName(const QString& logDir, int channel, const QDateTime& t) {
    const QDate d = t.date();
    const QTime tm = t.time();
    return QString::asprintf("%s/TEV_RF_%d_%.4d%.2d%.2d_%.2d%.2d%.2d.log", qUtf8Printable(logDir), channel, d.year(),
                             d.month(), d.day(), tm.hour(), tm.minute(), tm.second());
}

bool EventLog::WriteLogFile(const QString& workingDir, int channel, const QDateTime& t, QString* error) {
    const QString dir = workingDir + QStringLiteral("/Log");
    if (!QDir(dir).exists())
        QDir().mkdir(dir);  // one level; a missing working folder makes the write below fail
    // A second log of the same second (midnight and an exit, say) goes after the first, not over it.
    const QString name = LogFileName(dir, channel, t);
    QByteArray content;
    QFile earlier(name);
    if (earlier.open(QIODevice::ReadOnly))
        content = earlier.readAll();
    for (const QString& line : lines_)
        content += line.toUtf8() + "\r\n";
    if (!writeFileAtomically(name, content, error))
        return false;
    clear();
    return true;
}

} // namespace tev
