// The Win32 serial calls and the port list tried alone, without Qt: a bare Windows program that
// tests/wine/win32_comm_trial.sh runs under Wine against the simulator on a pseudo-terminal that a
// COM port of the Wine prefix links to. Each mode prints what it saw as key=value lines; the script
// judges them together with the far end's termios and the simulator's journal.
//
//   setup PORT BAUD PARITY DATA STOP HOLD_MS   line set up, then held open for the far end's look
//   exchange PORT COUNT [PARITY]                COUNT state reads of slots 1.. at 57600, 8 data bits
//   window PORT MS [PARITY]                     a read of one MS window on a silent line
//   hold PORT MS                                the port held open (another copy tries it meanwhile)
//   open PORT                                   whether the port opens now
//   list                                        the port list and its fallbacks

#include "link/serial_calls.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace tev::win32;

namespace {

constexpr unsigned kQueue = 512;
constexpr unsigned kRoom = 511;  // 512 bytes and more are no answer
constexpr char kRequestStart = 0x01, kRequestEnd = 0x04, kAnswerStart = 0x02, kAnswerEnd = 0x03;
constexpr unsigned char kUnit = 0xA2;
constexpr unsigned char kReadState = 0x70;
constexpr unsigned kDefaultWindowMs = 10;
constexpr unsigned kQuietMs = 20;

std::string Nibbles(unsigned char b) { return {char(0x30 + (b >> 4)), char(0x30 + (b & 0x0F))}; }

std::string Request(unsigned char command, unsigned char argument) {
    return std::string(1, kRequestStart) + char(kUnit) + Nibbles(command) + Nibbles(argument) +
           Nibbles(command ^ argument) + kRequestEnd;
}

// The payload of a plain answer with a good check byte and the unit's address, else empty.
std::string Payload(const std::string& answer) {
    if (answer.size() < 6 || answer.front() != kAnswerStart || answer.back() != kAnswerEnd ||
        (unsigned char)answer[1] != kUnit || answer.size() % 2 == 0)
        return {};
    std::string bytes;
    unsigned char x = 0;
    for (std::size_t i = 2; i + 1 < answer.size() - 1; i += 2) {
        const unsigned char b = ((answer[i] & 0x0F) << 4) | (answer[i + 1] & 0x0F);
        bytes += char(b);
        x ^= b;
    }
    if (x != 0)
        return {};
    bytes.pop_back();
    return bytes;
}

std::string Hex(const std::string& s) {
    std::string out;
    char b[4];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02X", c);
        out += b;
    }
    return out;
}

double MsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

Handle OpenAndSetUp(const std::string& port, int baud, int parity, int data, int stop) {
    unsigned long error = 0;
    Handle h = OpenComm(port, kQueue, error);
    if (h == InvalidHandle()) {
        std::printf("open=failed error=%lu\n", error);
        return h;
    }
    std::printf("open=ok\n");
    if (!SetupCommLine(h, baud, parity, data, stop, error))
        std::printf("setup=failed error=%lu\n", error);
    else
        std::printf("setup=ok written=0x%04X read_back=0x%04X\n", unsigned(LineFlagsWritten()), unsigned(LineFlagsOf(h)));
    return h;
}

int Exchange(const std::string& port, int count, int parity) {
    Handle h = OpenAndSetUp(port, 57600, parity, 8, 0);
    if (h == InvalidHandle())
        return 1;
    unsigned long error = 0;
    if (!SetCommWindow(h, kDefaultWindowMs, kDefaultWindowMs, error)) {
        std::printf("timeouts=failed error=%lu\n", error);
        return 1;
    }
    int good = 0;
    for (int i = 0; i < count; ++i) {
        const std::string request = Request(kReadState, (unsigned char)(i % 14));
        if (!PurgeAndWrite(h, request.data(), request.size(), error)) {
            std::printf("write=failed error=%lu\n", error);
            break;
        }
        const auto t = std::chrono::steady_clock::now();
        std::string answer;
        const ReadWindowPlan plan{kDefaultWindowMs, kDefaultWindowMs, kQuietMs, kAnswerEnd};
        const bool ok = ReadWindow(h, plan, answer, kRoom, error);
        const double ms = MsSince(t);
        const std::string payload = Payload(answer);
        const bool fits = payload.size() == 30 && (unsigned char)payload[0] == kReadState &&
                          (unsigned char)payload[1] == (unsigned char)(i % 14);
        good += ok && fits;
        std::printf("read=%s arg=%d chars=%zu good=%d ms=%.3f%s%s\n", ok ? "ok" : "failed", i % 14, answer.size(),
                    fits ? 1 : 0, ms, i == 0 ? " answer=" : "", i == 0 ? Hex(answer).c_str() : "");
    }
    std::printf("exchanges=%d good=%d\n", count, good);
    CloseComm(h);
    return good == count ? 0 : 1;
}

