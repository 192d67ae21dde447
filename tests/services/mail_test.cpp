#include "base/clock.h"
#include "session/alarm_hub.h"
#include "session/drying_batch.h"
#include "session/drying_estimates.h"
#include "session/session.h"
#include "services/mail_report.h"
#include "services/mail_schedule.h"
#include "services/mail_sender.h"
#include "services/report_outbox.h"
#include "base/settings_store.h"
#include "support/exit_sequence.h"
#include "support/drying_run.h"
#include "support/local_zone.h"
#include "support/smtp_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "protocol/slot_reading.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>

namespace tev {
namespace {

// Each refused text breaks as few rules as possible, so a failing row points at its rule. "ab.c@d"
// has six characters and two before the "@", which leaves the place of the "." as the only reason
// to refuse it. "abc@.d" records that a "." directly after the "@" is accepted.
TEST(Mail, AddressCheckTable) {
    struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"a@b.c", false},       // five characters
        {"ab@c.d", true},       // six
        {"abc@d.", false},      // the "." is last
        {"abc@.d", true},
        {"a@bcdef.gh", false},  // one character before "@"
        {"abcdef", false},
        {"abc@def", false},     // no "." after "@"
        {"abcde@", false},
        {"", false},
        {"ab.c@d", false},      // the "." must follow the "@"
        {"op@example.com\rRCPT TO:<x@example.com>", false},  // would reach the envelope
        {"op@example.com\n", false},
        {"<op@example.com", false},
        {"op@example.com>", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidMail(QString::fromUtf8(c.text)), c.ok) << c.text;
}

TEST(Mail, ReportTextByteForByte) {
    QLocale::setDefault(QLocale::c());
    SlotReadings grid{};
    for (int slot = 1; slot <= kProbeSlots; ++slot)
        grid[size_t(slot)] = TSlotReading{ReadingStatus::Ok, int16_t(95 + 10 * slot), true, false, 600, slot <= 4, false};
    grid[14].Status = ReadingStatus::Out;
    TSMail m;
    BuildReport(m, {"Pilana", "Sušara 2", ""}, grid, QDateTime(QDate(2024, 1, 31), QTime(8, 2, 41)));
    EXPECT_EQ(m.Subject, "Pilana: periodični izveštaj");
    ASSERT_EQ(m.Body.size(), 3);
    EXPECT_EQ(m.Body[0], "Pilana - Sušara 2");
    EXPECT_EQ(m.Body[1], "         datum/vreme\tEMC1  \tT1    \tEMC2  \tT2    \tEMC3  \tT3    \tEMC4  \tT4    \t"
                         "Drvo1 \tDrvo2 \tDrvo3 \tDrvo4 \tDrvo5 \tDrvo6 \tDrvo7 \tDrvo8 \tDrvo9 \tDrvo10");
    EXPECT_EQ(m.Body[2], "31.01.2024. 08:02:41\t10.5\t60.0\t11.5\t60.0\t12.5\t60.0\t13.5\t60.0\t14.5\t15.5\t16.5\t"
                         "17.5\t18.5\t19.5\t20.5\t21.5\t22.5\tout");
    TSMail t;
    BuildTestMail(t, TRegData{}, 3, QDateTime(QDate(2024, 1, 31), QTime(8, 2, 41)));
    EXPECT_EQ(t.Subject, ": test");
    EXPECT_EQ(t.Body, (QStringList{"TEV-cn", "Kanal_3", "31.01.2024. 08:02:41", "\tTest mail from TEV"}));
}

using test::SmtpServer;

class SmtpTest : public test::TempDirTest {
protected:
    // A complete report mail for the given server. From and User carry blanks on both sides, so a
    // test that expects a delivery also needs the sender to cope with them. The report time is
    // fixed, so mails made here have the same body and can be compared with one another. The host
    // defaults to the name the server's ordinary certificate is accepted for.
    TSMail mail(int port, const QString& host = "localhost", const QString& pass = "s3cret-pass") {
        TSMail m;
        m.From = m.User = " kiln@example.test ";
        m.To = "operater@example.test";
        m.Host = host;
        m.Port = QString::number(port);
        m.Pass = pass;
        BuildReport(m, {"Pilana", "Sušara", ""}, SlotReadings{},
                    QDateTime(QDate(2024, 1, 31), QTime(8, 2, 41)));
        return m;
    }
    // The list covers the whole temporary folder, so it adds up over all servers a test starts
    // there. Attachments are stored beside the mails under their own names and do not match the
    // pattern unless they end in .eml.
    QStringList delivered() { return QDir(tmp.path()).entryList({"mail-*.eml"}); }
    QString ca() { return path("ca.pem"); }
};

// Reads the first base64 encoded word of the subject and returns an empty string when there is
// none. A subject split over several encoded words would give only its first piece, so comparing
// the full text also checks that it was written as one word.
QString decodedSubject(const QByteArray& message) {
    const QRegularExpression re(QStringLiteral("Subject: =\\?UTF-8\\?B\\?([^?]*)\\?="));
    const auto m = re.match(QString::fromLatin1(message));
    return m.hasMatch() ? QString::fromUtf8(QByteArray::fromBase64(m.captured(1).toLatin1())) : QString();
}

TEST_F(SmtpTest, ReportIsDeliveredOverStartTlsWithLogin) {
    SmtpServer server(tmp.path(), {});
    ASSERT_GT(server.port(), 0);
    const TSMail m = mail(server.port());
    EXPECT_EQ(MailSender::sendNow(m, ca()), "");
    ASSERT_EQ(delivered().size(), 1);
    const QByteArray message = readAll(path(delivered()[0]));
    EXPECT_EQ(decodedSubject(message), "Pilana: periodični izveštaj");
    EXPECT_TRUE(message.contains("Content-Type: text/plain; charset=UTF-8"));
    // The header may be the very first line of the message, with no line end before it, so both
    // positions count.
    EXPECT_TRUE(message.contains("\r\nDate: ") || message.startsWith("Date: "));
    EXPECT_TRUE(message.contains("Message-ID: <"));
    // This mail has no attachments, so all that follows the first empty line is the base64 body.
    // The decoder skips the line breaks inside it, as it ignores characters outside the base64
    // alphabet by default.
    const QByteArray body = QByteArray::fromBase64(message.mid(message.indexOf("\r\n\r\n") + 4));
    const QStringList lines = QString::fromUtf8(body).split("\r\n");
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines, m.Body);
    EXPECT_TRUE(lines[1].startsWith("         datum/vreme\t"));
    // The server writes auth.log when a login reaches it. The two tests below rely on that: for
    // them the file must not exist.
    EXPECT_TRUE(readAll(path("auth.log")).contains("kiln@example.test"));
}

