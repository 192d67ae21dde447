#include "link/port_list.h"
#include "link/serial_port.h"
#include "support/pty_pair.h"

#include <gtest/gtest.h>

namespace tev {
namespace {

TEST(PortList, StatesByTryingThePort) {
    test::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    EXPECT_EQ(ProbePort(pty.path()), PortState::Free);
    SerialPort holder;
    ASSERT_TRUE(holder.PortOpen(pty.path()));
    EXPECT_EQ(ProbePort(pty.path()), PortState::Used);  // also the port this program holds itself
    holder.PortClose();
    EXPECT_EQ(ProbePort(pty.path()), PortState::Free);
    EXPECT_EQ(ProbePort("/dev/no-such-tty"), PortState::Used);
}

TEST(PortList, StateTexts) {
    EXPECT_EQ(PortStateText(PortState::Unknown), "---");
    EXPECT_EQ(PortStateText(PortState::Disabled), "disabled");
    EXPECT_EQ(PortStateText(PortState::Free), "free");
    EXPECT_EQ(PortStateText(PortState::Used), "used");
    EXPECT_EQ(PortStateText(PortState::Disconnected), "disconnected");
}

TEST(PortList, EveryListedPortHasANameAndAState) {
    for (const PortListEntry& e : ListSerialPorts()) {
        EXPECT_TRUE(e.portName.startsWith("/dev/")) << e.portName.toStdString();
        EXPECT_TRUE(e.displayName.endsWith(e.portName));
        EXPECT_NE(e.state, PortState::Disabled);
    }
}

} // namespace
} // namespace tev
