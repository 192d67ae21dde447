#include "link/link_control.h"
#include "link/link_status.h"
#include "support/pty_pair.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "support/fake_gateway.h"
#ifndef _WIN32
#include "support/held_in_child.h"

#include <csignal>
#include <sys/wait.h>
#endif

namespace tev {
namespace {

using test::PtyPair;

const QByteArray kAnswer("\x02\xa2" "7000" "70\x03", 9);

// The line the pseudo-terminal tests run: under Wine without parity, since Wine refuses a set-up
// that does not stick and pseudo-terminals take no parity bit.
#ifdef _WIN32
const QString kPtyParityWord = QStringLiteral("NONE");
constexpr double kPtyCharTimeMs = 10000.0 / 57600;
#else
const QString kPtyParityWord = QStringLiteral("EVEN");
constexpr double kPtyCharTimeMs = 11000.0 / 57600;  // 0.19097
#endif

class SerialLink : public ::testing::Test {
protected:
    PtyPair pty;
    TCommSetup setup;
    Link link{setup};
    std::vector<int> pauses;
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        setup.Type = 0;
        setup.COMPort = pty.path();
        setup.Parity = kPtyParityWord;
        link.setSleeper([this](int ms) { pauses.push_back(ms); });
    }
};

TEST_F(SerialLink, OpenSetupTimeoutsExchangeClose) {
    ASSERT_TRUE(link.LinkOpen().ok());
    EXPECT_EQ(link.state().Message, "Open: " + pty.path());
    EXPECT_EQ(link.state().Status, StatusOk);
    ASSERT_TRUE(link.LinkSetup().ok());
    EXPECT_EQ(link.state().Message, "Setup port: 57600,8," + kPtyParityWord + ",1,3");
    EXPECT_NEAR(link.state().CharTime, kPtyCharTimeMs, 1e-5);
    ASSERT_TRUE(link.LinkTimeouts(65, 9).ok());
    EXPECT_EQ(link.state().Message, "TimeOutRec=10, TimeOutTrans=10");

    EXPECT_EQ(link.LinkSendText("\x01\xa2" "7000" "70\x04").status, StatusOk);
    EXPECT_EQ(pty.read(9, 1000).size(), 9);
    pty.write(kAnswer);
    QByteArray text;
    EXPECT_EQ(link.LinkReceiveText(text).status, StatusOk);
    EXPECT_EQ(text, kAnswer);
    EXPECT_EQ(link.LinkReceiveText(text).status, StatusNoAnswer);
    EXPECT_TRUE(text.isEmpty());
    EXPECT_EQ(pauses, (std::vector<int>{1, 1, 1}));  // WaitBeforeSend, WaitBeforeReceive twice

    EXPECT_TRUE(link.LinkClose().ok());
    EXPECT_EQ(link.state().Message, "Close: " + pty.path());
    EXPECT_FALSE(link.serial().isOpen());
}

TEST_F(SerialLink, APortHeldElsewhereIsUsed) {
#ifdef _WIN32
    // A port is held by its handle, whoever opened it: another one here stands for another program.
    SerialPort other;
    ASSERT_TRUE(other.PortOpen(pty.path()));
#else
    test::HeldInChild other([&] { return (new SerialPort)->PortOpen(pty.path()); });
    ASSERT_TRUE(other.ok());
#endif
    EXPECT_FALSE(link.LinkOpen().ok());
    EXPECT_EQ(link.state().Message, "Error: " + pty.path() + " - used");
    EXPECT_EQ(link.state().Status, StatusPortFailure);
}

TEST_F(SerialLink, ABaudThatIsNoNumberFailsSetupWithAReason) {
    setup.Baud = "user";
    ASSERT_TRUE(link.LinkOpen().ok());
    EXPECT_FALSE(link.LinkSetup().ok());
    EXPECT_EQ(link.state().Status, StatusPortFailure);
    EXPECT_EQ(link.state().Message, "Error setup port - baud rate \"user\" is not a number");
}

TEST_F(SerialLink, FailuresWithoutAnOpenPort) {
    EXPECT_FALSE(link.LinkSetup().ok());
    EXPECT_EQ(link.state().Message, "Error setup port");
    EXPECT_FALSE(link.LinkTimeouts(9, 9).ok());
    EXPECT_EQ(link.state().Message, "Error setup timeout - ");
    EXPECT_EQ(link.LinkSendText("x").status, StatusPortFailure);
}

TEST_F(SerialLink, AVanishedDeviceGivesStatus13) {
#ifdef _WIN32
    GTEST_SKIP() << "Wine reads a pseudo-terminal whose far end is gone as a silent line";
#endif
    ASSERT_TRUE(link.LinkOpen().ok());
    ASSERT_TRUE(link.LinkSetup().ok());
    ASSERT_TRUE(link.LinkTimeouts(9, 9).ok());
    pty.closeMaster();
    QByteArray text;
    EXPECT_EQ(link.LinkReceiveText(text).status, StatusPortFailure);
}

TEST_F(SerialLink, TimeoutTable) {
    ASSERT_TRUE(link.LinkOpen().ok());
    struct Case {
        const char* baud;
        const char* parity;
        uint16_t timeOut;
        bool redirect;
        int a, b, r, t;
    } cases[] = {
        {"57600", "EVEN", 10, false, 65, 9, 10, 10},
        {"57600", "EVEN", 10, true, 65, 9, 30, 10},
        {"57600", "EVEN", 0, false, 65, 9, 12, 2},   // 12.41 and 1.72
        {"57600", "EVEN", 0, true, 65, 9, 37, 2},
        {"4000", "NONE", 0, false, 1, 3, 2, 8},      // 2.5 rounds to 2, 7.5 to 8: halves to even
        {"230400", "EVEN", 0, false, 9, 9, 0, 0},   // rounds to 0 and falls back to TimeOut 0
        {"x", "EVEN", 10, false, 65, 9, 10, 10},
    };
    for (const Case& c : cases) {
        setup.Baud = c.baud;
        setup.Parity = c.parity;
        setup.TimeOut = c.timeOut;
        setup.EnableRedirect = c.redirect;
        link.LinkSetup();
        ASSERT_TRUE(link.LinkTimeouts(c.a, c.b).ok()) << c.baud;
        EXPECT_EQ(link.state().Message, QStringLiteral("TimeOutRec=%1, TimeOutTrans=%2").arg(c.r).arg(c.t)) << c.baud;
        // What reaches the port is never 0.
        EXPECT_EQ(link.serial().receiveMs(), std::max(c.r, int(SerialPort::kMinReceiveMs)));
    }
}

TEST(LinkRetries, EffectiveRetriesByLinkType) {
    TCommSetup setup;
    setup.Retrying = 3;
    Link link(setup);
    setup.Type = 0;
    EXPECT_EQ(link.EffectiveRetries(), 3);
    setup.Type = 1;
    EXPECT_EQ(link.EffectiveRetries(), 1);
    setup.Type = 7;
    EXPECT_EQ(link.EffectiveRetries(), 1);
    // Opening sets the running counter, also when it fails.
    setup.Type = 0;
    setup.COMPort = "/dev/does-not-exist";
    setup.RetryLeft = 0;
    EXPECT_FALSE(link.LinkOpen().ok());
    EXPECT_EQ(setup.RetryLeft, 3);
}

using test::FakeGateway;
using Reply = FakeGateway::Reply;

// Fixture for the gateway line. The fake gateway belongs to the fixture and outlives the locals of
// a test body, so a handler that captures locals by reference must get no more lines once they are
// gone.
class GatewayLink : public ::testing::Test {
protected:
    TCommSetup setup;
    Link link{setup};
    std::unique_ptr<FakeGateway> gw;