TEST_F(SmtpTest, ACertificateForAnotherHostIsRefused) {
    SmtpServer server(tmp.path(), {"--cert", "other"});
    ASSERT_GT(server.port(), 0);
    // A non-empty result only says that sending failed, not at which step. The missing auth.log is
    // what shows that the sender gave up before it handed over user and password.
    EXPECT_NE(MailSender::sendNow(mail(server.port()), ca()), "");
    EXPECT_TRUE(delivered().isEmpty());
    EXPECT_FALSE(QFile::exists(path("auth.log")));  // no login was sent
}

// Without a CA file of the installation's the platform's own roots decide (on Windows the
// system's store): the test's CA is none of them.
TEST_F(SmtpTest, ACertificateOfACaThePlatformDoesNotTrustIsRefused) {
    SmtpServer server(tmp.path(), {});
    ASSERT_GT(server.port(), 0);
    EXPECT_NE(MailSender::sendNow(mail(server.port()), QString()), "");
    EXPECT_TRUE(delivered().isEmpty());
    EXPECT_FALSE(QFile::exists(path("auth.log")));
}

TEST_F(SmtpTest, AServerWithoutStartTlsGetsNoLogin) {
    SmtpServer server(tmp.path(), {"--no-starttls"});
    ASSERT_GT(server.port(), 0);
    // The sender must give up here and not fall back to a login over the unencrypted connection,
    // hence the same three checks as for the foreign certificate.
    EXPECT_NE(MailSender::sendNow(mail(server.port()), ca()), "");
    EXPECT_TRUE(delivered().isEmpty());
    EXPECT_FALSE(QFile::exists(path("auth.log")));
}

TEST_F(SmtpTest, AWrongPasswordIsReportedWithoutThePassword) {
    SmtpServer server(tmp.path(), {});
    ASSERT_GT(server.port(), 0);
    // sendNow takes the CA file as an argument, while a MailSender object finds it through the
    // install file this variable names. Without it the server's certificate would be refused and
    // the test would see a failure other than the wrong password.
    qputenv("TEVRF_INSTALL_INI", path("install.ini").toUtf8());
    writeAll(path("install.ini"), "[MailHost]\nCAFile=" + ca().toUtf8() + "\n");
    MailSender sender;
    QStringList failures;
    QObject::connect(&sender, &MailSender::mailFailed,
                     [&](const QString& to, const QString& reason) { failures << to + " " + reason; });
    sender.SendMail(mail(server.port(), "localhost", "wrong-pass"));
    sender.waitIdle();
    // No event loop runs in a test, so anything the sender has posted to this thread is handled
    // only here. Without this call a failure that travels through the event queue would not be
    // counted yet.
    QCoreApplication::processEvents();
    qunsetenv("TEVRF_INSTALL_INI");
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].startsWith("operater@example.test "));
    EXPECT_FALSE(failures[0].contains("wrong-pass"));
    EXPECT_TRUE(delivered().isEmpty());
}

// A server that takes the connection and never says a word (the system completes the handshake).
class HangingServer {
public:
    HangingServer() {
        server_.setProxy(QNetworkProxy::NoProxy);
        if (server_.listen(QHostAddress::LocalHost))
            port_ = server_.serverPort();
    }
    int port() const { return port_; }
    // Takes the next client's connection (and then says nothing to it); false after `ms` without one.
    bool waitForClient(int ms = 30000) { return server_.waitForNewConnection(ms) && server_.nextPendingConnection(); }

private:
    QTcpServer server_;  // keeps the connections it took
    int port_ = 0;
};

// The program asked to quit while the mail server hangs: it ends within seconds, the reports wait
// in the outbox, and the next start sends them.
TEST_F(SmtpTest, QuitWhileTheServerHangsKeepsTheReportsForTheNextStart) {
    SetSecretKeyPath(path("key/secret.key"));
    qputenv("TEVRF_INSTALL_INI", path("install.ini").toUtf8());
    const QString docs = path("docs");
    HangingServer hanging;
    ASSERT_GT(hanging.port(), 0);
    auto start = [&] {
        auto s = std::make_unique<Session>();
        s->BeginStartup(1, {}, "/opt/prog", docs);
        s->LoadChannelSettings();
        s->LoadSharedSettings();
        s->PrepareFolders();
        s->options().EnableLogFile = true;
        return s;
    };
    std::unique_ptr<Session> s = start();
    TSMail first = mail(hanging.port());
    first.To = "prvi@example.test";
    TSMail second = mail(hanging.port());
    second.To = "drugi@example.test";
    second.Subject = "Pilana: drugi izveštaj";
    s->mailSender().SendMail(first);
    s->mailSender().SendMail(second);
    s->mailSender().SendMail(mail(hanging.port()), MailSender::AtExit::Drop);  // a test mail
    ASSERT_TRUE(hanging.waitForClient());  // the first one is on the wire

    QElapsedTimer quit;
    quit.start();
    ASSERT_TRUE(test::RunExitSequence(*s, 0, 0, 600, 800));
    s.reset();
    const QString work = docs + "/PELUX Revizevera/TEV-RF Configurator";
    const QStringList logFiles = QDir(work + "/Log").entryList({"*.log"});
    ASSERT_EQ(logFiles.size(), 1);
    const QStringList log = QString::fromUtf8(readAll(work + "/Log/" + logFiles[0])).split("\r\n");
    // The transfer was cut, not left to end by its own time limit: only that takes this long.
    EXPECT_LT(quit.elapsed(), MailSender::kTotalTimeoutS * 1000);
    EXPECT_TRUE(log.contains("Mail: meil za prvi@example.test nije poslat, šalje se pri sledećem startu"))
        << log.join('\n').toStdString();
    EXPECT_TRUE(log.contains("Mail: meil za drugi@example.test nije poslat, šalje se pri sledećem startu"));
    EXPECT_TRUE(log.contains("Mail: meil za operater@example.test nije poslat (kraj programa)"));
    const QString outbox = work + "/Outbox_1.ini";
    ASSERT_TRUE(QFile::exists(outbox));
    EXPECT_FALSE(readAll(outbox).contains("s3cret-pass"));

    // The next start, with a server that works.
    SmtpServer server(tmp.path(), {});
    ASSERT_GT(server.port(), 0);
    writeAll(path("install.ini"), "[MailHost]\nCAFile=" + ca().toUtf8() + "\n");
    const QString shared = work + "/Settings.ini";
    ASSERT_TRUE(WriteMailHost(shared, {"localhost", QString::number(server.port()), "kiln@example.test", "s3cret-pass"}));
    s = start();
    s->mailSender().waitIdle();
    EXPECT_FALSE(QFile::exists(outbox));
    ASSERT_EQ(delivered().size(), 2);
    QStringList subjects;
    for (const QString& f : delivered()) {
        const QByteArray message = readAll(path(f));
        subjects << decodedSubject(message);
        const QByteArray body = QByteArray::fromBase64(message.mid(message.indexOf("\r\n\r\n") + 4));
        EXPECT_EQ(QString::fromUtf8(body).split("\r\n"), first.Body);
    }
    subjects.sort();
    EXPECT_EQ(subjects, (QStringList{"Pilana: drugi izveštaj", "Pilana: periodični izveštaj"}));
    s.reset();
    qunsetenv("TEVRF_INSTALL_INI");
    SetSecretKeyPath(QString());
}

