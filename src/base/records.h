#pragma once

#include <QString>

#include <array>
#include <atomic>
#include <cstdint>

namespace tev {

// A flag of a settings record that one thread sets while others read it: copied, assigned and read
// as a bool, each access whole.
class SharedFlag {
public:
    SharedFlag(bool on = false) : on_(on) {}
    SharedFlag(const SharedFlag& other) : on_(other.on_.load()) {}
    SharedFlag& operator=(const SharedFlag& other) {
        on_ = other.on_.load();
        return *this;
    }
    SharedFlag& operator=(bool on) {
        on_ = on;
        return *this;
    }
    operator bool() const { return on_.load(); }

private:
    std::atomic<bool> on_;
};

// Communication settings: channel file, section "Comm".
struct TCommSetup {
    QString Section = QStringLiteral("Comm");
    // Saved: the scan was running. During the run: the scan holds the link open; written by the
    // communication thread, read by the user-interface thread's timers.
    SharedFlag Connected = false;
    int32_t Type = 1;  // 0 "COM Port", 1 "TCP server"
    QString COMPort = QStringLiteral("COM1");
    QString TCPHost = QStringLiteral("localhost");
    QString TCPPort = QStringLiteral("9099");
    uint8_t Address = 1;  // default: the channel number
    uint8_t MAddress = 160;
    QString Baud = QStringLiteral("57600");
    QString Parity = QStringLiteral("EVEN");
    QString DataBits = QStringLiteral("8");
    QString StopBits = QStringLiteral("1");
    uint16_t TimeOut = 10;
    uint8_t Retrying = 3;
    uint8_t RetryLeft = 1;  // not stored: attempts left in the running transaction
    uint16_t WaitBeforeSend = 1;
    uint16_t WaitBeforeReceive = 1;
    uint8_t RepeatWait = 0;
    uint16_t ScanPeriod = 2000;
    bool EnableRedirect = false;
    uint8_t RedirectAddress = 1;
    uint8_t MRedirectAddress = 64;
    bool SimplCom = false;
};

// Which groups the communication dialog shows: channel file, section "CommView".
struct TCommSetupB {
    QString Section = QStringLiteral("CommView");
    bool TypeComE = true;
    bool COMPortE = true;
    bool TCPHostE = true;
    bool AddressE = true;
    bool MAddressE = false;
    bool BaudRateE = true;
    bool PDS = false;
    bool TimeOutE = true;
    bool RetryingE = true;
    bool WaitTimeE = false;
    bool ScanPerE = true;
    bool RedirectE = true;
    bool SimplComE = false;
};

// EMC1, Temp1, .. EMC4, Temp4, Drvo1 .. Drvo10: the chart's lines and the archive's values.
constexpr int kMeasuredSeries = 18;
constexpr int kViewColumnCount = 18; // sensor-table columns with a visibility flag

// Colours are 0x00BBGGRR.
constexpr int32_t defaultLineColor(int line /*1..18*/) {
    if (line <= 8)
        return (line % 2 == 1) ? 0xFF8000 : 0x8080FF;
    return 0;
}

// Main window layout, table columns and chart lines: channel file, section "View".
struct TView {
    QString Section = QStringLiteral("View");
    int32_t Left = 100;
    int32_t Top = 100;
    int32_t Height = 517;
    int32_t Width = 826;
    int32_t FontSize = 8;
    int32_t ViewType = 1;  // 0 system view, 1 user view
    bool ViewAssign = true;
    bool ViewLog = false;
    std::array<bool, kViewColumnCount> ViewCol{};       // [0] is ViewCol1
    std::array<int32_t, kMeasuredSeries> LineColor{};       // [0] is LineColor1
    std::array<int32_t, kMeasuredSeries> LineDeblj{};       // [0] is LineDeblj1

    TView() {
        ViewCol.fill(true);
        LineDeblj.fill(1);
        for (int i = 0; i < kMeasuredSeries; ++i)
            LineColor[i] = defaultLineColor(i + 1);
    }
};

// Archive, export and log options: channel file, section "Options".
struct TOptions {
    QString Section = QStringLiteral("Options");
    int16_t LimitWood = 300;
    QString PeriodArhiv = QStringLiteral("ne");
    uint16_t PeriodMinutes = 0;  // not stored: derived from PeriodArhiv
    int32_t TipFile = 1;         // 0 "Excel file", 1 "TXT file"
    QString Excel;
    int32_t Delimiter = 1;       // 0 comma, 1 tab, other blank
    bool DnevnaArhiva = false;
    bool EnableLogFile = false;
    QString LastOpenFolder;
    QString LastSaveFolder;
};

// The user: shared file, "Registration" and "Korisnik_<channel>".
struct TRegData {
    QString Organisation;
    QString Name;
    QString email;
    bool operator==(const TRegData&) const = default;
};

// SMTP account: shared file, section "MailHost". MailPass holds the plain password in memory.
struct TMailHost {
    QString MailHost;
    QString MailPort = QStringLiteral("587");
    QString MailUser;
    QString MailPass;
};

// One report recipient: shared file, section "User_<n>".
struct TMailUser {
    QString Name;
    QString Mail;
    bool Enable = false;
    bool EPeriodic = false;
    bool EShort = false;
    bool EAlarm = false;
    bool EReport = false;
    uint16_t EPTime = 0;
    // Beside the keys above, each written only once it was set: alarm mails at once, and the
    // daily report's attachments (the last 24 hours' chart as PNG, the day's readings as CSV).
    bool Alarmi = false;
    bool PrilogPNG = false;
    bool PrilogCSV = false;
};

constexpr int kMailUserCount = 10;
using TMailUsers = std::array<TMailUser, kMailUserCount>;  // [0] is section "User_1"

} // namespace tev
