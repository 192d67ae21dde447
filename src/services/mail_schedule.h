#pragma once

#include "services/mail_report.h"

#include <functional>

namespace tev {

// The daily report schedule, one tick a second: every sixty ticks the SMTP account and the
// recipients are read again from "Settings.ini", and while the scan runs each enabled periodic
// recipient gets the report in minute 2 or 3 of its hour, once.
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

private:
    void check();

    Source src_;
    std::function<QStringList()> extraLines_;
    Attach attach_;
    int MailTick = 0;
    int MailMinute = 0;
    bool ReportSent = false;
};

} // namespace tev