int Window(const std::string& port, unsigned ms, int parity) {
    Handle h = OpenAndSetUp(port, 57600, parity, 8, 0);
    if (h == InvalidHandle())
        return 1;
    unsigned long error = 0;
    SetCommWindow(h, ms, kDefaultWindowMs, error);
    // A request nobody answers (no module at this address), then the whole window.
    const std::string request = std::string(1, kRequestStart) + char(0x99) + Nibbles(kReadState) + "00" +
                                Nibbles(kReadState) + kRequestEnd;
    PurgeAndWrite(h, request.data(), request.size(), error);
    const auto t = std::chrono::steady_clock::now();
    std::string answer;
    const bool ok = ReadWindow(h, {ms, kDefaultWindowMs, kQuietMs, kAnswerEnd}, answer, kRoom, error);
    std::printf("read=%s chars=%zu ms=%.3f window=%u\n", ok ? "ok" : "failed", answer.size(), MsSince(t), ms);
    CloseComm(h);
    return ok && answer.empty() ? 0 : 1;
}

const char* StateText(PortCode c) {
    switch (c) {
    case PortCode::Disabled: return "disabled";
    case PortCode::Free: return "free";
    case PortCode::Used: return "used";
    case PortCode::Unknown: break;
    }
    return "---";
}

void Print(const char* source, const std::vector<PortItem>& ports) {
    std::printf("%s=%zu\n", source, ports.size());
    for (const PortItem& p : ports)
        std::printf("%s port=%s state=%s name=%s\n", source, p.portName.c_str(), StateText(p.state),
                    p.displayName.c_str());
}

int List() {
    SetupApiPortList list;
    const bool opened = list.PortListOpen();
    std::vector<PortItem> setupApi;
    PortItem item;
    for (unsigned i = 0; opened && list.PortListItem(i, item); ++i)
        setupApi.push_back(item);
    list.PortListClose();
    std::printf("setupapi_open=%d\n", opened ? 1 : 0);
    Print("setupapi", setupApi);
    Print("devicemap", DeviceMapPorts());
    Print("dosdevice", DosDevicePorts());
    Print("named", NamedPorts());
    Print("list", ListCommPorts());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const std::string mode = argc > 1 ? argv[1] : "";
    const std::string port = argc > 2 ? argv[2] : "COM9";
    auto arg = [&](int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; };
    if (mode == "setup") {
        Handle h = OpenAndSetUp(port, arg(3, 57600), arg(4, 2), arg(5, 8), arg(6, 0));
        if (h == InvalidHandle())
            return 1;
        std::printf("ready\n");
        Sleep(DWORD(arg(7, 1000)));
        CloseComm(h);
        return 0;
    }
    if (mode == "exchange")
        return Exchange(port, arg(3, 1), arg(4, 2));
    if (mode == "window")
        return Window(port, unsigned(arg(3, 10)), arg(4, 2));
    if (mode == "hold" || mode == "open") {
        // As the program does: its hold on the port first, then the device.
        const Handle claim = ClaimPort(port);
        if (claim == InvalidHandle()) {
            std::printf("open=failed claim=held\n");
            return 1;
        }
        unsigned long error = 0;
        Handle h = OpenComm(port, kQueue, error);
        std::printf("open=%s error=%lu probe_while_open=%s\n", h != InvalidHandle() ? "ok" : "failed", error,
                    StateText(ProbeComm(port)));
        if (h == InvalidHandle())
            return 1;
        if (mode == "hold") {
            std::printf("ready\n");
            Sleep(DWORD(arg(3, 1000)));
        }
        CloseComm(h);
        ReleaseClaim(claim);
        return 0;
    }
    if (mode == "list")
        return List();
    std::fprintf(stderr, "usage: win32_comm_trial setup|exchange|window|hold|open|list PORT ...\n");
    return 2;
}
