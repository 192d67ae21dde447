#include "link/link_control.h"
#include "link/link_status.h"
#include "link/visible_text.h"
#include "support/fake_gateway.h"
#include "support/fake_transport.h"

#include <gtest/gtest.h>

#include <utility>

namespace tev {
namespace {

using test::FakeTransport;
using Fault = FakeTransport::Fault;
using Flavour = FakeTransport::Flavour;
using test::FakeGateway;
using Reply = FakeGateway::Reply;

// A link whose two transports are fakes.
struct FakeLink {
    TCommSetup setup;
    FakeTransport* fakes[kTransportKinds] = {};
    Link link{setup, test::FakeTransports(fakes)};

    FakeLink() {
        setup.COMPort = "fake0";
        setup.TCPHost = "fakehost";
        link.state().GatewayUser = "TEV-cn1";
    }
    FakeTransport& fake(TransportKind kind) { return *fakes[size_t(kind)]; }
};

// What an operator action does with the link, as one line per step: the status and the message
// (for a frame exchange the answer instead), joined by " | ". It stops where callers stop, after a
// failed open, set-up or time-out step, and always closes.
QString Transcript(Link& link, QByteArrayList& sentOk) {
    QStringList out;
    const LinkState& s = link.state();
    auto step = [&](const char* name, const QString& rest) {
        out << QStringLiteral("%1 %2%3").arg(QLatin1String(name)).arg(s.Status).arg(rest);
    };
    const bool ready = [&] {
        const bool opened = link.LinkOpen().ok();
        step("open", QLatin1Char(' ') + s.Message);
        if (!opened)
            return false;
        const bool setUp = link.LinkSetup().ok();
        step("setup", QLatin1Char(' ') + s.Message);
        if (!setUp)
            return false;
        const bool timed = link.LinkTimeouts(65, 9).ok();
        step("timeouts", QLatin1Char(' ') + s.Message);
        return timed;
    }();
    if (ready) {
        for (const QByteArray& frame : {QByteArray("\x01" "A1" "\x04"), QByteArray("\x01" "A2" "\x04")}) {
            if (link.LinkSendText(frame).status == StatusOk)
                sentOk << frame;
            step("send", {});
            QByteArray text;
            link.LinkReceiveText(text);
            step("receive", text.isEmpty() ? QString() : QLatin1Char(' ') + VisibleText(text));
        }
    }
    const LinkResult closed = link.LinkClose();
    // A result that says something says what the record says.
    if (!closed.reason.isEmpty() && (closed.status != s.Status || closed.reason != s.Message))
        return QStringLiteral("close result %1 %2 differs from the record").arg(closed.status).arg(closed.reason);
    step(closed.ok() ? "close" : "close-error", QLatin1Char(' ') + s.Message);
    return out.join(QStringLiteral(" | "));
}

// Every failure mode of the line over both flavours: what the link reports at each step, and that
// it leaves the line in a state from which the next exchange or the close step is sound.
TEST(LinkOverFakeTransport, StatusesAndMessagesPerFailureMode) {
    const QString serialReady = "open 0 Open: fake0 | setup 0 Setup port: 57600,8,EVEN,1,3 | "
                                "timeouts 0 TimeOutRec=10, TimeOutTrans=10";
    const QString gatewayReady = "open 0 Open: fakehost - TEV-cn1 | setup 0 Setup port: 57600,8,EVEN,1,3 | "
                                 "timeouts 0 TimeOutRec=10, TimeOutTrans=10";
    const QString first = "send 0 | receive 0 \\x02A1\\x03";
    const QString second = "send 0 | receive 0 \\x02A2\\x03";
    // After the gateway connection is gone the close step has nothing to close and says nothing:
    // the message stays that of the time-outs.
    const QString goneGateway = "send 14 | receive 14 | close 14 TimeOutRec=10, TimeOutTrans=10";
    const struct {
        Flavour flavour;
        Fault fault;
        QString transcript;
    } cases[] = {
        {Flavour::Serial, Fault::None, serialReady + " | " + first + " | " + second + " | close 0 Close: fake0"},
        {Flavour::Gateway, Fault::None, gatewayReady + " | " + first + " | " + second + " | close 0 Close: fakehost"},

        {Flavour::Serial, Fault::OpenFails, "open 13 Error: fake0 - refused | close 0 Close: fake0"},
        {Flavour::Gateway, Fault::OpenFails, "open 14 Error: fakehost - refused | close 14 Error: fakehost - refused"},

        {Flavour::Serial, Fault::SetupRefused, "open 0 Open: fake0 | setup 13 Error setup port | close 0 Close: fake0"},
        {Flavour::Gateway, Fault::SetupRefused,
         "open 0 Open: fakehost - TEV-cn1 | setup 13 Error setup port | close 0 Close: fakehost"},

        {Flavour::Serial, Fault::TimeoutsRefused,
         "open 0 Open: fake0 | setup 0 Setup port: 57600,8,EVEN,1,3 | timeouts 13 Error setup timeout -  | "
         "close 0 Close: fake0"},
        {Flavour::Gateway, Fault::TimeoutsRefused,
         "open 0 Open: fakehost - TEV-cn1 | setup 0 Setup port: 57600,8,EVEN,1,3 | timeouts 13 Error setup timeout -  | "
         "close 0 Close: fakehost"},

        // A serial write that fails leaves the port open: nothing was asked, nothing comes back,
        // and the next exchange goes through.
        {Flavour::Serial, Fault::WriteFails,
         serialReady + " | send 13 | receive 11 | " + second + " | close 0 Close: fake0"},
        {Flavour::Gateway, Fault::WriteFails, gatewayReady + " | send 14 | receive 14 | " + goneGateway},

        {Flavour::Serial, Fault::NoAnswer, serialReady + " | send 0 | receive 11 | " + second + " | close 0 Close: fake0"},
        {Flavour::Gateway, Fault::NoAnswer,
         gatewayReady + " | send 0 | receive 11 | " + second + " | close 0 Close: fakehost"},

        // The link hands on what came; the frame layer finds it short.
        {Flavour::Serial, Fault::ShortAnswer,
         serialReady + " | send 0 | receive 0 \\x02A | " + second + " | close 0 Close: fake0"},
        {Flavour::Gateway, Fault::ShortAnswer,
         gatewayReady + " | send 0 | receive 0 \\x02A | " + second + " | close 0 Close: fakehost"},

        // The late answer to the first request is never taken for the answer to the second.
        {Flavour::Serial, Fault::LateAnswer, serialReady + " | send 0 | receive 11 | " + second + " | close 0 Close: fake0"},
        {Flavour::Gateway, Fault::LateAnswer, gatewayReady + " | send 0 | receive 11 | " + goneGateway},

        {Flavour::Serial, Fault::BrokenMidFrame,
         serialReady + " | send 0 | receive 13 | send 13 | receive 13 | close 0 Close: fake0"},
        {Flavour::Gateway, Fault::BrokenMidFrame, gatewayReady + " | send 0 | receive 14 | " + goneGateway},

        {Flavour::Serial, Fault::Garbage,
         serialReady + " | send 0 | receive 0 \\x9b\\x00\\x7f~~ | " + second + " | close 0 Close: fake0"},
        {Flavour::Gateway, Fault::Garbage,
         gatewayReady + " | send 0 | receive 0 \\x9b\\x00\\x7f~~ | " + second + " | close 0 Close: fakehost"},

        // A line that will not close: the close fails, with the line's status and the reason.
        {Flavour::Serial, Fault::CloseFails, serialReady + " | " + first + " | " + second + " | close-error 13 Error close: fake0"},
        {Flavour::Gateway, Fault::CloseFails,
         gatewayReady + " | " + first + " | " + second + " | close-error 14 Error close: fakehost"},
    };
    for (const auto& c : cases) {
        const bool serial = c.flavour == Flavour::Serial;
        SCOPED_TRACE(std::string(serial ? "serial " : "gateway ") + FakeTransport::nameOf(c.fault));
        FakeLink f;
        f.setup.Type = serial ? 0 : 1;
        FakeTransport& line = f.fake(TransportKindOf(f.setup.Type));
        line.strike(c.fault);
        QByteArrayList sentOk;
        EXPECT_EQ(Transcript(f.link, sentOk).toStdString(), c.transcript.toStdString());
        // What the link was given reached the line unchanged, and only that.
        EXPECT_EQ(line.written(), sentOk);
        EXPECT_EQ(f.setup.RetryLeft, serial ? f.setup.Retrying : 1);
        EXPECT_FALSE(line.isOpen());
        EXPECT_EQ(f.link.overlaps(), 0);
    }
}

// The fake's failure modes are those of the real gateway line: over a gateway on a socket that
// fails the first frame in the same way, the link reports every step after the open alike.
TEST(LinkOverFakeTransport, TheFakeGatewayLineFailsAsTheRealOneDoes) {
    const QByteArray first("\x02" "A1" "\x03");
    const struct {
        Fault fault;
        Reply firstAnswer;
    } cases[] = {
        {Fault::None, {Reply::Line, "BODY=xEND ANSWER=" + first + "END "}},
        {Fault::NoAnswer, {Reply::Line, "BODY=xEND ERROR=TimeOut "}},
        {Fault::ShortAnswer, {Reply::Line, "BODY=xEND ANSWER=" + first.left(first.size() / 2) + "END "}},
        {Fault::LateAnswer, {Reply::Silent, {}}},
        {Fault::BrokenMidFrame, {Reply::Broken, "BODY=xEND ANSWER=" + first.left(2)}},
        {Fault::Garbage, {Reply::Line, "BODY=xEND ANSWER=" + FakeTransport::kGarbage + "END "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(FakeTransport::nameOf(c.fault));
        bool firstFrame = true;
        FakeGateway gw([&](const QByteArray& l) {
            if (!l.startsWith("BODY="))
                return FakeGateway::standard(l, {});
            if (std::exchange(firstFrame, false))
                return c.firstAnswer;
            const QByteArray frame = l.mid(5, l.size() - 5 - 4);
            return Reply{Reply::Line, "BODY=xEND ANSWER=" + FakeTransport::Echo(frame) + "END "};
        });
        TCommSetup setup;
        setup.Type = 1;
        setup.TCPHost = "127.0.0.1";
        setup.TCPPort = QString::number(gw.port());
        Link real(setup);
        real.state().GatewayUser = "TEV-cn1";
        QByteArrayList realSent;
        const QStringList realSteps = Transcript(real, realSent).split(QStringLiteral(" | "));

        FakeLink f;
        f.setup.Type = 1;
        f.setup.TCPHost = "127.0.0.1";
        f.fake(TransportKind::Gateway).strike(c.fault);
        QByteArrayList fakeSent;
        const QStringList fakeSteps = Transcript(f.link, fakeSent).split(QStringLiteral(" | "));

        ASSERT_EQ(realSteps.size(), fakeSteps.size()) << realSteps.join(" | ").toStdString();
        EXPECT_EQ(realSteps.mid(1), fakeSteps.mid(1));
        EXPECT_EQ(realSent, fakeSent);
    }
}

// The settings' Type picks the line at every operation; closing also closes the line of the other
// type, so a change in the settings dialog leaves nothing open behind.
TEST(LinkOverFakeTransport, TheTypeChoosesTheLineAtEveryOperation) {
    FakeLink f;
    FakeTransport& serial = f.fake(TransportKind::Serial);
    FakeTransport& gateway = f.fake(TransportKind::Gateway);
    const struct {
        int type;
        uint8_t retries;
    } types[] = {{0, 3}, {1, 1}, {7, 1}};
    for (const auto& t : types) {
        f.setup.Type = t.type;
        EXPECT_EQ(f.link.EffectiveRetries(), t.retries) << t.type;
    }

    f.setup.Type = 0;
    ASSERT_TRUE(f.link.LinkOpen().ok());
    EXPECT_TRUE(serial.isOpen());
    EXPECT_FALSE(gateway.isOpen());
    f.setup.Type = 1;
    // The gateway was never opened, so closing says nothing; the serial port is closed anyway.
    EXPECT_TRUE(f.link.LinkClose().ok());
    EXPECT_EQ(f.link.state().Message, "Open: fake0");
    EXPECT_FALSE(serial.isOpen());

    ASSERT_TRUE(f.link.LinkOpen().ok());
    EXPECT_EQ(f.link.state().Message, "Open: fakehost - TEV-cn1");
    EXPECT_EQ(f.setup.RetryLeft, 1);
    ASSERT_TRUE(f.link.LinkTimeouts(9, 9).ok());
    EXPECT_EQ(gateway.receiveMs(), 10);
    f.setup.Type = 0;
    EXPECT_TRUE(f.link.LinkClose().ok());
    EXPECT_EQ(f.link.state().Message, "Close: fake0");
    EXPECT_FALSE(gateway.isOpen());
    EXPECT_TRUE(serial.written().isEmpty());
    EXPECT_TRUE(gateway.written().isEmpty());
}

} // namespace
} // namespace tev