// Bytes of every value, so an attachment that went through a text path would show it.
QByteArray AllBytes(int size, int seed) {
    QByteArray b(size, '\0');
    // The factor 7 is odd, so each run of 256 bytes holds every value once, and i / 256 shifts
    // each run by one. With seed 1 the first byte is 1 and byte 256 is 1792 + 1 + 1, which is 2
    // after the mask. A lost or repeated block of 256 therefore changes the data as well.
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 7 + seed + i / 256) & 0xff);
    return b;
}

// The daily report with its chart and readings, and the batch report with its PDF, are cut off at
// exit while the real server hangs over the first one (STARTTLS, login and the whole message sent,
// no answer). Their attachments are kept whole beside the outbox; the next start sends each
// report once with every attachment byte for byte, and the kept files go.
TEST_F(SmtpTest, AReportCutOffAtExitArrivesOnceWithItsAttachmentsWhole) {
    SetSecretKeyPath(path("key/secret.key"));
    qputenv("TEVRF_INSTALL_INI", path("install.ini").toUtf8());
    const QString docs = path("docs");
    const QString work = docs + "/PELUX Revizevera/TEV-RF Configurator";
    auto start = [&] {
        auto s = std::make_unique<Session>();
        s->BeginStartup(1, {}, "/opt/prog", docs);
        s->LoadChannelSettings();
        s->LoadSharedSettings();
        s->PrepareFolders();
        s->options().EnableLogFile = true;
        return s;
    };
    const auto logOf = [&] {
        QStringList all;
        for (const QString& f : QDir(work + "/Log").entryList({"*.log"}, QDir::Files, QDir::Name))
            all << QString::fromUtf8(readAll(work + "/Log/" + f)).split("\r\n");
        return all;
    };
    const QByteArray png = "\x89PNG\r\n\x1a\n" + AllBytes(300'000, 1);
    const QByteArray csv = QStringLiteral("datum,vreme,EMC1\r\n15.12.2026,08:00:00,10.5\r\nSušara\r\n").toUtf8().repeated(2000);
    const QByteArray pdf = "%PDF-1.4\n" + AllBytes(200'000, 99) + "\n%%EOF\n";
    std::unique_ptr<Session> s;
    {
        SmtpServer hanging(tmp.path(), {"--hang-data"});
        ASSERT_GT(hanging.port(), 0);
        writeAll(path("install.ini"), "[MailHost]\nCAFile=" + ca().toUtf8() + "\n");
        s = start();
        TSMail daily = mail(hanging.port());
        daily.Attachments << TAttachment{"Grafik_1_20261215.png", "image/png", png}
                          << TAttachment{"Merenja_1_20261215.csv", "text/csv", csv};
        TSMail batch = mail(hanging.port());
        batch.To = "sef@example.test";
        batch.Subject = "Pilana: izveštaj o sušenju";
        batch.Body = {"Pilana - Sušara", "Cilj sušenja dostignut; izveštaj o šarži je u prilogu."};
        batch.Attachments << TAttachment{"Izvestaj_1_20261215_080000.pdf", "application/pdf", pdf};
        s->mailSender().SendMail(daily);
        s->mailSender().SendMail(batch);
        ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(path("hung-1")); }, 60000));
        ASSERT_TRUE(test::RunExitSequence(*s, 0, 0, 600, 800));
        s.reset();
    }
    EXPECT_TRUE(logOf().contains("Mail: meil za operater@example.test nije poslat, šalje se pri sledećem startu"));
    EXPECT_TRUE(logOf().contains("Mail: meil za sef@example.test nije poslat, šalje se pri sledećem startu"));
    EXPECT_TRUE(delivered().isEmpty());
    const QString outbox = work + "/Outbox_1.ini";
    ASSERT_TRUE(QFile::exists(outbox));
    EXPECT_LT(QFileInfo(outbox).size(), 4096);  // the attachments are beside it, not in it
    EXPECT_FALSE(readAll(outbox).contains("s3cret-pass"));
    EXPECT_EQ(QDir(work + "/Outbox_1").entryList(QDir::Files).size(), 3);

    SmtpServer server(tmp.path(), {});
    ASSERT_GT(server.port(), 0);
    ASSERT_TRUE(WriteMailHost(work + "/Settings.ini",
                              {"localhost", QString::number(server.port()), "kiln@example.test", "s3cret-pass"}));
    s = start();
    s->mailSender().waitIdle();
    ASSERT_EQ(delivered().size(), 2);
    QStringList subjects;
    for (const QString& f : delivered())
        subjects << decodedSubject(readAll(path(f)));
    subjects.sort();
    EXPECT_EQ(subjects, (QStringList{"Pilana: izveštaj o sušenju", "Pilana: periodični izveštaj"}));
    // As the server's own MIME parser took them apart.
    for (const auto& [name, bytes] : {std::pair{QString("Grafik_1_20261215.png"), png},
                                      std::pair{QString("Merenja_1_20261215.csv"), csv},
                                      std::pair{QString("Izvestaj_1_20261215_080000.pdf"), pdf}}) {
        const QStringList got = QDir(tmp.path()).entryList({"mail-*-" + name});
        ASSERT_EQ(got.size(), 1) << name.toStdString();
        EXPECT_TRUE(readAll(path(got[0])) == bytes) << name.toStdString();
    }
    EXPECT_FALSE(QFile::exists(outbox));
    EXPECT_FALSE(QDir(work + "/Outbox_1").exists());
    s.reset();

    // Once: a further start finds nothing to send.
    s = start();
    s->mailSender().waitIdle();
    EXPECT_EQ(delivered().size(), 2);
    s.reset();
    qunsetenv("TEVRF_INSTALL_INI");
    SetSecretKeyPath(QString());
}

