#pragma once

#include "base/records.h"
#include "services/alarm_event.h"
#include "services/mail_report.h"

#include <QDateTime>
#include <QList>
#include <QMap>

#include <functional>

namespace tev {

// The alarm mails on their way out. Every mail is in the outbox file from the moment it is made
// until the server took it, so neither a dead server nor an exit loses it: a failed attempt is
// tried again after a pause that doubles each time (up to kMaxRetrySeconds), and the next start
// sends what is left. Per rule and recipient at most one mail goes out in `foldMinutes`; the
// changes in between are folded into the waiting mail, which says how many there were.
// Everything happens on the caller's thread, on its clock; sending itself is asynchronous. At most
// kMaxMails wait (the oldest give way, with a line), and the file is written at most once a tick
// and at each new mail, so a server that refuses everything costs the caller's thread little.
class AlarmOutbox {
public:
    static constexpr int kMaxMails = 50;
    static constexpr int kFirstRetrySeconds = 60;
    static constexpr int kMaxRetrySeconds = 30 * 60;

    // Hands one mail to the sender; `done` comes back later on the same thread, with an empty
    // reason when the mail went out.
    using Send = std::function<void(const TSMail& mail, std::function<void(const QString& reason)> done)>;
    struct Source {
        QString path;
        std::function<TMailHost()> host;
        std::function<TMailUsers()> users;
        std::function<TRegData()> regData;
        int channel = 1;
        Send send;
        std::function<void(const QString&)> log;
    };

    explicit AlarmOutbox(Source source);
    ~AlarmOutbox();
    AlarmOutbox(const AlarmOutbox&) = delete;
    AlarmOutbox& operator=(const AlarmOutbox&) = delete;

    // Where the outbox lives and whose channel it mails for (known once the start-up found them).
    void setFile(const QString& path, int channel) {
        src_.path = path;
        src_.channel = channel;
    }

    // The spacing of mails per rule and recipient; a mail already waiting follows a change of it.
    void setFoldMinutes(int minutes) { foldMinutes_ = minutes; }

    // Reads what the last run left (to be tried at `now`); lines to log.
    void load(const QDateTime& now);
    // An alarm raised or cleared: a mail to every enabled recipient who wants alarms.
    void add(const AlarmChange& change, int foldMinutes, const QDateTime& now);
    // Sends what is due.
    void tick(const QDateTime& now);
    // From now on nothing more is handed to the sender (the exit); what is left stays in the file.
    void stop();

    int waiting() const { return int(entries_.size()); }

    struct Entry {
        int id = 0;
        QString rule;
        QString to;
        QString subject;     // as a mail of an older run had it; new mails name `latest` when sent
        QString latest;      // the text of the latest change folded in
        QStringList lines;   // the changes, one a line
        int folded = 0;      // changes folded in after the first
        QDateTime notBefore;
        QDateTime nextTry;
        int attempts = 0;
        bool inFlight = false;
    };
    const QList<Entry>& entries() const { return entries_; }

private:
    void save();
    // Drops the oldest mails not on the wire beyond kMaxMails; how many went.
    int keepBound(bool sayEach);
    TSMail compose(const Entry& e, const TMailHost& host, const TRegData& reg) const;
    void finished(int id, const QString& reason);
    QDateTime dueAt(const Entry& e) const;

    Source src_;
    QList<Entry> entries_;
    // When the last mail for (rule, recipient) was started on its way.
    QMap<QString, QDateTime> lastMail_;
    int nextId_ = 1;
    bool stopped_ = false;
    // Guards the callbacks of mails still on the wire against an outbox already gone.
    std::shared_ptr<AlarmOutbox*> self_;
    QDateTime now_;
    int foldMinutes_ = 0;
    bool dirty_ = false;  // changed since the file was last written
};

} // namespace tev
