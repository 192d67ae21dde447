#include "serial_calls.h"

#include "link/com_port_name.h"

#include <windows.h>
#include <setupapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <string>

namespace tev::win32 {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kPropertyBuffer = 257;  // one device registry property
constexpr DWORD kPortNameBuffer = 6;         // "COM" and up to two digits with their NUL
constexpr DWORD kConfigDisabled = 0x1;       // CONFIGFLAG_DISABLED
constexpr const char* kSerialDeviceMap = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr std::size_t kReadChunk = 512;

// "COM" followed by a number that does not begin with 0: the names the fallbacks accept (they
// have no buffer that cuts COM100 short).
bool IsComName(const std::string& name) {
    if (name.size() < 4 || _strnicmp(name.c_str(), "COM", 3) != 0 || name[3] < '1' || name[3] > '9')
        return false;
    return std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int ComNumber(const std::string& name) { return IsComName(name) ? std::atoi(name.c_str() + 3) : 0; }

void SortByNumber(std::vector<PortItem>& ports) {
    std::stable_sort(ports.begin(), ports.end(),
                     [](const PortItem& a, const PortItem& b) { return ComNumber(a.portName) < ComNumber(b.portName); });
}

bool ParseGuid(const std::string& text, GUID& guid) {
    unsigned long d1 = 0;
    unsigned d2 = 0, d3 = 0, b[8] = {};
    if (std::sscanf(text.c_str(), "{%8lx-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d1, &d2, &d3, &b[0], &b[1], &b[2],
                    &b[3], &b[4], &b[5], &b[6], &b[7]) != 11)
        return false;
    guid.Data1 = d1;
    guid.Data2 = WORD(d2);
    guid.Data3 = WORD(d3);
    for (int i = 0; i < 8; ++i)
        guid.Data4[i] = BYTE(b[i]);
    return true;
}

bool SetTimeouts(HANDLE h, DWORD interval, DWORD readMultiplier, DWORD readConstant, DWORD writeConstant) {
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = interval;
    t.ReadTotalTimeoutMultiplier = readMultiplier;
    t.ReadTotalTimeoutConstant = readConstant;
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = writeConstant;
    return SetCommTimeouts(h, &t) != 0;
}

} // namespace

Handle InvalidHandle() { return INVALID_HANDLE_VALUE; }

std::string DeviceName(const std::string& portName) { return "\\\\.\\" + portName; }

Handle OpenComm(const std::string& portName, unsigned queueSize, unsigned long& error) {
    const HANDLE h = CreateFileA(DeviceName(portName).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (h != INVALID_HANDLE_VALUE && !SetupComm(h, queueSize, queueSize))
        error = GetLastError();
    return h;
}

void CloseComm(Handle handle) {
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
}

namespace {

std::string ClaimName(const std::string& portName) {
    std::string upper = portName;
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return "Global\\tevrf-port-" + upper;
}

bool IsClaimed(const std::string& portName) {
    const HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, ClaimName(portName).c_str());
    if (!m)
        return false;
    CloseHandle(m);
    return true;
}

} // namespace

Handle ClaimPort(const std::string& portName) {
    const HANDLE m = CreateMutexA(nullptr, FALSE, ClaimName(portName).c_str());
    if (m && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(m);
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    return m ? m : INVALID_HANDLE_VALUE;
}

void ReleaseClaim(Handle claim) {
    if (claim != INVALID_HANDLE_VALUE)
        CloseHandle(claim);
}

namespace {

// Speed, frame and flag word of the line, every other field as the driver gave it.
void FillLine(DCB& dcb, int baud, int parityCode, int dataBits, int stopBitsCode) {
    dcb.BaudRate = DWORD(baud);
    dcb.ByteSize = BYTE(dataBits);
    dcb.Parity = BYTE(parityCode);
    dcb.StopBits = BYTE(stopBitsCode);
    dcb.fBinary = TRUE;
    dcb.fParity = TRUE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = TRUE;
    dcb.fRtsControl = RTS_CONTROL_TOGGLE;
    dcb.fAbortOnError = FALSE;
}

// The flag bits follow BaudRate; the reserved ones above them are not ours.
std::uint32_t FlagWord(const DCB& dcb) {
    std::uint32_t word = 0;
    std::memcpy(&word, reinterpret_cast<const char*>(&dcb.BaudRate) + sizeof dcb.BaudRate, sizeof word);
    return word & 0x7FFF;
}

} // namespace

std::uint32_t LineFlagsWritten() {
    DCB dcb{};
    FillLine(dcb, 57600, EVENPARITY, 8, ONESTOPBIT);
    return FlagWord(dcb);
}

bool SetupCommLine(Handle handle, int baud, int parityCode, int dataBits, int stopBitsCode, unsigned long& error) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle, &dcb)) {
        error = GetLastError();
        return false;
    }
    FillLine(dcb, baud, parityCode, dataBits, stopBitsCode);
    if (SetCommState(handle, &dcb)) {
        error = 0;
        return true;
    }
    error = GetLastError();
    // A driver that cannot switch RTS by itself (Wine's, many USB adapters') refuses the whole
    // block; the line works without it, with RTS low so that a converter that RTS switches to
    // sending still receives.
    if (error != ERROR_NOT_SUPPORTED)
        return false;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    if (!SetCommState(handle, &dcb)) {
        error = GetLastError();
        return false;
    }
    error = 0;
    return true;
}