    // Each call replaces the gateway, and the new one may listen on another port, so the settings
    // are filled in again. GatewayUser is the name the login answer has to repeat.
    void serve(FakeGateway::Handler h) {
        gw = std::make_unique<FakeGateway>(std::move(h));
        setup.Type = 1;
        setup.TCPHost = "127.0.0.1";
        setup.TCPPort = QString::number(gw->port());
        link.state().GatewayUser = "TEV-cn1";
    }
    void serveStandard() {
        serve([](const QByteArray& l) { return FakeGateway::standard(l, kAnswer); });
    }
};

TEST_F(GatewayLink, FullExchangeSendsExactlyTheseLines) {
    serveStandard();
    ASSERT_TRUE(link.LinkOpen().ok());
    EXPECT_EQ(link.state().Message, QStringLiteral("Open: 127.0.0.1:%1 - TEV-cn1").arg(gw->port()));
    EXPECT_EQ(setup.RetryLeft, 1);
    ASSERT_TRUE(link.LinkSetup().ok());
    EXPECT_EQ(link.state().Message, "Setup port: 57600,8,EVEN,1,3");
    ASSERT_TRUE(link.LinkTimeouts(65, 9).ok());
    EXPECT_EQ(link.LinkSendText("\x01\xa2" "7000" "70\x04").status, StatusOk);
    QByteArray text;
    EXPECT_EQ(link.LinkReceiveText(text).status, StatusOk);
    EXPECT_EQ(text, kAnswer);
    EXPECT_TRUE(link.LinkClose().ok());
    EXPECT_EQ(link.state().Message, "Close: 127.0.0.1");
    EXPECT_EQ(gw->received(), (QByteArrayList{"USER=TEV-cn1", "BAUD=57600 PARITY=EVEN DATAB=8 STOPB=1 RET=3",
                                               "TOUT=10 TOUTT=10", "BODY=\x01\xa2" "7000" "70\x04" "END "}));
}

TEST_F(GatewayLink, LoginAnswers) {
    struct {
        QByteArray answer;
        bool ok;
        const char* message;
    } cases[] = {
        {"USER=TEV-cn1 OK", true, nullptr},
        {"USER=tev-cn1", false, "Error: TEV-cn1<>tev-cn1"},
        {"NOPE", false, "Error: TEV-cn1<>"},
    };
    for (const auto& c : cases) {
        serve([&](const QByteArray&) { return Reply{Reply::Line, c.answer}; });
        EXPECT_EQ(link.LinkOpen().ok(), c.ok) << c.answer.constData();
        if (c.message) {
            EXPECT_EQ(link.state().Message, c.message);
            EXPECT_EQ(link.state().Status, StatusTcpFailure);
            // A refused login leaves the connection for the caller's close step.
            EXPECT_TRUE(link.client().isConnected());
        }
        link.LinkClose();
    }
}

// Whatever control bytes a gateway sends, the link's messages (which go to the log, the screen and
// a terminal) show them escaped: no line of ours can clear a screen or start a new line.
TEST_F(GatewayLink, ControlBytesFromTheGatewayAreShownEscaped) {
    struct {
        QByteArray user, setup;
        bool opens;
        const char* message;
    } cases[] = {
        {"USER=\x1b[2J\x1b[H\r\x07ok", "", false, "Error: TEV-cn1<>\\x1b[2J\\x1b[H\\r\\x07ok"},
        {"USER=TEV-cn1", "BAUD=\x1b]0;x\x07 PARITY=E\x9bVEN DATAB=8\x7f STOPB=1 RET=3", true,
         "Setup port: \\x1b]0;x\\x07,8\\x7f,E\\x9bVEN,1,3"},
    };
    for (const auto& c : cases) {
        serve([&](const QByteArray& l) {
            if (l.startsWith("USER="))
                return Reply{Reply::Raw, c.user + "\r\n"};
            if (l.startsWith("BAUD="))
                return Reply{Reply::Raw, c.setup + "\r\n"};
            return FakeGateway::standard(l, kAnswer);
        });
        ASSERT_EQ(link.LinkOpen().ok(), c.opens) << link.state().Message.toStdString();
        if (c.opens)
            link.LinkSetup();
        EXPECT_EQ(link.state().Message, QString::fromLatin1(c.message));
        for (const QChar ch : link.state().Message)
            EXPECT_TRUE(ch.unicode() >= 0x20 && !(ch.unicode() >= 0x7f && ch.unicode() < 0xa0)) << int(ch.unicode());
        link.LinkClose();
        setup = TCommSetup{};
        serveStandard();
    }
}

// "TCPPort=abc" was tried, and reported, as "invalid port 0".
TEST_F(GatewayLink, APortThatIsNoNumberIsSaidAsItStands) {
    setup.TCPHost = "127.0.0.1";
    for (const char* port : {"abc", "0", "70000", ""}) {
        SCOPED_TRACE(port);
        setup.TCPPort = port;
        EXPECT_FALSE(link.LinkOpen().ok());
        EXPECT_EQ(link.state().Status, StatusTcpFailure);
        EXPECT_EQ(link.state().Message, QStringLiteral("Error: 127.0.0.1:%1 - invalid port \"%1\" (a number 1..65535)").arg(port));
    }
}

TEST_F(GatewayLink, ConnectionRefused) {
    serveStandard();
    const int port = gw->port();
    gw.reset();
    EXPECT_FALSE(link.LinkOpen().ok());
    EXPECT_EQ(link.state().Status, StatusTcpFailure);
    EXPECT_TRUE(link.state().Message.startsWith(QStringLiteral("Error: 127.0.0.1:%1 - ").arg(port)))
        << link.state().Message.toStdString();
    // Closing a link that never connected changes nothing.
    link.state().Message = "kept";
    EXPECT_TRUE(link.LinkClose().ok());
    EXPECT_EQ(link.state().Message, "kept");
}

TEST_F(GatewayLink, SetupTakesOverTheGatewaysValues) {
    QByteArray setupAnswer;
    serve([&](const QByteArray& l) {
        if (l.startsWith("BAUD="))
            return Reply{Reply::Line, setupAnswer};
        return FakeGateway::standard(l, kAnswer);
    });
    ASSERT_TRUE(link.LinkOpen().ok());
    setupAnswer = "BAUD=19200 PARITY=NONE DATAB=7 STOPB=2 RET=5";
    ASSERT_TRUE(link.LinkSetup().ok());
    EXPECT_EQ(link.state().Message, "Setup port: 19200,7,NONE,2,5");
    EXPECT_EQ(setup.Retrying, 5);
    EXPECT_EQ(link.EffectiveRetries(), 1);

    setupAnswer = "BAUD=9600 PARITY=ODD DATAB=8 STOPB=1";  // no RET=
    EXPECT_FALSE(link.LinkSetup().ok());
    EXPECT_EQ(link.state().Status, StatusPortFailure);
    EXPECT_EQ(link.state().Message, "Error setup port");
    EXPECT_EQ(setup.Baud, "9600");
    EXPECT_EQ(setup.Parity, "ODD");

    setupAnswer = "BAUD=4800 PARITY= DATAB=8 STOPB=1 RET=x";
    EXPECT_FALSE(link.LinkSetup().ok());
    EXPECT_EQ(setup.Baud, "4800");
    EXPECT_EQ(setup.Parity, "ODD");
}

// A retry count the setting cannot hold used to be cut to its width (300 became 44).
TEST_F(GatewayLink, ARetryCountOutOfRangeKeepsOursAndSaysSo) {
    serve([&](const QByteArray& l) {
        if (l.startsWith("BAUD="))
            return Reply{Reply::Line, QByteArray("BAUD=57600 PARITY=EVEN DATAB=8 STOPB=1 RET=300")};
        return FakeGateway::standard(l, kAnswer);
    });
    ASSERT_TRUE(link.LinkOpen().ok());
    ASSERT_TRUE(link.LinkSetup().ok());
    EXPECT_EQ(setup.Retrying, 3);
    EXPECT_EQ(link.state().Message, "Setup port: 57600,8,EVEN,1,3 - RET=300 van opsega 0..255, ostaje 3");
}

TEST_F(GatewayLink, TimeoutAnswersMustMatch) {
    QByteArray toutAnswer;
    serve([&](const QByteArray& l) {
        if (l.startsWith("TOUT="))
            return Reply{Reply::Line, toutAnswer};
        return FakeGateway::standard(l, kAnswer);
    });
    ASSERT_TRUE(link.LinkOpen().ok());
    setup.EnableRedirect = true;
    for (const QByteArray& a : {QByteArray("TOUT=30 TOUTT=12"), QByteArray("TOUT=12 TOUTT=10"), QByteArray("TOUT=30")}) {
        toutAnswer = a;
        EXPECT_FALSE(link.LinkTimeouts(9, 9).ok()) << a.constData();
        EXPECT_EQ(link.state().Status, StatusPortFailure);
        EXPECT_EQ(link.state().Message, "Error setup timeout - ");
    }
    toutAnswer = "TOUT=30 TOUTT=10";
    EXPECT_TRUE(link.LinkTimeouts(9, 9).ok());
    EXPECT_EQ(link.state().Message, "TimeOutRec=30, TimeOutTrans=10");
    EXPECT_EQ(gw->received().last(), "TOUT=30 TOUTT=10");
}

TEST_F(GatewayLink, FrameAnswerStatuses) {
    QByteArray frameAnswer;
    serve([&](const QByteArray& l) {
        if (l.startsWith("BODY="))
            return Reply{Reply::Line, frameAnswer};
        return FakeGateway::standard(l, kAnswer);
    });
    ASSERT_TRUE(link.LinkOpen().ok());
    struct {
        QByteArray answer;
        int status;
    } cases[] = {
        {"BODY=xEND ERROR=TimeOut ", StatusNoAnswer},
        {"BODY=xEND ERROR=NotConnect ", StatusPortFailure},
        {"BODY=xEND ERROR=NotConnect", StatusNoAnswer},
        {"BODY=xEND ANSWER=" + kAnswer + "\rEND ", StatusOk},
    };
    for (const auto& c : cases) {
        frameAnswer = c.answer;
        ASSERT_EQ(link.LinkSendText("req").status, StatusOk);
        QByteArray text;
        EXPECT_EQ(link.LinkReceiveText(text).status, c.status) << c.answer.constData();
    }
}

TEST_F(GatewayLink, ASilentGatewayIsNoAnswerWithinABoundedWait) {
    serve([](const QByteArray& l) {
        if (l.startsWith("BODY="))
            return Reply{Reply::Silent, {}};
        return FakeGateway::standard(l, kAnswer);
    });
    ASSERT_TRUE(link.LinkOpen().ok());
    ASSERT_TRUE(link.LinkTimeouts(9, 9).ok());
    ASSERT_EQ(link.LinkSendText("req").status, StatusOk);
    QElapsedTimer t;
    t.start();
    QByteArray text;
    EXPECT_EQ(link.LinkReceiveText(text).status, StatusNoAnswer);
    // The wait is the gateway's own attempts and a margin, and all of it is waited for.
    const int wait = link.gateway().answerWaitMs(link.settings());
    EXPECT_LT(wait, Link::kGatewayMarginMs + 1000);
    EXPECT_GE(t.elapsed(), wait - 2);  // whole milliseconds here and in the client's deadline
    // The connection is dropped so a late answer cannot pass for the next one.
    EXPECT_FALSE(link.client().isConnected());
    EXPECT_EQ(link.LinkSendText("req").status, StatusTcpFailure);
}

TEST_F(GatewayLink, ADroppedConnectionIsStatus14) {
    serve([](const QByteArray& l) {
        if (l.startsWith("BODY="))
            return Reply{Reply::Drop, {}};
        return FakeGateway::standard(l, kAnswer);
    });
    ASSERT_TRUE(link.LinkOpen().ok());
    link.LinkSendText("req");
    QByteArray text;
    EXPECT_EQ(link.LinkReceiveText(text).status, StatusTcpFailure);
}

TEST_F(GatewayLink, AnOverlongLineIsRefusedAndTheConnectionClosed) {
    serve([](const QByteArray& l) {
        if (l.startsWith("BODY="))
            return Reply{Reply::Raw, QByteArray(5000, 'A')};
        return FakeGateway::standard(l, kAnswer);
    });
    ASSERT_TRUE(link.LinkOpen().ok());
    link.LinkSendText("req");
    QByteArray text;
    EXPECT_EQ(link.LinkReceiveText(text).status, StatusTcpFailure);
    EXPECT_FALSE(link.client().isConnected());
}


} // namespace
} // namespace tev
