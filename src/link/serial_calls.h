#pragma once

// The Win32 serial port and port list, in the order the line needs the calls, without Qt: the
// Qt side (serial_port_win.cpp, port_list_win.cpp) only converts, and a bare Windows program can
// try these calls alone under Wine.

#include <cstdint>
#include <string>
#include <vector>

namespace tev::win32 {

// A HANDLE, without <windows.h> in every file that holds one.
using Handle = void*;
Handle InvalidHandle();

// "\\.\COM10": the name every serial device opens by (COM10 and above open by nothing else).
std::string DeviceName(const std::string& portName);

// The device control block's flag word: binary, parity checked, NUL bytes dropped, RTS raised only
// while sending (a two-wire RS-485 converter), DTR off, no flow control, no error character, no
// abort on error.
constexpr std::uint32_t kLineFlags = 0x3803;

// Reading and writing, exclusive, an existing device, synchronous; both driver queues of
// `queueSize`. InvalidHandle() when it cannot be opened; `error` is GetLastError() then.
Handle OpenComm(const std::string& portName, unsigned queueSize, unsigned long& error);
void CloseComm(Handle handle);
// This program's hold on a port by name, beside the device's own exclusive open (Wine opens a
// serial device any number of times): a named mutex per port. InvalidHandle() when another copy
// holds the port.
Handle ClaimPort(const std::string& portName);
void ReleaseClaim(Handle claim);
// The line as GetCommState found it with speed, frame and kLineFlags set; written on every call.
bool SetupCommLine(Handle handle, int baud, int parityCode, int dataBits, int stopBitsCode, unsigned long& error);
// The flag word SetupCommLine writes into the device control block, and the one the driver gives
// back (Wine rebuilds it from the line and does not keep every bit).
std::uint32_t LineFlagsWritten();
std::uint32_t LineFlagsOf(Handle handle);
// Read total constant `receiveMs`, write total constant `transmitMs`, no interval or multipliers.
bool SetCommWindow(Handle handle, unsigned receiveMs, unsigned transmitMs, unsigned long& error);
// Discards both directions (aborting what is pending), then writes every byte in one call.
bool PurgeAndWrite(Handle handle, const char* data, std::size_t size, unsigned long& error);

struct ReadWindowPlan {
    unsigned receiveMs = 0;   // the window, as SetCommWindow set it
    unsigned transmitMs = 0;  // to set the port back after a change
    unsigned quietMs = 0;     // the silence that ends an answer still arriving at the window's end
    char answerEnd = 0;       // the last byte of every answer
};
// One receive window: what arrives until `room` bytes are in `chunk` or the whole window has
// passed by the steady clock (a call that comes back early is followed by one for the rest, in
// whole milliseconds rounded up). An answer still arriving at the end is read on until its end
// byte comes or the line has been quiet for quietMs. False when a call fails.
bool ReadWindow(Handle handle, const ReadWindowPlan& plan, std::string& chunk, std::size_t room,
                unsigned long& error);

// A listed port, as the settings dialog shows it.
enum class PortCode : int { Unknown = 0, Disabled = 1, Free = 2, Used = 3 };
struct PortItem {
    std::string displayName;
    std::string portName;
    PortCode state = PortCode::Unknown;
};

// Free when the port opens for reading and writing just now (closed again at once) and no copy of
// this program claims it, else used.
PortCode ProbeComm(const std::string& portName);

// The present devices of a setup class through SetupApi.dll, loaded when the list is opened, so
// that the program starts where the library is missing.
class SetupApiPortList {
public:
    // The standard setup class of ports and DIGCF_PRESENT.
    static constexpr const char* kPortsClass = "{4D36E978-E325-11CE-BFC1-08002BE10318}";
    static constexpr unsigned long kPresent = 2;

    SetupApiPortList() = default;
    ~SetupApiPortList() { PortListClose(); }
    SetupApiPortList(const SetupApiPortList&) = delete;
    SetupApiPortList& operator=(const SetupApiPortList&) = delete;

    // False when the library or one of its functions is missing or the list cannot be opened.
    bool PortListOpen(const std::string& deviceClass = kPortsClass, unsigned long flags = kPresent);
    // The index-th device (0-based); false past the last one.
    bool PortListItem(unsigned index, PortItem& item);
    bool PortListClose();

private:
    struct Api;
    void* module_ = nullptr;  // HMODULE of SetupApi.dll
    void* list_ = nullptr;    // HDEVINFO; nullptr while none is open
    Api* api_ = nullptr;
};

// Where SetupAPI lists no port (Wine keeps none in its ports class), what the system offers
// instead, each port shown by its COM name, with its state: the ports mapped to devices (the SERIALCOMM key of
// HKLM\HARDWARE\DEVICEMAP), the DOS device names COM1, COM2 ..., and the COM names up to kMaxNamedPort that
// exist by opening them (Wine's COM links made after its start are in neither list).
constexpr int kMaxNamedPort = 256;
std::vector<PortItem> DeviceMapPorts();
std::vector<PortItem> DosDevicePorts();
std::vector<PortItem> NamedPorts(int maxNumber = kMaxNamedPort);

// The whole list: SetupAPI's, or else the three others', each port once, by number.
std::vector<PortItem> ListCommPorts();

} // namespace tev::win32