std::uint32_t LineFlagsOf(Handle handle) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    return GetCommState(handle, &dcb) ? FlagWord(dcb) : 0;
}

bool SetCommWindow(Handle handle, unsigned receiveMs, unsigned transmitMs, unsigned long& error) {
    if (SetTimeouts(handle, 0, 0, receiveMs, transmitMs))
        return true;
    error = GetLastError();
    return false;
}

bool PurgeAndWrite(Handle handle, const char* data, std::size_t size, unsigned long& error) {
    // An answer left over from an earlier request must never be taken for the next one.
    PurgeComm(handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    DWORD written = 0;
    if (!WriteFile(handle, data, DWORD(size), &written, nullptr)) {
        error = GetLastError();
        return false;
    }
    if (written != size) {
        error = ERROR_TIMEOUT;
        return false;
    }
    return true;
}

bool ReadWindow(Handle handle, const ReadWindowPlan& plan, std::string& chunk, std::size_t room,
                unsigned long& error) {
    const auto windowEnd = SteadyClock::now() + std::chrono::milliseconds(plan.receiveMs);
    bool changed = false;  // the port's time-outs are not the window's
    bool ok = true;
    char buf[kReadChunk];
    auto readOnce = [&](std::size_t limit, DWORD& got) {
        std::memset(buf, 0, sizeof buf);
        const DWORD want = DWORD(std::min({sizeof buf, room - chunk.size(), limit}));
        got = 0;
        if (!ReadFile(handle, buf, want, &got, nullptr)) {
            error = GetLastError();
            return false;
        }
        chunk.append(buf, got);
        return true;
    };
    while (chunk.size() < room) {
        DWORD got = 0;
        if (!readOnce(room, got)) {
            ok = false;
            break;
        }
        const auto now = SteadyClock::now();
        if (chunk.size() >= room || now >= windowEnd)
            break;

        // Back before the window was over (a driver's timer may run on a coarser clock): listen for
        // the rest, never for less than is left.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(windowEnd - now).count();
        if (!SetTimeouts(handle, 0, 0, DWORD(left), plan.transmitMs)) {
            error = GetLastError();
            ok = false;
            break;
        }
        changed = true;
    }
    // An answer cut by the window's end is read on while its bytes keep coming: what has arrived at
    // once, else one byte within quietMs. A call asks for no more than is there, so it returns as soon
    // as that has come rather than at the end of its time-out (the special time-outs that would
    // do this are not honoured by every driver).
    if (ok && !chunk.empty() && chunk.back() != plan.answerEnd && chunk.size() < room) {
        if (SetTimeouts(handle, 0, 0, std::max(plan.quietMs, 1u), plan.transmitMs)) {
            changed = true;
            for (;;) {
                DWORD errors = 0;
                COMSTAT status{};
                const std::size_t waiting = ClearCommError(handle, &errors, &status) ? status.cbInQue : 0;
                DWORD got = 0;
                if (!(ok = readOnce(std::max<std::size_t>(waiting, 1), got)) || got == 0 ||
                    chunk.size() >= room || chunk.back() == plan.answerEnd)
                    break;
            }
        } else {
            error = GetLastError();
            ok = false;
        }
    }
    if (changed && !SetTimeouts(handle, 0, 0, plan.receiveMs, plan.transmitMs) && ok) {
        error = GetLastError();
        ok = false;
    }
    return ok;
}

PortCode ProbeComm(const std::string& portName) {
    if (IsClaimed(portName))
        return PortCode::Used;
    const HANDLE h = CreateFileA(DeviceName(portName).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return PortCode::Used;
    CloseHandle(h);
    return PortCode::Free;
}

struct SetupApiPortList::Api {
    decltype(&::SetupDiGetClassDevsA) getClassDevs = nullptr;
    decltype(&::SetupDiEnumDeviceInfo) enumDeviceInfo = nullptr;
    decltype(&::SetupDiGetDeviceRegistryPropertyA) getDeviceRegistryProperty = nullptr;
    decltype(&::SetupDiOpenDevRegKey) openDevRegKey = nullptr;
    decltype(&::SetupDiDestroyDeviceInfoList) destroyDeviceInfoList = nullptr;
};

namespace {

template <typename F>
bool Fetch(HMODULE module, const char* name, F& f) {
    f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return f != nullptr;
}

} // namespace

bool SetupApiPortList::PortListOpen(const std::string& deviceClass, unsigned long flags) {
    if (!module_) {
        const HMODULE m = LoadLibraryA("SetupApi.dll");
        if (!m)
            return false;
        auto* api = new Api;
        if (!Fetch(m, "SetupDiGetClassDevsA", api->getClassDevs) ||
            !Fetch(m, "SetupDiEnumDeviceInfo", api->enumDeviceInfo) ||
            !Fetch(m, "SetupDiGetDeviceRegistryPropertyA", api->getDeviceRegistryProperty) ||
            !Fetch(m, "SetupDiOpenDevRegKey", api->openDevRegKey) ||
            !Fetch(m, "SetupDiDestroyDeviceInfoList", api->destroyDeviceInfoList)) {
            delete api;
            FreeLibrary(m);
            return false;
        }
        module_ = m;
        api_ = api;
    }
    if (list_)
        return true;
    GUID guid{};
    if (!ParseGuid(deviceClass, guid))
        return false;
    const HDEVINFO list = api_->getClassDevs(&guid, nullptr, nullptr, DWORD(flags));
    if (list == INVALID_HANDLE_VALUE)
        return false;
    list_ = list;
    return true;
}

bool SetupApiPortList::PortListItem(unsigned index, PortItem& item) {
    if (!list_)
        return false;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    if (!api_->enumDeviceInfo(list_, index, &info))
        return false;
    item = PortItem{};
    BYTE buf[kPropertyBuffer];
    auto property = [&](DWORD which, std::string& out) {
        std::memset(buf, 0, sizeof buf);
        DWORD type = 0;
        if (!api_->getDeviceRegistryProperty(list_, &info, which, &type, buf, sizeof buf - 1, nullptr))
            return false;
        out.assign(reinterpret_cast<const char*>(buf));
        return true;
    };
    if (!property(SPDRP_FRIENDLYNAME, item.displayName) && !property(SPDRP_DEVICEDESC, item.displayName) &&
        !property(SPDRP_CLASS, item.displayName) && !property(SPDRP_CLASSGUID, item.displayName))
        item.displayName = "<Unknown Device>";

    item.portName = ComPortNameOf({});
    const HKEY key = api_->openDevRegKey(list_, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key != INVALID_HANDLE_VALUE && key != nullptr) {
        if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr) == ERROR_SUCCESS) {
            char name[kPortNameBuffer] = {};
            DWORD size = sizeof name;
            DWORD type = 0;
            if (RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size) ==
                ERROR_SUCCESS)
                item.portName = ComPortNameOf(std::string(name, strnlen(name, std::min<DWORD>(size, sizeof name))));
        }
        RegCloseKey(key);
    }

    DWORD configFlags = 0;
    DWORD type = 0;
    if (!api_->getDeviceRegistryProperty(list_, &info, SPDRP_CONFIGFLAGS, &type, reinterpret_cast<BYTE*>(&configFlags),
                                         sizeof configFlags, nullptr))
        item.state = PortCode::Unknown;
    else if (configFlags & kConfigDisabled)
        item.state = PortCode::Disabled;
    else
        item.state = ProbeComm(item.portName);
    return true;
}

