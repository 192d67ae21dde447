#include "link/com_port_name.h"
#include "link/port_list.h"
#include "link/serial_port.h"
#include "support/pty_pair.h"

#include "support/temp_dir.h"

#include <QDir>
#include <QTemporaryDir>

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
    // A path that does not exist also reads as Used: the probe only learns that opening failed.
    EXPECT_EQ(ProbePort("/dev/no-such-tty"), PortState::Used);
}

// The registry's "PortName" as the list keeps it; the buffer it is read into cuts COM100 and longer
// names short, and those are not read as another port's name.
TEST(PortList, PortNamesFromTheRegistry) {
    struct {
        const char* value;
        const char* name;
    } cases[] = {{"COM1", "COM1"}, {"COM3", "COM3"}, {"COM10", "COM10"}, {"COM99", "COM99"},
                 {"COM100", "COM100"}, {"COM1000", "COM100"}, {"COM0", "COMx"}, {"COM", "COMx"},
                 {"LPT1", "COMx"}, {"com3", "COMx"}, {"COMx", "COMx"}, {"", "COMx"}, {"COM4 ", "COM4"}};
    for (const auto& c : cases)
        EXPECT_EQ(ComPortNameOf(c.value), c.name) << c.value;
}

TEST(PortList, StateTexts) {
    EXPECT_EQ(PortStateText(PortState::Unknown), "---");
    EXPECT_EQ(PortStateText(PortState::Disabled), "disabled");
    EXPECT_EQ(PortStateText(PortState::Free), "free");
    EXPECT_EQ(PortStateText(PortState::Used), "used");
    EXPECT_EQ(PortStateText(PortState::Disconnected), "disconnected");
}

#ifdef _WIN32
// Under Wine SetupAPI has no ports: the list comes from what Wine offers, and still names each
// port and tells who holds it, also above COM9.
TEST(PortList, TheLinkedPortIsListedWithItsState) {
    test::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    auto stateInList = [&] {
        for (const PortListEntry& e : ListSerialPorts())
            if (e.portName == pty.path())
                return e.state;
        return PortState::Disconnected;  // not listed
    };
    EXPECT_EQ(stateInList(), PortState::Free) << pty.path().toStdString();
    SerialPort holder;
    ASSERT_TRUE(holder.PortOpen(pty.path()));
    EXPECT_EQ(stateInList(), PortState::Used);
    holder.PortClose();
    EXPECT_EQ(stateInList(), PortState::Free);
}

// The operator chooses by the COM name: the list shows it, not a device name of the system's
// (Wine's device map names COM1 "\Device\Serial0").
TEST(PortList, EveryListedPortHasANameAndAState) {
    for (const PortListEntry& e : ListSerialPorts()) {
        EXPECT_TRUE(e.portName.startsWith("COM")) << e.portName.toStdString();
        EXPECT_TRUE(e.displayName.contains(e.portName)) << e.displayName.toStdString();
        EXPECT_FALSE(e.displayName.startsWith("\\")) << e.displayName.toStdString();
    }
}
#else
// A machine with a USB adapter (stable name), a USB modem without one, an on-board UART, a UART
// placeholder and a virtual terminal, as the kernel shows them; the devices are pseudo-terminals.
TEST(PortList, EverySerialDeviceIsListedByItsStableNameWithItsState) {
    QTemporaryDir root;
    const QString sys = root.path() + "/sys/class/tty";
    const QString dev = root.path() + "/dev";
    test::PtyPair usb, acm, uart, ghost;
    ASSERT_TRUE(usb.ok() && acm.ok() && uart.ok() && ghost.ok());
    QDir().mkpath(dev + "/serial/by-id");
    struct Tty {
        const char* name;
        bool device;
        const char* type;  // empty: no type file
        const test::PtyPair* pty;
    } ttys[] = {{"ttyUSB0", true, "", &usb}, {"ttyACM0", true, "", &acm}, {"ttyS0", true, "4", &uart},
                {"ttyS1", true, "0", &ghost}, {"tty1", false, "", nullptr}};
    for (const Tty& t : ttys) {
        QDir().mkpath(sys + "/" + t.name);
        if (t.device)
            QDir().mkpath(sys + "/" + t.name + "/device");
        if (*t.type)
            test::WriteFile(sys + "/" + t.name + "/type", t.type);
        if (t.pty) {
            ASSERT_TRUE(QFile::link(t.pty->path(), dev + "/" + t.name));
        }
    }
    const QString stable = dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0";
    ASSERT_TRUE(QFile::link("../../ttyUSB0", stable));
    SerialPort holder;
    ASSERT_TRUE(holder.PortOpen(dev + "/ttyACM0"));

    const QList<PortListEntry> list = ListSerialPorts(sys, dev);
    QStringList names;
    for (const PortListEntry& e : list)
        names << e.portName;
    EXPECT_EQ(names, (QStringList{dev + "/ttyACM0", dev + "/ttyS0", stable}));
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].state, PortState::Used);
    EXPECT_EQ(list[1].state, PortState::Free);
    EXPECT_EQ(list[2].state, PortState::Free);
    EXPECT_TRUE(list[2].displayName.contains("ttyUSB0")) << list[2].displayName.toStdString();
    EXPECT_TRUE(list[2].displayName.endsWith(stable));
    // The stable name is what the link opens.
    SerialPort port;
    EXPECT_TRUE(port.PortOpen(stable));
}

TEST(PortList, EveryListedPortHasANameAndAState) {
    for (const PortListEntry& e : ListSerialPorts()) {
        EXPECT_TRUE(e.portName.startsWith("/dev/")) << e.portName.toStdString();
        EXPECT_TRUE(e.displayName.endsWith(e.portName));
        EXPECT_NE(e.state, PortState::Disabled);
    }
}
#endif

} // namespace
} // namespace tev