// A kept attachment that is no longer what was written (a byte changed on the disk) is not sent:
// the mail goes with the rest and says so, the log too; files no outbox entry names go.
TEST_F(SmtpTest, AKeptAttachmentThatIsNoLongerWholeIsLeftOutAndSaidSo) {
    SetSecretKeyPath(path("key/secret.key"));
    qputenv("TEVRF_INSTALL_INI", path("install.ini").toUtf8());
    const QString docs = path("docs");
    const QString work = docs + "/PELUX Revizevera/TEV-RF Configurator";
    auto start = [&] {
        auto s = std::make_unique<Session>();
        s->BeginStartup(1, {}, "/opt/prog", docs);
        s->LoadChannelSettings();
        s->LoadSharedSettings();
        s->PrepareFolders();
        s->options().EnableLogFile = true;
        return s;
    };
    const QByteArray png = AllBytes(5000, 3);
    const QByteArray csv = "datum,vreme\r\n15.12.2026,08:00:00\r\n";
    {
        HangingServer hanging;
        ASSERT_GT(hanging.port(), 0);
        std::unique_ptr<Session> s = start();
        TSMail daily = mail(hanging.port());
        daily.Attachments << TAttachment{"Grafik_1_20261215.png", "image/png", png}
                          << TAttachment{"Merenja_1_20261215.csv", "text/csv", csv};
        s->mailSender().SendMail(daily);
        ASSERT_TRUE(test::RunExitSequence(*s, 0, 0, 600, 800));
    }
    const QString folder = work + "/Outbox_1";
    const QStringList kept = QDir(folder).entryList({"*-1.att"});
    ASSERT_EQ(kept.size(), 1);
    QByteArray damaged = readAll(folder + "/" + kept[0]);
    ASSERT_EQ(damaged, png);
    damaged[100] = char(damaged[100] ^ 0x01);
    writeAll(folder + "/" + kept[0], damaged);
    const QString stray = folder + "/0123456789abcdef0123456789abcdef-1.att";
    const QString interrupted = folder + "/." + kept[0] + ".Ab12Cd";
    writeAll(stray, "left over");
    writeAll(interrupted, "half");
    writeAll(folder + "/notes.txt", "not the outbox's");

    SmtpServer server(tmp.path(), {});
    ASSERT_GT(server.port(), 0);
    writeAll(path("install.ini"), "[MailHost]\nCAFile=" + ca().toUtf8() + "\n");
    ASSERT_TRUE(WriteMailHost(work + "/Settings.ini",
                              {"localhost", QString::number(server.port()), "kiln@example.test", "s3cret-pass"}));
    std::unique_ptr<Session> s = start();
    EXPECT_FALSE(QFile::exists(stray));
    EXPECT_FALSE(QFile::exists(interrupted));
    EXPECT_TRUE(QFile::exists(folder + "/notes.txt"));
    s->mailSender().waitIdle();
    ASSERT_EQ(delivered().size(), 1);
    EXPECT_TRUE(QDir(tmp.path()).entryList({"mail-*-Grafik_1_20261215.png"}).isEmpty());
    const QStringList csvs = QDir(tmp.path()).entryList({"mail-*-Merenja_1_20261215.csv"});
    ASSERT_EQ(csvs.size(), 1);
    EXPECT_EQ(readAll(path(csvs[0])), csv);
    const QByteArray message = readAll(path(delivered()[0]));
    const qsizetype textStart = message.indexOf("Content-Transfer-Encoding: base64\r\n\r\n") + 37;
    const QByteArray text = QByteArray::fromBase64(message.mid(textStart, message.indexOf("\r\n--", textStart) - textStart));
    EXPECT_TRUE(QString::fromUtf8(text).endsWith("\r\nPrilog \"Grafik_1_20261215.png\" nije sačuvan ceo i nije poslat."))
        << text.toStdString();
    EXPECT_TRUE(s->log().lines().contains("Mail: prilog \"Grafik_1_20261215.png\" meila za operater@example.test nije "
                                          "sačuvan ceo, meil se šalje bez njega"))
        << s->log().lines().join('\n').toStdString();
    s.reset();
    EXPECT_FALSE(QFile::exists(work + "/Outbox_1.ini"));
    qunsetenv("TEVRF_INSTALL_INI");
    SetSecretKeyPath(QString());
}