bool SetupApiPortList::PortListClose() {
    if (list_ && api_)
        api_->destroyDeviceInfoList(list_);
    list_ = nullptr;
    if (module_)
        FreeLibrary(static_cast<HMODULE>(module_));
    module_ = nullptr;
    delete api_;
    api_ = nullptr;
    return true;
}

std::vector<PortItem> DeviceMapPorts() {
    std::vector<PortItem> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSerialDeviceMap, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return ports;
    for (DWORD i = 0;; ++i) {
        char name[MAX_PATH] = {};
        char data[MAX_PATH] = {};
        DWORD nameSize = sizeof name, dataSize = sizeof data - 1, type = 0;
        const LONG rc = RegEnumValueA(key, i, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataSize);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        if (rc != ERROR_SUCCESS || type != REG_SZ)
            continue;
        PortItem p;
        p.portName = std::string(data, strnlen(data, dataSize));
        if (!IsComName(p.portName))
            continue;
        // The value's name is a device of the system (\Device\Serial0), not what the operator
        // knows the port by.
        p.displayName = p.portName;
        p.state = ProbeComm(p.portName);
        ports.push_back(p);
    }
    RegCloseKey(key);
    SortByNumber(ports);
    return ports;
}

std::vector<PortItem> DosDevicePorts() {
    std::vector<PortItem> ports;
    std::vector<char> names(16 * 1024);
    DWORD n = 0;
    while ((n = QueryDosDeviceA(nullptr, names.data(), DWORD(names.size()))) == 0 &&
           GetLastError() == ERROR_INSUFFICIENT_BUFFER && names.size() < (1u << 24))
        names.resize(names.size() * 2);
    for (const char* p = names.data(); n > 0 && p < names.data() + n && *p; p += std::strlen(p) + 1) {
        const std::string name(p);
        if (!IsComName(name))
            continue;
        PortItem item;
        item.portName = name;
        // Its target is a device name of the system's, not one the operator knows.
        item.displayName = name;
        item.state = ProbeComm(name);
        ports.push_back(item);
    }
    SortByNumber(ports);
    return ports;
}

