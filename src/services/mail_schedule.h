#pragma once

#include "services/mail_report.h"

#include <array>
#include <functional>

namespace tev {

// The daily report schedule, one tick a second: every sixty ticks the SMTP account and the
// recipients are read again from "Settings.ini", and while the scan runs each enabled periodic
// recipient gets the report in minute 2 or 3 of its hour, once a day of the local calendar: the
// repeated hour of the autumn change or a clock step back does not send it again, and an hour the
// day does not have (the spring change) sends it at the next hour.
class MailSchedule {
public:
    struct Source {
        std::function<QString()> sharedFile;
        std::function<bool()> connected;
        std::function<TRegData()> regData;
        const SlotReadings* readings = nullptr;
        std::function<void(const TSMail&)> send;
        std::function<void(const QString&)> log;
    };
    explicit MailSchedule(Source source) : src_(std::move(source)) {}

    void TimerMailTimer();
    // Lines the daily report carries after the Part's three (the drying estimates).
    void setExtraLines(std::function<QStringList()> lines) { extraLines_ = std::move(lines); }
    // The files a recipient's report carries, by the recipient's choices.
    using Attach = std::function<QList<TAttachment>(const TMailUser& user, const QDateTime& now)>;
    void setAttachments(Attach attach) { attach_ = std::move(attach); }
    bool reportSent() const { return ReportSent; }

    // The hour of `date` in which a report of hour `hour` goes: the hour itself, or the first hour
    // after it that the day has when summer time skips it.
    static int ReportHour(const QDate& date, int hour);

private:
    void check();

    Source src_;
    std::function<QStringList()> extraLines_;
    Attach attach_;
    int MailTick = 0;
    int MailMinute = 0;
    bool ReportSent = false;
    // Per recipient: the local day whose report went (or was refused for good), and the day whose
    // report waits for a sender address the account does not have yet.
    std::array<QDate, kMailUserCount> lastReportDay_{};
    std::array<QDate, kMailUserCount> waitingDay_{};
    QDate senderSaidDay_;  // the day the missing sender address was last said
};

} // namespace tev
