// The web server's options in the channel file, the --web option and the files by which the copies
// on one PC find each other.
#include "http_client.h"
#include "support/protected_value.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include "base/secret_box.h"
#include "web/web_auth.h"
#include "web/web_peers.h"
#include "web/web_settings.h"

#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <QCoreApplication>

#include <csignal>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tev {
namespace {

// Checks how the web server's options get from the channel file or the command line into the
// program, and how running copies are found. The fixture gives each test a temporary directory,
// where a small channel file stands in for an installation. Options and password go through
// ReadWebOptions and WriteWebOptions, and the same SecretBox key file must be used for both or the
// password does not come back. Two tests start the real binary and judge it by its exit code, its
// output and the file it leaves. Endpoint parsing needs no directory and runs without the fixture.
class WebSettings : public test::TempDirTest {};

TEST_F(WebSettings, OffOnLoopbackByDefaultAndThePasswordStoredOnlyProtected) {
    const QString cli = path("k.cli");
    writeAll(cli, "[Comm]\r\nTCPPort=1\r\n");
    SecretBox box(path("cfg/secret.key"));
    TWebOptions r;
    EXPECT_FALSE(ReadWebOptions(cli, 3, r, box));
    EXPECT_FALSE(r.Enabled);
    EXPECT_EQ(r.Address, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(r.Port, 8083);
    EXPECT_TRUE(r.PasswordVerifier.isEmpty());
    EXPECT_TRUE(readAll(cli).contains("[Web]\r\nEnabled=0\r\n"));
    EXPECT_TRUE(readAll(cli).contains("[Comm]\r\nTCPPort=1\r\n"));

    r.Enabled = true;
    r.Address = QStringLiteral("0.0.0.0");
    r.Port = 9001;
    r.PasswordVerifier = MakePasswordVerifier(QStringLiteral("Sušara-7"), 2000);
    QString problem;
    ASSERT_TRUE(WriteWebOptions(cli, r, box, &problem));
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    const QByteArray file = readAll(cli);
    EXPECT_TRUE(file.contains("Password=!"));
    EXPECT_FALSE(file.contains("pbkdf2"));
    EXPECT_FALSE(file.contains(QStringLiteral("Sušara").toUtf8()));

    TWebOptions back;
    ReadWebOptions(cli, 3, back, box, &problem);
    EXPECT_TRUE(problem.isEmpty());
    EXPECT_TRUE(back.Enabled);
    EXPECT_EQ(back.Address, QStringLiteral("0.0.0.0"));
    EXPECT_EQ(back.Port, 9001);
    EXPECT_TRUE(CheckPassword(back.PasswordVerifier, QStringLiteral("Sušara-7").toUtf8()));
    // Written again unchanged, the stored form stays as it was.
    ASSERT_TRUE(WriteWebOptions(cli, back, box));
    EXPECT_EQ(readAll(cli), file);

    // Another user's key (or a lost one): no password, and the operator is told.
    TWebOptions lost;
#ifdef _WIN32
    writeAll(cli, test::WithProtectedValueDamaged(file, "Password"));
    ReadWebOptions(cli, 3, lost, box, &problem);
#else
    ReadWebOptions(cli, 3, lost, SecretBox(path("other/secret.key")), &problem);
#endif
    EXPECT_TRUE(lost.PasswordVerifier.isEmpty());
    EXPECT_FALSE(problem.isEmpty());
}

TEST_F(WebSettings, TheServiceGetsItsPasswordFromStandardInput) {
    const QString cli = path("k.cli");
    writeAll(cli, "[Comm]\r\nTCPPort=1\r\n");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Sends the child's key file into the temporary directory, where the read below opens it as
    // cfg/tevrf/secret.key. Without this the test could not decrypt what the child stored.
    env.insert("XDG_CONFIG_HOME", path("cfg"));
    p.setProcessEnvironment(env);
    p.start(TEVRF_BINARY, {"--set-web-password", "-c" + cli, "--channel", "2"});
    ASSERT_TRUE(p.waitForStarted());
    // The newline ends the password without being part of it: the check below matches the text
    // alone.
    p.write("peć na 80\n");
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QByteArray file = readAll(cli);
    EXPECT_FALSE(file.contains("peć"));
    TWebOptions r;
    ReadWebOptions(cli, 2, r, SecretBox(path("cfg/tevrf/secret.key")));
    // Setting a password does not switch the server on.
    EXPECT_FALSE(r.Enabled);
    EXPECT_EQ(r.Port, 8082);
    EXPECT_TRUE(CheckPassword(r.PasswordVerifier, QStringLiteral("peć na 80").toUtf8()));

    QProcess empty;
    empty.start(TEVRF_BINARY, {"--set-web-password", "-c" + cli});
    empty.closeWriteChannel();
    ASSERT_TRUE(empty.waitForFinished(30000));
    EXPECT_EQ(empty.exitCode(), 2);
}

TEST(WebEndpoint, AddressAndPortFromTheCommandLine) {
    const std::vector<std::tuple<QString, QHostAddress, int>> good = {
        {"127.0.0.1:8081", QHostAddress("127.0.0.1"), 8081},
        {"0.0.0.0:80", QHostAddress("0.0.0.0"), 80},
        {"*:8082", QHostAddress(QHostAddress::Any), 8082},
        {"[::1]:8083", QHostAddress("::1"), 8083},
        {"localhost:8084", QHostAddress(QHostAddress::LocalHost), 8084},
        {"192.168.1.20:0", QHostAddress("192.168.1.20"), 0},  // a free port, named in the log
    };
    for (const auto& [text, address, port] : good) {
        SCOPED_TRACE(text.toStdString());
        const auto e = ParseWebEndpoint(text);
        // Must be ASSERT, since the next lines dereference the result.
        ASSERT_TRUE(e);
        EXPECT_EQ(e->address, address);
        EXPECT_EQ(e->port, port);
    }
    // Refused are a missing host or port, a name other than localhost, a port outside 0 to 65535,
    // text after the digits, and an IPv6 address without brackets, where the port's colon cannot
    // be told from the address's own.
    for (const char* bad : {"", "8081", ":8081", "host:8081", "1.2.3.4:65536", "1.2.3.4:-1", "::1:8081",
                            "1.2.3.4:80x", "1.2.3.4"})
        EXPECT_FALSE(ParseWebEndpoint(QString::fromLatin1(bad))) << bad;

    // An absent option and a broken one both give no endpoint; only this flag tells them apart.
    bool malformed = false;
    EXPECT_FALSE(WebEndpointOption({"--headless", "-cX"}, &malformed));
    EXPECT_FALSE(malformed);
    EXPECT_EQ(WebEndpointOption({"--web", "127.0.0.1:9000"})->port, 9000);
    EXPECT_EQ(WebEndpointOption({"--web=127.0.0.1:9001"})->port, 9001);
    EXPECT_FALSE(WebEndpointOption({"--web"}, &malformed));
    EXPECT_TRUE(malformed);
}

TEST_F(WebSettings, CopiesFindTheOthersThatRunAndIgnoreStaleFiles) {
    const QString dir = tmp.path();
    // A process that has ended: its file is stale.
#ifdef _WIN32
    QProcess ended;
    ended.start(QStringLiteral(TEVRF_BINARY), {QStringLiteral("--version")});
    ASSERT_TRUE(ended.waitForStarted(30000));
    const qint64 gone = ended.processId();
    ASSERT_TRUE(ended.waitForFinished(30000));
#else
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ::waitpid(gone, nullptr, 0);
#endif
    const qint64 me = QCoreApplication::applicationPid();
    ASSERT_TRUE(WriteWebPeer(dir, {1, me, QStringLiteral("127.0.0.1"), 8081, false}));
    ASSERT_TRUE(WriteWebPeer(dir, {2, me, QStringLiteral("0.0.0.0"), 8082, true}));
    ASSERT_TRUE(WriteWebPeer(dir, {3, gone, QStringLiteral("127.0.0.1"), 8083, false}));
    writeAll(WebPeerFile(dir, 4), "not json");
    writeAll(WebPeerFile(dir, 5), R"({"channel":6,"pid":1,"address":"127.0.0.1","port":8085})");
    writeAll(WebPeerFile(dir, 7), R"({"channel":7,"pid":1,"address":"<script>","port":8087})");
    QFile::link(WebPeerFile(dir, 2), WebPeerFile(dir, 8));  // never through a link

    const QJsonArray fromOne = ReadWebPeers(dir, 1);
    ASSERT_EQ(fromOne.size(), 1);
    EXPECT_EQ(fromOne[0].toObject(), (QJsonObject{{"channel", 2}, {"address", "0.0.0.0"}, {"port", 8082}, {"tls", true}}));
    EXPECT_EQ(ReadWebPeers(dir, 2).size(), 1);
    RemoveWebPeer(dir, 2);
    EXPECT_TRUE(ReadWebPeers(dir, 1).isEmpty());
    EXPECT_TRUE(ReadWebPeers(QString(), 1).isEmpty());
}

// The operator learns where the page is from the log, also with the log file off and with a port
// the system chose.
TEST_F(WebSettings, TheLogNamesTheAddressTheServerListensOn) {
    const QString cli = path("k.cli");
    writeAll(cli, "[Comm]\r\nTCPHost=127.0.0.1\r\nTCPPort=1\r\n[Options]\r\nEnableLogFile=0\r\n");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TEVRF_LOCK_DIR", tmp.path());
    p.setProcessEnvironment(env);
    p.start(TEVRF_BINARY, {"--headless", "-c" + cli, "--web", "127.0.0.1:0"});
    ASSERT_TRUE(p.waitForStarted());
    QByteArray out;
    const QRegularExpression line(QStringLiteral("(?:^|\n)Web: http://127\\.0\\.0\\.1:([0-9]+)/\r?\n"));
    QRegularExpressionMatch m;
    const bool named = test::waitUntil(
        [&] {
            p.waitForReadyRead(50);
            out += p.readAllStandardOutput();
            m = line.match(QString::fromUtf8(out));
            return m.hasMatch();
        },
        20000);
    EXPECT_TRUE(named) << out.toStdString();
    if (named) {
        const quint16 port = quint16(m.captured(1).toUInt());
        EXPECT_NE(port, 0);
        EXPECT_EQ(test::Fetch(port, test::Get("/api/v1/peers")).status, 200);
    }
#ifdef _WIN32
    // (How it ends on a console event is not this case's matter.)
    p.kill();
#else
    ::kill(pid_t(p.processId()), SIGTERM);
#endif
    ASSERT_TRUE(p.waitForFinished(10000));
}

} // namespace
} // namespace tev
