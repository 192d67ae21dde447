// The parity, data-bit and stop-bit words of a hand-edited or older channel file keep their meaning:
// the serial line runs with what the file says (its termios, read at the pseudo-terminal's far end)
// and the gateway is asked for it (its set-up line). Only a word that is none of the known
// spellings is logged, with the meaning taken.
#include "base/documents_folder.h"
#include "base/settings_store.h"
#include "link/link_control.h"
#include "session/session.h"
#include "support/fake_gateway.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace tev {
namespace {

class LineWordsTest : public test::TempDirTest {
protected:
    void SetUp() override {
        SetSecretKeyPath(path("key/secret.key"));
        qputenv("TEVRF_INSTALL_INI", path("none.ini").toUtf8());
    }
    void TearDown() override {
        SetSecretKeyPath(QString());
        qunsetenv("TEVRF_INSTALL_INI");
    }
    // A session started on a channel file with these [Comm] lines.
    std::unique_ptr<Session> start(const QByteArray& comm) {
        writeAll(path("k.cli"), "[Comm]\r\n" + comm + "[Options]\r\nEnableLogFile=1\r\n");
        auto s = std::make_unique<Session>();
        s->BeginStartup(1, {"-c" + path("k.cli")}, "/opt/prog", path("docs"));
        s->LoadChannelSettings();
        return s;
    }
    static QStringList notes(const Session& s) { return s.log().lines().filter("Neispravno"); }
};

TEST_F(LineWordsTest, TheFilesWordsRunTheLineAsTheyMean) {
    const struct {
        const char *parity, *dataBits, *stopBits;
        // What the line runs with: odd parity and two stop bits as its termios shows them (one and
        // a half is sent as two: the line knows no other), the bits of a character as the link
        // reckons them (data, parity, the stop-bits code, 2).
        bool odd, twoStop;
        int bits;
        // The words the gateway is asked for.
        const char* gateway;
        const char* note;  // the one line logged, if any
    } rows[] = {
        {"E", "8", "1", false, false, 11, "PARITY=EVEN DATAB=8 STOPB=1", nullptr},
        {"even", "7", "2", false, true, 12, "PARITY=EVEN DATAB=7 STOPB=2", nullptr},
        {"EVEN", "8", "1", false, false, 11, "PARITY=EVEN DATAB=8 STOPB=1", nullptr},
        {"O", "6", "1", true, false, 9, "PARITY=ODD DATAB=6 STOPB=1", nullptr},
        {"odd", "5", "1.5", true, true, 9, "PARITY=ODD DATAB=5 STOPB=1.5", nullptr},
        {"N", "8", "1", false, false, 10, "PARITY=NONE DATAB=8 STOPB=1", nullptr},
        {"none", "7", "1", false, false, 9, "PARITY=NONE DATAB=7 STOPB=1", nullptr},
        {"NONE", "8", "2", false, true, 12, "PARITY=NONE DATAB=8 STOPB=2", nullptr},
        {"MARK", "8", "1", false, false, 10, "PARITY=NONE DATAB=8 STOPB=1", nullptr},
        {"", "8", "1", false, false, 10, "PARITY=NONE DATAB=8 STOPB=1", nullptr},
        {"SPACE", "8", "1", false, false, 10, "PARITY=NONE DATAB=8 STOPB=1",
         "Neispravno podešavanje Parity=\"SPACE\" - uzeto NONE"},
        {"EVEN", "9", "1", false, false, 11, "PARITY=EVEN DATAB=8 STOPB=1",
         "Neispravno podešavanje DataBits=\"9\" - uzeto 8"},
        {"EVEN", "", "1", false, false, 11, "PARITY=EVEN DATAB=8 STOPB=1",
         "Neispravno podešavanje DataBits=\"\" - uzeto 8"},
        {"EVEN", "8", "3", false, true, 12, "PARITY=EVEN DATAB=8 STOPB=1.5",
         "Neispravno podešavanje StopBits=\"3\" - uzeto 1.5"},
    };
    for (const auto& r : rows) {
        const std::string row = std::string(r.parity) + "/" + r.dataBits + "/" + r.stopBits;
        SCOPED_TRACE(row);
        const QByteArray words = QByteArray("Parity=") + r.parity + "\r\nDataBits=" + r.dataBits +
                                 "\r\nStopBits=" + r.stopBits + "\r\n";

#ifndef _WIN32
        // The serial line. (Not under Wine: a pseudo-terminal takes no parity bit, and Wine refuses
        // a line set-up that does not stick.)
        test::PtyPair pty;
        ASSERT_TRUE(pty.ok());
        // The far end reads the line's settings as the simulator does: on a descriptor of the
        // line's own side (the master keeps settings of its own).
        const int line = ::open(pty.path().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(line, 0);
        {
            auto s = start(words + "Type=0\r\nCOMPort=" + pty.path().toLocal8Bit() + "\r\n");
            EXPECT_EQ(notes(*s), r.note ? QStringList{QString::fromUtf8(r.note)} : QStringList{});
            // No scan runs: the link is this test's, with the settings as the scan gets them.
            s->link().settings() = s->commSetup();
            ASSERT_TRUE(s->link().LinkOpen().ok());
            ASSERT_TRUE(s->link().LinkSetup().ok()) << s->link().state().Message.toStdString();
            termios far{};
            const int got = ::tcgetattr(line, &far);
            ::close(line);
            ASSERT_EQ(got, 0);
            // (A pseudo-terminal's driver keeps 8 data bits and clears the parity-enable flag
            // whatever it is asked; odd parity and the stop bits it keeps.)
            EXPECT_EQ((far.c_cflag & PARODD) != 0, r.odd);
            EXPECT_EQ((far.c_cflag & CSTOPB) != 0, r.twoStop);
            constexpr double kBaud = 57600;
            EXPECT_NEAR(s->link().state().CharTime * kBaud / 1000, r.bits, 1e-9);
            s->link().LinkClose();
        }
#endif

        // The gateway.
        test::FakeGateway gateway([](const QByteArray& line) { return test::FakeGateway::standard(line, {}); });
        auto s = start(words + "Type=1\r\nTCPHost=127.0.0.1\r\nTCPPort=" + QByteArray::number(gateway.port()) + "\r\n");
        s->link().state().GatewayUser = "TEV-cn1";
        s->link().settings() = s->commSetup();
        ASSERT_TRUE(s->link().LinkOpen().ok());
        ASSERT_TRUE(s->link().LinkSetup().ok());
        s->link().LinkClose();
        const QByteArrayList received = gateway.received();
        ASSERT_EQ(received.size(), 2);
        EXPECT_EQ(received[1], "BAUD=57600 " + QByteArray(r.gateway) + " RET=3");
    }
}

} // namespace
} // namespace tev
