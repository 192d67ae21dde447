/*
 * Builds the text of reports and test mails and turns a finished TSMail into the bytes of an SMTP
 * message. BuildReport and BuildTestMail fill in only subject and body; addresses, account and
 * attachments come from the caller before ComposeMessage renders the whole. The address and port
 * checks stand apart from that path, and no function keeps state between calls.
 */
#include "mail_report.h"

#include <QLocale>
#include <QUuid>

namespace tev {

bool IsValidMail(const QString& text) {
    if (text.size() <= 5)
        return false;
    // A line end or an angle bracket would end the address inside an SMTP command or header.
    for (QChar c : {QLatin1Char('\r'), QLatin1Char('\n'), QLatin1Char('<'), QLatin1Char('>')})
        if (text.contains(c))
            return false;
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    // 1-based position 3 or later: at least two characters before it.
    if (at < 2 || at == text.size() - 1)
        return false;
    const qsizetype dot = text.indexOf(QLatin1Char('.'), at + 1);
    return dot >= 0 && dot != text.size() - 1;
}

QString PrintableText(const QString& text) {
    QString out;
    for (QChar c : text) {
        if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

std::optional<int> MailPortNumber(const QString& text) {
    bool ok = false;
    // toInt clears ok for empty text, stray characters and numbers too big for an int, so the
    // range test is left with values such as 0 or 65536.
    const int port = text.trimmed().toInt(&ok);
    if (!ok || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

QString TimeStampText(const QDateTime& t) {
    return t.toString(QStringLiteral("dd.MM.yyyy.")) + QLatin1Char(' ') + t.toString(QStringLiteral("hh:mm:ss"));
}

void BuildReport(TSMail& mail, const TRegData& reg, const SlotReadings& readings, const QDateTime& now) {
    mail.Subject = reg.Organisation + QStringLiteral(": periodični izveštaj");
    // Padded to 20 characters, the width of a TimeStampText value (11 for the date, a blank, 8 for
    // the time), so the first column lines up.
    QString header = QString::asprintf("%20s", "datum/vreme");
    for (const char* title : {"EMC1  ", "T1    ", "EMC2  ", "T2    ", "EMC3  ", "T3    ", "EMC4  ", "T4    ",
                              "Drvo1 ", "Drvo2 ", "Drvo3 ", "Drvo4 ", "Drvo5 ", "Drvo6 ", "Drvo7 ", "Drvo8 ",
                              "Drvo9 ", "Drvo10"})
        header += QLatin1Char('\t') + QLatin1String(title);
    QString values = TimeStampText(now);
    // Values meet their titles by position alone, so the title list and the order of
    // ReadingValueTexts must change together.
    for (const QString& value : ReadingValueTexts(readings))
        values += QLatin1Char('\t') + value;
    // Assigned, not appended: a TSMail reused for the next recipient starts again with just these
    // three lines.
    mail.Body = {reg.Organisation + QStringLiteral(" - ") + reg.Name, header, values};
}

void BuildTestMail(TSMail& mail, const TRegData& reg, int channel, const QDateTime& now) {
    mail.Subject = reg.Organisation + QStringLiteral(": test");
    mail.Body = {reg.Organisation.isEmpty() ? QStringLiteral("TEV-cn") : reg.Organisation,
                 reg.Name.isEmpty() ? QStringLiteral("Kanal_") + QString::number(channel) : reg.Name,
                 TimeStampText(now), QStringLiteral("\tTest mail from TEV")};
}

namespace {

// A header value: plain when it is printable ASCII, else an RFC 2047 encoded word.
QByteArray headerText(const QString& text) {
    // One character outside 0x20..0x7E sends the whole value to base64. Line ends count too, so a
    // name holding one cannot start a new header.
    bool ascii = true;
    for (QChar c : text)
        ascii = ascii && c.unicode() >= 0x20 && c.unicode() < 0x7F;
    if (ascii)
        return text.toLatin1();
    return "=?UTF-8?B?" + text.toUtf8().toBase64() + "?=";
}

// Addresses go into headers only as they are, never with a line end.
QByteArray address(const QString& a) {
    QString s = a.trimmed();
    s.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    return s.toUtf8();
}

} // namespace

QByteArray ComposeMessage(const TSMail& mail, const QDateTime& now) {
    const QByteArray from = address(mail.From);
    const QByteArray domain = from.contains('@') ? from.mid(from.indexOf('@') + 1) : QByteArray("localhost");
    QByteArray m;
    const int off = now.offsetFromUtc();
    // The C locale keeps day and month names English, as the Date header requires. The offset is
    // split from its absolute value: -12600 s gives 3 h and 30 min, written "-0330".
    m += "Date: " + QLocale::c().toString(now, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss")).toLatin1() +
         QString::asprintf(" %c%02d%02d\r\n", off < 0 ? '-' : '+', std::abs(off) / 3600, (std::abs(off) % 3600) / 60)
             .toLatin1();
    m += "From: " + from + "\r\n";
    m += "To: " + address(mail.To) + "\r\n";
    m += "Subject: " + headerText(mail.Subject) + "\r\n";
    m += "Message-ID: <" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + "@" + domain + ">\r\n";
    m += "MIME-Version: 1.0\r\n";
    // MIME allows 76 characters on a base64 line: 100 bytes become 136 characters, written as
    // lines of 76 and 60.
    const auto base64Lines = [&m](const QByteArray& data) {
        const QByteArray b = data.toBase64();
        for (qsizetype i = 0; i < b.size(); i += 76)
            m += b.mid(i, 76) + "\r\n";
    };
    // Stays empty without attachments, which marks a single-part message further down. Its hyphen
    // is not in the base64 alphabet, so encoded content cannot match it.
    QByteArray boundary;
    if (!mail.Attachments.isEmpty()) {
        boundary = "tevrf-" + QUuid::createUuid().toByteArray(QUuid::Id128);
        m += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
        m += "--" + boundary + "\r\n";
    }
    m += "Content-Type: text/plain; charset=UTF-8\r\n";
    m += "Content-Transfer-Encoding: base64\r\n\r\n";
    base64Lines(mail.Body.join(QStringLiteral("\r\n")).toUtf8());
    if (boundary.isEmpty())
        return m;
    for (const TAttachment& a : mail.Attachments) {
        // The name is the program's own ("Grafik_1_20261215.png"); quotes and line ends never get in.
        QByteArray name = a.name.toUtf8();
        name.replace('"', '_').replace('\r', '_').replace('\n', '_');
        m += "--" + boundary + "\r\n";
        m += "Content-Type: " + a.type + "; name=\"" + name + "\"\r\n";
        m += "Content-Disposition: attachment; filename=\"" + name + "\"\r\n";
        m += "Content-Transfer-Encoding: base64\r\n\r\n";
        base64Lines(a.data);
    }
    m += "--" + boundary + "--\r\n";
    return m;
}

} // namespace tev