// What an outbox may hold is bounded: beyond ReportOutbox::kMaxMails mails or kMaxBytes of
// attachments the oldest give way, each with a line, and their files go with them.
TEST_F(SmtpTest, TheOutboxKeepsWithinItsBounds) {
    // Builds a mail with just what the outbox needs; host and login are left out because nothing
    // is sent in this test.
    const auto report = [](const QString& to, qint64 bytes) {
        TSMail m;
        m.To = to;
        m.Subject = "Pilana: periodični izveštaj";
        m.Body = {"a"};
        if (bytes > 0)
            m.Attachments << TAttachment{"Grafik.png", "image/png", QByteArray(bytes, 'x')};
        return m;
    };
    struct Case {
        const char* what;
        QList<qint64> sizes;    // one mail per entry, oldest first
        int dropped;            // the oldest this many give way
    };
    // Just over a third of the limit, so two such mails fit and three do not. With a limit of 32
    // this would be 10 + 1 = 11: two make 22, three make 33.
    const qint64 third = ReportOutbox::kMaxBytes / 3 + 1;
    const Case cases[] = {
        {"mails", QList<qint64>(ReportOutbox::kMaxMails + 2, 10), 2},
        {"bytes", {third, third, third}, 1},
        {"one too large", {ReportOutbox::kMaxBytes + 1, 10}, 1},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        ReportOutbox box(dir.path() + "/Outbox_1.ini");
        QList<TSMail> mails;
        for (int i = 0; i < c.sizes.size(); ++i)
            mails << report(QStringLiteral("r%1@example.test").arg(i), c.sizes[i]);
        // The answer holds a line for every mail, kept or dropped, which the loop below checks one
        // by one.
        const QStringList lines = box.add(mails);
        EXPECT_EQ(box.size(), c.sizes.size() - c.dropped) << c.what;
        for (int i = 0; i < c.sizes.size(); ++i) {
            const QString to = QStringLiteral("r%1@example.test").arg(i);
            const QString line = i < c.dropped ? "Mail: meil za " + to + " izbačen iz izlazne pošte (najviše 50 meilova i 32 MB)"
                                               : "Mail: meil za " + to + " nije poslat, šalje se pri sledećem startu";
            EXPECT_TRUE(lines.contains(line)) << c.what << " " << line.toStdString();
        }
        EXPECT_EQ(QDir(box.folder()).entryList(QDir::Files).size(), c.sizes.size() - c.dropped) << c.what;
        // And so it reads back at the next start.
        ReportOutbox again(box.path());
        EXPECT_TRUE(again.load().isEmpty()) << c.what;
        QStringList log;
        const QList<ReportOutbox::Kept> back = again.mails(&log);
        ASSERT_EQ(back.size(), c.sizes.size() - c.dropped) << c.what;
        EXPECT_EQ(back.front().mail.To, QStringLiteral("r%1@example.test").arg(c.dropped)) << c.what;
        EXPECT_EQ(back.front().mail.Attachments.value(0).data.size(), c.sizes[c.dropped]) << c.what;
        EXPECT_TRUE(log.isEmpty()) << c.what;
    }
}

class ScheduleTest : public test::TempDirTest {
protected:
    ManualClock clock{QDateTime(QDate(2026, 12, 15), QTime(7, 50, 0))};
    SlotReadings grid{};
    bool connected = true;
    QList<TSMail> sent;
    QStringList logged;
    // The schedule holds a pointer to grid and callbacks into this fixture. As the last member it
    // is destroyed first, while the others still exist.
    std::unique_ptr<MailSchedule> schedule;

    void SetUp() override {
        // The clock goes in before the schedule is built, so the schedule never sees the real
        // time. The callbacks read the fixture when they are called, so a test may change
        // connected or the settings file afterwards. Mails land in sent, nothing goes to a
        // network.
        Clock::setInstance(&clock);
        SetSecretKeyPath(path("key/secret.key"));
        qputenv("TEVRF_INSTALL_INI", path("none.ini").toUtf8());
        schedule = std::make_unique<MailSchedule>(MailSchedule::Source{
            [this] { return path("Settings.ini"); }, [this] { return connected; },
            [] { return TRegData{"Pilana", "Sušara", ""}; }, &grid, [this](const TSMail& m) { sent << m; },
            [this](const QString& l) { logged << l; }});
    }
    void TearDown() override {
        // The clock is a member of the fixture, so the process-wide pointer to it must be cleared
        // before the fixture goes.
        Clock::setInstance(nullptr);
        SetSecretKeyPath(QString());
        qunsetenv("TEVRF_INSTALL_INI");
    }
    // Writes the whole user table, filled from the first place with the rest left at defaults,
    // together with a valid mail host. A test that wants another host writes it after this call.
    void users(std::initializer_list<TMailUser> list) {
        TMailUsers u;
        int i = 0;
        for (const TMailUser& x : list)
            u[size_t(i++)] = x;
        WriteMailUsers(path("Settings.ini"), u);
        TMailHost h{"smtp.example.test", "587", "kiln@example.test", "pass"};
        WriteMailHost(path("Settings.ini"), h);
    }
    // Runs the one-second timer until the clock shows `until`.
    void runUntil(const QTime& until) {
        // Only the time of day is compared, so `until` must lie later on the same day; an earlier
        // time runs nothing. The tick at `until` itself is included: from 7:50:00 to 8:01:59 the
        // timer is called 719 times.
        while (clock.now().time() < until) {
            clock.advanceMs(1000);
            schedule->TimerMailTimer();
        }
    }
};

TEST_F(ScheduleTest, OneReportAtTheHourAndNoneLaterThatDay) {
    users({{"Pera", "pera@example.test", true, true, false, false, false, 8}});
    // The report for hour 8 does not go on the stroke of the hour: there is none up to 8:01:59 and
    // one by 8:04:00. The long run to 23:59 then shows that the later ticks do not send it again.
    runUntil(QTime(8, 1, 59));
    EXPECT_TRUE(sent.isEmpty());
    runUntil(QTime(8, 4, 0));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].To, "pera@example.test");
    EXPECT_EQ(sent[0].Host, "smtp.example.test");
    EXPECT_EQ(sent[0].Subject, "Pilana: periodični izveštaj");
    runUntil(QTime(23, 59, 0));
    EXPECT_EQ(sent.size(), 1);
}

TEST_F(ScheduleTest, NothingWhileTheScanIsStopped) {
    users({{"Pera", "pera@example.test", true, true, false, false, false, 8}});
    connected = false;
    runUntil(QTime(8, 10, 0));
    EXPECT_TRUE(sent.isEmpty());
}

