#pragma once

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QTimer>

namespace tev {

// The running account of the session: lines exactly as callers give them. Once the working folder
// is known (open()) every line goes straight to a running file in its "Log" folder, so a crash
// loses nothing the kernel was given and a power loss at most the last minute; at midnight and at
// exit that file gets its dated name. Memory keeps only a bounded tail for the window's view.
// Lives on the user-interface thread; other threads hand their lines over.
class EventLog : public QObject {
    Q_OBJECT
public:
    // The most lines kept in memory (and in the window's view) at a time.
    static constexpr int kTailLines = 1000;
    // The longest a written line waits before it is forced to the disk.
    static constexpr int kSyncIntervalMs = 60 * 1000;
    // Lines that wait in memory while the disk takes none (a full disk); beyond them the oldest go,
    // and one line in the file says how many.
    static constexpr int kWaitingLines = 2000;
    // After a failed write the next try waits this long (clock time), twice as long after each
    // further failure, up to kRetryMaxMs; new lines meanwhile only join the waiting ones.
    static constexpr int kRetryFirstMs = 1000;
    static constexpr int kRetryMaxMs = 60 * 1000;

    explicit EventLog(QObject* parent = nullptr);
    ~EventLog() override;

    // The switch is Options.EnableLogFile, read at every line: while false every line is dropped.
    void bindEnabled(const bool* flag) { enabled_ = flag; }
    bool enabled() const { return enabled_ && *enabled_; }
    // Also copy each kept line to standard output (the headless front end).
    void setEcho(bool on) { echo_ = on; }

    void Log(const QString& text);
    // A problem the operator must hear of (an unreadable settings file, say): kept whatever the
    // switch says, and always written to standard output as well.
    void Notice(const QString& text);
    // The last lines (at most kTailLines) since the log was last written to a dated file.
    const QStringList& lines() const { return tail_; }
    // Lines since the start of the run, also those no longer in lines().
    qint64 lineCount() const { return count_; }
    // Empties the view; lines already kept stay kept.
    void clear();

    // What a disk that takes nothing has left in memory: the lines waiting for it, those given up
    // since the last successful write, and the writes tried meanwhile.
    struct Backlog {
        int waiting = 0;
        qint64 dropped = 0;
        qint64 failedWrites = 0;
    };
    Backlog backlog() const { return {int(pending_.size()), dropped_, failedWrites_}; }

    // From now on lines go to the running file of `channel` in "<workingDir>/Log" (created when
    // missing, one level). A running file left by a run that did not end (a crash, a kill) first
    // gets the dated name of its last change, so its lines are never mixed into this run's.
    // False (lines are kept in memory until the next write) when the folder cannot be used.
    bool open(const QString& workingDir, int channel, QString* error = nullptr);

    // "<dir>/TEV_RF_<channel>_<yyyymmdd>_<hhmmss>.log"
    static QString LogFileName(const QString& logDir, int channel, const QDateTime& t);
    // "<dir>/.TEV_RF_<channel>_open.log": the lines not yet in a dated file.
    static QString RunningFileName(const QString& logDir, int channel);
    // Gives the lines since the last write the name of `t` in "<workingDir>/Log" and empties the
    // view. A file of that name (a second write in the same second) gets them after its own lines.
    // On failure the lines stay where they were and `error` says why.
    bool WriteLogFile(const QString& workingDir, int channel, const QDateTime& t, QString* error = nullptr);

signals:
    void lineAdded(const QString& line);
    void cleared();

private:
    void keep(const QString& text, bool alwaysEcho);
    bool ensureRunningFile();
    bool appendToRunningFile(const QByteArray& bytes);
    // Writes the waiting lines (after the line counting those given up); on failure the next try
    // waits for the back-off.
    bool flushPending();
    QByteArray waitingBytes() const;
    void closeRunningFile();
    void sync();

    QStringList tail_;
    QStringList pending_;  // lines that are in no file yet, in order
    qint64 count_ = 0;
    const bool* enabled_ = nullptr;
    bool echo_ = false;
    QString logDir_;       // empty until open()
    int channel_ = 0;
    int fd_ = -1;          // the running file, opened at the first line after open() or a write
    qint64 dropped_ = 0;   // oldest waiting lines given up since the last successful write
    qint64 failedWrites_ = 0;
    int retryMs_ = 0;      // the back-off after the last failure; 0 while writes succeed
    QString writeError_;   // why the last write failed
    QTimer syncTimer_;
    QTimer retryTimer_;
};

} // namespace tev