std::vector<PortItem> NamedPorts(int maxNumber) {
    std::vector<PortItem> ports;
    for (int n = 1; n <= maxNumber; ++n) {
        PortItem item;
        item.portName = "COM" + std::to_string(n);
        const HANDLE h = CreateFileA(DeviceName(item.portName).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            item.state = IsClaimed(item.portName) ? PortCode::Used : PortCode::Free;
        } else {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
                continue;
            item.state = PortCode::Used;
        }
        item.displayName = item.portName;
        ports.push_back(item);
    }
    return ports;
}

std::vector<PortItem> ListCommPorts() {
    std::vector<PortItem> ports;
    {
        SetupApiPortList list;
        if (list.PortListOpen()) {
            PortItem item;
            for (unsigned i = 0; list.PortListItem(i, item); ++i)
                ports.push_back(item);
        }
    }
    if (!ports.empty())
        return ports;
    // The first source that names a port gives its display name.
    for (const auto& source : {DeviceMapPorts(), DosDevicePorts(), NamedPorts()})
        for (const PortItem& p : source)
            if (std::none_of(ports.begin(), ports.end(), [&](const PortItem& q) { return q.portName == p.portName; }))
                ports.push_back(p);
    SortByNumber(ports);
    return ports;
}

} // namespace tev::win32