TEST_F(ScheduleTest, TwoRecipientsWithTheSameHourEachGetOne) {
    // Laza's entry differs from the other two only in the fourth field, besides name and address,
    // so that field alone keeps him out. The reports go in the order of the table.
    users({{"Pera", "pera@example.test", true, true, false, false, false, 8},
           {"Mika", "mika@example.test", true, true, false, false, false, 8},
           {"Laza", "laza@example.test", true, false, false, false, false, 8}});  // not periodic
    runUntil(QTime(9, 0, 0));
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].To, "pera@example.test");
    EXPECT_EQ(sent[1].To, "mika@example.test");
}

// Summer time and clock steps in the zone of a kiln PC in Serbia: the report went twice on the
// autumn change day (02:02 +0200 and 02:02 +0100) and after a step back at New Year, and not at
// all on the spring change day to a recipient of hour 2. One report a local day, at the hour or,
// when the day has no such hour, at the next.
TEST_F(ScheduleTest, OneReportALocalDayThroughSummerTimeAndClockSteps) {
    const test::LocalZone belgrade("Europe/Belgrade");
    struct Case {
        const char* name;
        QDateTime from;
        qint64 seconds;              // how long the clock runs
        int hour;                    // the recipient's
        std::function<void()> step;  // done once, half-way
        QTime sentAt;                // hour and minute of the one report
    };
    const auto local = [](int y, int mo, int d, int h, int mi) { return QDateTime(QDate(y, mo, d), QTime(h, mi)); };
    const std::vector<Case> cases{
        {"autumn change, hour 2", local(2026, 10, 25, 1, 50), 3 * 3600, 2, {}, QTime(2, 2)},
        {"spring change, hour 2", local(2027, 3, 28, 1, 50), 2 * 3600, 2, {}, QTime(3, 2)},
        {"a step back of three minutes after the report", local(2027, 1, 1, 7, 50), 25 * 60, 8,
         [&] { clock.set(clock.now().addSecs(-180)); }, QTime(8, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        clock.set(c.from);
        users({{"Pera", "pera@example.test", true, true, false, false, false, uint16_t(c.hour)}});
        schedule = std::make_unique<MailSchedule>(MailSchedule::Source{
            [this] { return path("Settings.ini"); }, [this] { return connected; },
            [] { return TRegData{"Pilana", "Sušara", ""}; }, &grid, [this](const TSMail& m) { sent << m; },
            [this](const QString& l) { logged << l; }});
        QList<QDateTime> at;
        for (qint64 i = 0; i < c.seconds; ++i) {
            clock.advanceMs(1000);
            if (c.step && i == c.seconds / 2)
                c.step();
            const qsizetype before = sent.size();
            schedule->TimerMailTimer();
            if (sent.size() > before)
                at << clock.now();
        }
        ASSERT_EQ(sent.size(), 1) << (at.size() > 1 ? at[1].toString(Qt::ISODate).toStdString() : "");
        EXPECT_EQ(QTime(at[0].time().hour(), at[0].time().minute()), c.sentAt);
    }
}

// A report due while the account has no sender address is a setting of this PC, not a refusal:
// it waits, said once, and goes once the address is set.
TEST_F(ScheduleTest, AReportWithoutASenderAddressWaitsForIt) {
    users({{"Pera", "pera@example.test", true, true, false, false, false, 8}});
    WriteMailHost(path("Settings.ini"), TMailHost{"smtp.example.test", "587", "", "pass"});
    runUntil(QTime(8, 20, 0));
    EXPECT_TRUE(sent.isEmpty());
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged[0], "Mail: adresa pošiljaoca \"\" nije korektna, izveštaj čeka dok se ne podesi");
    WriteMailHost(path("Settings.ini"), TMailHost{"smtp.example.test", "587", "kiln@example.test", "pass"});
    runUntil(QTime(9, 30, 0));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].To, "pera@example.test");
    EXPECT_EQ(sent[0].From, "kiln@example.test");
    EXPECT_EQ(logged.size(), 1);
}

// An address with a control character that reached the file by hand: no report goes to it, one
// line says so. (A lone CR is a line end of the file: what follows it is a line of its own.)
TEST_F(ScheduleTest, ARecipientTheDialogWouldRefuseGetsNothing) {
    users({{"Pera", "pera@example.test", true, true, false, false, false, 8},
           {"Mika", "mika@example.test", true, true, false, false, false, 8}});
    QByteArray file = readAll(path("Settings.ini"));
    file.replace("Mail=mika@example.test", "Mail=mika@example.test\x1bRCPT TO:<x@example.test>");
    writeAll(path("Settings.ini"), file);
    runUntil(QTime(8, 10, 0));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].To, "pera@example.test");
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged[0], "Mail: adresa \"mika@example.test\\x1bRCPT TO:<x@example.test>\" nije korektna, izveštaj nije poslat");
}

TEST(Mail, TheSenderRefusesAnAddressWithALineEnd) {
    TSMail m{"kiln@example.test", "op@example.test\rRCPT TO:<x@example.test>", "s", {"b"}, "localhost", "1", "u", "p"};
    // The exact text matters: it names the address and not a connection error, so the address is
    // judged before any attempt to reach the server.
    EXPECT_EQ(MailSender::sendNow(m, QString()), "address \"op@example.test\\rRCPT TO:<x@example.test>\" is not valid");
    m.To = "op@example.test";
    m.From = "kiln@example.test>";
    EXPECT_NE(MailSender::sendNow(m, QString()), "");
}

TEST_F(ScheduleTest, AMailPortThatIsNoNumberSkipsTheCheck) {
    users({{"Pera", "pera@example.test", true, true, false, false, false, 8}});
    TMailHost h{"smtp.example.test", "x587", "kiln@example.test", "pass"};
    WriteMailHost(path("Settings.ini"), h);
    runUntil(QTime(8, 10, 0));
    EXPECT_TRUE(sent.isEmpty());
    ASSERT_FALSE(logged.isEmpty());
    EXPECT_TRUE(logged[0].contains("x587"));
}


