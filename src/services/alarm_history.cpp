#include "alarm_history.h"

#include "base/clock.h"

#include <QFile>

#include "base/posix_io.h"

#include <cerrno>
#include <cstring>

namespace tev {

namespace {

// Each tab, CR or LF becomes one blank, so a CR LF pair leaves two.
QString oneLine(QString text) {
    for (QChar& c : text)
        if (c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            c = QLatin1Char(' ');
    return text;
}

// No value gives an empty text, not 0, so the column keeps its place; 12.34 gives "12.3".
QString numberText(const std::optional<double>& v) { return v ? QString::number(*v, 'f', 1) : QString(); }

} // namespace

QString AlarmHistoryPath(const QString& workingDir, int channel) {
    return workingDir + QStringLiteral("/Alarmi_") + QString::number(channel) + QStringLiteral(".txt");
}

QString AlarmKindText(AlarmChange::Kind kind) {
    switch (kind) {
    case AlarmChange::Kind::Raised: return QStringLiteral("aktiviran");
    case AlarmChange::Kind::Acknowledged: return QString::fromUtf8("potvrđen");
    case AlarmChange::Kind::Cleared: return QStringLiteral("prestao");
    }
    return {};
}

// Nine columns for every kind of change: a missing value, limit or name leaves its column empty,
// so the position alone tells what a column holds.
QString AlarmHistoryLine(const AlarmChange& c) {
    return QStringList{DateText(c.at), TimeText(c.at), AlarmKindText(c.kind), oneLine(c.rule), oneLine(c.source),
                       numberText(c.value), numberText(c.limit), oneLine(c.by), oneLine(c.text)}
        .join(QLatin1Char('\t'));
}

QString AlarmLogLine(const AlarmChange& c) {
    QString head = QStringLiteral("Alarm ") + AlarmKindText(c.kind);
    if (c.kind == AlarmChange::Kind::Acknowledged)
        head += QStringLiteral(" (") + oneLine(c.by) + QLatin1Char(')');
    return head + QStringLiteral(": ") + oneLine(c.text);
}

bool AppendAlarmHistory(const QString& path, const AlarmChange& change, QString* error) {
    const QByteArray line = (AlarmHistoryLine(change) + QStringLiteral("\r\n")).toUtf8();
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    // One write of the whole line: with O_APPEND no other writer's bytes land inside it.
    const ssize_t n = ::write(fd, line.constData(), size_t(line.size()));
    // Taken before close, which may set errno itself and hide why the write failed.
    const int writeErrno = errno;
    ::close(fd);
    if (n == line.size())
        return true;
    if (error)
        *error = n < 0 ? QString::fromLocal8Bit(strerror(writeErrno)) : QStringLiteral("short write");
    // A torn line would run into the next one; take it back.
    if (n > 0)
        if (QFile f(path); f.exists())
            f.resize(f.size() - n);
    return false;
}

} // namespace tev
