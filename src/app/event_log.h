#pragma once

#include <QDateTime>
#include <QObject>
#include <QStringList>

namespace tev {

// The running account of the session: lines exactly as callers give them, kept until they are
// written to a log file. Lives on the user-interface thread; other threads hand their lines over.
class EventLog : public QObject {
    Q_OBJECT
public:
    explicit EventLog(QObject* parent = nullptr) : QObject(parent) {}

    // The switch is Options.EnableLogFile, read at every line: while false every line is dropped.
    void bindEnabled(const bool* flag) { enabled_ = flag; }
    bool enabled() const { return enabled_ && *enabled_; }
    // Also copy each kept line to standard output (the headless front end).
    void setEcho(bool on) { echo_ = on; }

    void Log(const QString& text);
    const QStringList& lines() const { return lines_; }
    void clear();

    // "<dir>/TEV_RF_<channel>_<yyyymmdd>_<hhmmss>.log"
    static QString LogFileName(const QString& logDir, int channel, const QDateTime& t);
    // Writes the lines (CR LF, UTF-8) to a new file in "<workingDir>/Log" named for `t` and empties
    // the log. On failure the lines stay and `error` says why.
    bool WriteLogFile(const QString& workingDir, int channel, const QDateTime& t, QString* error = nullptr);

signals:
    void lineAdded(const QString& line);
    void cleared();

private:
    QStringList lines_;
    const bool* enabled_ = nullptr;
    bool echo_ = false;
};

} // namespace tev
