#pragma once

#include "base/records.h"
#include "protocol/slot_reading.h"

#include <QDateTime>
#include <QStringList>

#include <optional>

namespace tev {

// A file sent with a mail.
struct TAttachment {
    QString name;       // the file name the recipient sees
    QByteArray type;    // MIME type, e.g. "image/png"
    QByteArray data;
};

// One mail to send.
struct TSMail {
    QString From;
    QString To;
    QString Subject;
    QStringList Body;
    QString Host;
    QString Port;
    QString User;
    QString Pass;
    // Files after the text (the daily report's chart and readings, the batch report).
    QList<TAttachment> Attachments;
};

// Longer than 5 characters, the first "@" at the third place or later and not last, and a "."
// after it that is not last; no CR, LF, '<' or '>' anywhere.
bool IsValidMail(const QString& text);
// The text for a log line: control characters shown as \r, \n, \t or \xNN, so an address with a
// line end in it stays on its one line.
QString PrintableText(const QString& text);
// The port of the SMTP account: a whole number 1..65535 (blanks around it allowed), else nothing.
std::optional<int> MailPortNumber(const QString& text);
// "dd.mm.yyyy. hh:nn:ss"
QString TimeStampText(const QDateTime& t);
// The periodic report: subject and three lines from the user data and the readings, as the
// measurement grid shows them.
void BuildReport(TSMail& mail, const TRegData& reg, const SlotReadings& readings, const QDateTime& now);
// The test mail of the mail dialog.
void BuildTestMail(TSMail& mail, const TRegData& reg, int channel, const QDateTime& now);

// The whole message as it goes over SMTP: headers (Date, Message-ID, encoded Subject, UTF-8 text
// in base64) and body, CR LF line ends.
QByteArray ComposeMessage(const TSMail& mail, const QDateTime& now);

} // namespace tev
