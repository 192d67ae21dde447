// The read model of a running copy, as the web, the plant link and the alarms read it, against a
// real scan: over a gateway port where nothing listens, and over the simulator.
#include "session/read_model.h"
#include "session/session.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QLocale>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <memory>

namespace tev {
namespace {

using test::waitUntil;

class ReadModelTest : public test::TempDirTest {
protected:
    std::unique_ptr<test::SimProcess> sim;
    Session s;

    void SetUp() override {
        QLocale::setDefault(QLocale::c());
        s.setLocation(1, tmp.path());
        s.commSetup().Address = 1;
        s.commSetup().ScanPeriod = 100;
        s.commSetup().Type = 1;
        s.commSetup().TCPHost = "127.0.0.1";
        s.link().state().GatewayUser = "TEV-cn1";
        s.tables().SelectAll(true);
    }
    void TearDown() override {
        if (s.scan().running())
            s.scan().StopScan();
    }
    const ReadModel& model() const { return s.readModel(); }
};

// A port bound but never listening: every connection to it is refused for as long as it is held.
class RefusingPort {
public:
#ifdef _WIN32
    using Socket = SOCKET;
    using Length = int;
#else
    using Socket = int;
    using Length = socklen_t;
#endif
    RefusingPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Length len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
#ifdef _WIN32
    ~RefusingPort() { ::closesocket(fd_); }
#else
    ~RefusingPort() { ::close(fd_); }
#endif
    int port() const { return port_; }

private:
    Socket fd_;
    int port_ = 0;
};

// A link that cannot be opened ends, after the run of failures the scan counts, in the trouble
// the status panel calls "comm busy !!!": a state the readers get, with the panel's words, while
// no module has been found.
TEST_F(ReadModelTest, ALinkThatCannotBeOpenedIsAStateWithThePanelsWords) {
    const RefusingPort refusing;
    ASSERT_GT(refusing.port(), 0);
    s.commSetup().TCPPort = QString::number(refusing.port());
    EXPECT_EQ(model().link().condition, LinkCondition::NotTold);
    EXPECT_EQ(model().link().text(), "");
    int changes = 0;
    const QObject guard;  // the counting ends with the test's body, before the scan is stopped
    QObject::connect(&s.readModel(), &ReadModel::stateChanged, &guard, [&] { ++changes; });
    s.scan().StartScan();
    EXPECT_GT(changes, 0);  // the scan started
    ASSERT_TRUE(waitUntil([&] { return model().link().condition == LinkCondition::OpenFails; }, 30000));
    const LinkSnapshot link = model().link();
    EXPECT_EQ(link.text(), "comm busy !!!");
    EXPECT_TRUE(link.scanning);
    EXPECT_FALSE(link.open);
    EXPECT_TRUE(link.failure);
    EXPECT_FALSE(link.healthy);
    const ModuleSnapshot module = model().module();
    EXPECT_EQ(module.label, "ID");
    EXPECT_FALSE(module.identity);
    EXPECT_FALSE(module.detected);
}

// Over the simulator: the link is well, the module found keeps its identity while the next scan
// looks for it again, and a probe is heard only while it answers; the good values come with the
// reading they belong to.
TEST_F(ReadModelTest, TheModuleTheLinkAndTheProbesAsTheScanFoundThem) {
    sim = std::make_unique<test::SimProcess>(QStringList{"--probes", "6"});
    ASSERT_TRUE(sim->ok());
    s.commSetup().TCPPort = QString::number(sim->port());
    QList<int> stored;
    const QObject guard;  // the list ends with the test's body, before the scan is stopped
    QObject::connect(&s.readModel(), &ReadModel::probeStored, &guard, [&](int slot) { stored << slot; });
    s.scan().StartScan();
    ASSERT_TRUE(waitUntil([&] { return model().probe(5).reading.Answered(); }, 30000));
    EXPECT_EQ(model().link().condition, LinkCondition::Good);
    EXPECT_EQ(model().link().text(), "...");
    EXPECT_TRUE(model().link().open);
    ModuleSnapshot module = model().module();
    ASSERT_TRUE(module.identity);
    EXPECT_EQ(*module.identity, module.type + ": " + module.version);
    EXPECT_EQ(module.label, *module.identity);
    EXPECT_EQ(module.type, "TEV-RF");
    EXPECT_TRUE(module.rf);
    EXPECT_TRUE(stored.contains(5));

    const ProbeSnapshot wood = model().probe(5);
    EXPECT_EQ(wood.name, "Drvo 1");
    EXPECT_EQ(wood.label, "D 1");
    EXPECT_FALSE(wood.kind.isEmpty());
    ASSERT_TRUE(wood.value1);
    EXPECT_DOUBLE_EQ(*wood.value1, wood.reading.Value1 / 10.0);
    EXPECT_TRUE(wood.battery);
    EXPECT_TRUE(wood.lastHeard.isValid());

    // The probe out of reach: its reading says so, it has no good value, and it was not heard.
    sim->control("out 5 1");
    ASSERT_TRUE(waitUntil([&] { return model().probe(5).reading.Status == ReadingStatus::Out; }, 30000));
    const ProbeSnapshot out = model().probe(5);
    EXPECT_FALSE(out.value1);
    EXPECT_FALSE(out.value2);
    // Its next readings, still out, leave the moment it was last heard alone.
    const QDateTime heard = out.lastHeard;
    const qsizetype before = stored.count(5);
    ASSERT_TRUE(waitUntil([&] { return stored.count(5) >= before + 2; }, 30000));
    EXPECT_EQ(model().probe(5).reading.Status, ReadingStatus::Out);
    EXPECT_EQ(model().probe(5).lastHeard, heard);

    // A new scan looks for the module again: the panel says "ID", the module found stays known.
    const QString identity = *module.identity;
    s.scan().StopScan();
    s.scan().StartScan();
    module = model().module();
    EXPECT_EQ(module.label, "ID");
    ASSERT_TRUE(module.identity);
    EXPECT_EQ(*module.identity, identity);
}

} // namespace
} // namespace tev