// The mail server is down for an hour of the injected clock, with a restart of the program in
// between: the alarm mail is kept in the outbox file, tried again with growing pauses, and
// arrives once when the server is back, with the clearing that came meanwhile folded in.
TEST_F(SmtpTest, AnAlarmMailArrivesOnceWhenTheServerIsBackAlsoAcrossARestart) {
    SetSecretKeyPath(path("key/secret.key"));
    qputenv("TEVRF_INSTALL_INI", path("install.ini").toUtf8());
    writeAll(path("install.ini"), "[MailHost]\nCAFile=" + ca().toUtf8() + "\n");
    ManualClock clock(QDateTime(QDate(2026, 12, 15), QTime(2, 0, 0)));
    Clock::setInstance(&clock);
    const QString docs = path("docs");
    const QString work = docs + "/PELUX Revizevera/TEV-RF Configurator";
    // Bound but not listened on until it is "back": a client is refused there meanwhile, and no
    // other program can take the port.
    SmtpServer server(tmp.path(), {"--listen-later"});
    const int port = server.port();
    ASSERT_GT(port, 0);
    auto start = [&] {
        auto s = std::make_unique<Session>();
        s->BeginStartup(1, {}, "/opt/prog", docs);
        s->LoadChannelSettings();
        s->LoadSharedSettings();
        s->PrepareFolders();
        return s;
    };
    std::unique_ptr<Session> s = start();
    const QString shared = work + "/Settings.ini";
    ASSERT_TRUE(WriteMailHost(shared, {"localhost", QString::number(port), "kiln@example.test", "s3cret-pass"}));
    TMailUsers users;
    users[2] = {"Dežurni", "dezurni@example.test", true, false, false, false, false, 0, true};
    users[4] = {"Bez alarma", "drugi@example.test", true, true, false, false, false, 8, false};
    ASSERT_TRUE(WriteMailUsers(shared, users));
    AlarmRules rules = s->alarms().rules();
    rules.kind[size_t(AlarmSeries::Temp)].high = 85.0;
    rules.kind[size_t(AlarmSeries::Temp)].holdMinutes = 2;
    ASSERT_TRUE(s->alarms().SetRules(rules).ok());

    // One minute of the clock: a reading of T/EMC 1, the hub's tick, the sender's answer.
    int minutes = 0;
    auto minute = [&](double temp) {
        clock.advanceMs(60'000);
        ++minutes;
        TSlotReading r;
        r.Status = ReadingStatus::Ok;
        r.Value1 = 100;
        r.Value1Ready = r.Value2Ready = true;
        r.Value2 = int16_t(temp * 10);
        s->alarms().engine().reading(1, r, clock.now());
        s->alarms().Tick();
        s->mailSender().waitIdle();
        QCoreApplication::processEvents();
    };
    for (double t : {80.0, 86.0, 86.0, 86.0})
        minute(t);
    ASSERT_EQ(s->alarms().engine().openAlarms().size(), 1);
    const QString outbox = s->alarms().OutboxFile();
    EXPECT_TRUE(QFile::exists(outbox));
    while (minutes < 30)
        minute(86);
    minute(80);  // cleared while the server is still down: folded into the waiting mail
    EXPECT_EQ(s->alarms().outbox().waiting(), 1);
    EXPECT_GE(s->alarms().outbox().entries().value(0).attempts, 4);  // 1, 2, 4, 8 ... minutes apart

    // A restart while the server is down.
    s->StopMail();
    s.reset();
    ASSERT_TRUE(QFile::exists(outbox));
    EXPECT_FALSE(readAll(outbox).contains("s3cret-pass"));
    s = start();
    EXPECT_EQ(s->alarms().outbox().waiting(), 1);
    while (minutes < 64)
        minute(80);
    EXPECT_TRUE(delivered().isEmpty());

    ASSERT_TRUE(server.listen());
    while (minutes < 64 + 45)
        minute(80);
    ASSERT_EQ(delivered().size(), 1);
    EXPECT_EQ(s->alarms().outbox().waiting(), 0);
    const QByteArray message = readAll(path(delivered()[0]));
    EXPECT_TRUE(message.contains("dezurni@example.test"));
    // The subject names the latest change it carries.
    EXPECT_EQ(decodedSubject(message), ": alarm - T/EMC 1: temperatura 80.0 °C ponovo ispod granice 85.0 °C");
    const QStringList body =
        QString::fromUtf8(QByteArray::fromBase64(message.mid(message.indexOf("\r\n\r\n") + 4))).split("\r\n");
    ASSERT_EQ(body.size(), 4) << body.join('\n').toStdString();
    EXPECT_EQ(body[0], " - Kanal_1");
    EXPECT_EQ(body[1], "15.12.2026. 02:04:00\taktiviran\tT/EMC 1: temperatura 86.0 °C iznad granice 85.0 °C");
    EXPECT_EQ(body[2], "15.12.2026. 02:31:00\tprestao\tT/EMC 1: temperatura 80.0 °C ponovo ispod granice 85.0 °C");
    EXPECT_EQ(body[3], "Spojeno u ovaj meil: 1 promena posle prve");
    s->StopMail();
    s.reset();
    Clock::setInstance(nullptr);
    qunsetenv("TEVRF_INSTALL_INI");
    SetSecretKeyPath(QString());
}

// The alarms open at exit are the same alarms after the start: no new "aktiviran" line, no new
// mail, no new batch report, the acknowledgement kept. One whose condition went away meanwhile
// (here: the limit moved) clears as usual, its line naming the limit it was judged against and
// nobody as the one who cleared it. Readings from the simulator's drying run, mails through the
// real server.
TEST_F(SmtpTest, OpenAlarmsAndTheirAcknowledgementsOutliveARestart) {
    SetSecretKeyPath(path("key/secret.key"));
    qputenv("TEVRF_INSTALL_INI", path("install.ini").toUtf8());
    SmtpServer server(tmp.path(), {});
    ASSERT_GT(server.port(), 0);
    writeAll(path("install.ini"), "[MailHost]\nCAFile=" + ca().toUtf8() + "\n");
    ManualClock clock(QDateTime(QDate(2026, 12, 15), QTime(6, 0, 0)));
    Clock::setInstance(&clock);
    const QString docs = path("docs");
    const QString work = docs + "/PELUX Revizevera/TEV-RF Configurator";
    int reports = 0;
    auto start = [&] {
        auto s = std::make_unique<Session>();
        s->BeginStartup(1, {}, "/opt/prog", docs);
        s->LoadChannelSettings();
        s->options().EnableLogFile = true;
        s->LoadSharedSettings();
        s->PrepareFolders();
        s->batch().setReport([&](const QString& file, const QDateTime&, const QDateTime&) -> Result<> {
            ++reports;
            QFile f(file);
            if (f.open(QIODevice::WriteOnly) && f.write("%PDF-1.4\n") > 0)
                return {};
            return Failure{f.errorString()};
        });
        return s;
    };
    std::unique_ptr<Session> s = start();
    const QString shared = work + "/Settings.ini";
    ASSERT_TRUE(WriteMailHost(shared, {"localhost", QString::number(server.port()), "kiln@example.test", "s3cret-pass"}));
    TMailUsers users;
    users[0] = {"Dežurni", "dezurni@example.test", true, false, false, false, false, 0, true};
    ASSERT_TRUE(WriteMailUsers(shared, users));
    AlarmRules rules = s->alarms().rules();
    rules.kind[size_t(AlarmSeries::Temp)].high = 60.0;
    rules.kind[size_t(AlarmSeries::Temp)].holdMinutes = 0;
    rules.targetMoisture = 99.0;  // every wood probe is below it from the start
    rules.probeSilentMinutes = 0;
    rules.batteryVolts.reset();
    rules.mailFoldMinutes = 0;
    ASSERT_TRUE(s->alarms().SetRules(rules).ok());

    DryingRun run(clock);
    // Ten minutes of the clock: one round of the scan, the hub's tick, the sender's answers.
    auto round = [&] {
        clock.advanceMs(10 * kMinuteMs);
        for (int n = 1; n <= kProbeSlots; ++n)
            s->alarms().engine().reading(n, run.read(n), clock.now());
        s->alarms().Tick();
        s->mailSender().waitIdle();
        QCoreApplication::processEvents();
    };
    const auto openHigh = [&] {
        int n = 0;
        for (const OpenAlarm& a : s->alarms().engine().openAlarms())
            n += a.raised.rule == "high.temp";
        return n;
    };
    for (int i = 0; i < 600 && openHigh() < kAirProbeSlots; ++i)
        round();
    ASSERT_EQ(openHigh(), kAirProbeSlots);
    for (int i = 0; i < 10 && s->alarms().outbox().waiting() > 0; ++i)
        round();
    EXPECT_TRUE(s->alarms().Acknowledge("high.temp", "T/EMC 1", "Pera"));
    const QDateTime seen = clock.now();
    round();
    const QString history = s->alarms().HistoryFile();
    const auto linesOf = [&](const char* kind) { return readAll(history).count(QByteArray("\t") + kind + "\t"); };
    EXPECT_EQ(linesOf("aktiviran"), kAirProbeSlots + 1);
    EXPECT_EQ(reports, 1);
    // A batch with no chart point in it is no report to mail.
    EXPECT_TRUE(s->log().lines().contains("Izveštaj o sušenju: nema merenja u periodu, ne šalje se"));
    const int mails = int(delivered().size());
    EXPECT_EQ(mails, kAirProbeSlots + 1);
    const QList<OpenAlarm> before = s->alarms().engine().openAlarms();

    s->StopMail();
    s.reset();
    s = start();
    EXPECT_TRUE(s->log().lines().contains(QStringLiteral("Alarmi: %1 otvoren(ih) iz prethodnog rada").arg(kAirProbeSlots + 1)));
    for (int i = 0; i < 3; ++i)
        round();
    const QList<OpenAlarm> after = s->alarms().engine().openAlarms();
    ASSERT_EQ(after.size(), before.size());
    for (int i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].raised.rule, before[i].raised.rule);
        EXPECT_EQ(after[i].raised.source, before[i].raised.source);
        EXPECT_EQ(after[i].raised.raisedAt, before[i].raised.raisedAt);
        EXPECT_EQ(after[i].raised.text, before[i].raised.text);
        EXPECT_EQ(after[i].acknowledged, after[i].raised.source == "T/EMC 1" && after[i].raised.rule == "high.temp");
    }
    const auto first = std::find_if(after.begin(), after.end(), [](const OpenAlarm& a) { return a.raised.source == "T/EMC 1"; });
    ASSERT_NE(first, after.end());
    EXPECT_EQ(first->by, "Pera");
    EXPECT_EQ(first->acknowledgedAt, seen);
    EXPECT_EQ(linesOf("aktiviran"), kAirProbeSlots + 1);
    EXPECT_EQ(delivered().size(), mails);
    EXPECT_EQ(reports, 1);

    // The limit moved above the temperature: each clears once, judged against the new limit.
    rules.kind[size_t(AlarmSeries::Temp)].high = 95.0;
    ASSERT_TRUE(s->alarms().SetRules(rules).ok());
    round();
    round();
    EXPECT_EQ(openHigh(), 0);
    EXPECT_EQ(linesOf("prestao"), kAirProbeSlots);
    const QStringList lines = QString::fromUtf8(readAll(history)).split("\r\n", Qt::SkipEmptyParts);
    const auto cleared = std::find_if(lines.begin(), lines.end(),
                                      [](const QString& l) { return l.contains("\tprestao\thigh.temp\tT/EMC 1\t"); });
    ASSERT_NE(cleared, lines.end());
    const QStringList cols = cleared->split('\t');
    ASSERT_EQ(cols.size(), 9);
    EXPECT_EQ(cols[6], "95.0");  // the limit column
    EXPECT_EQ(cols[7], "");      // who: nobody, the condition went away
    EXPECT_TRUE(cols[8].endsWith("ponovo ispod granice 95.0 °C")) << cols[8].toStdString();
    s->StopMail();
    s.reset();
    Clock::setInstance(nullptr);
    qunsetenv("TEVRF_INSTALL_INI");
    SetSecretKeyPath(QString());
}

} // namespace
} // namespace tev
