#pragma once

#include <QLocale>
#include <QString>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>

namespace tev {

constexpr int kParamRows = 19;  // rows 1..19

// The rows the program itself reads or writes, in both tables.
constexpr int kParamRowId = 1;            // "ID": every module answers 22
constexpr int kParamRowVersion = 2;       // "Verzija": above 600 on the RF module
constexpr int kParamRowWoodType = 12;     // "Tip drva" (RF module): wood type 1..4
constexpr int kParamRowCompensation = 19; // "Temperatura kompenzacije", in hundredths of a degree

// The wood type choice (item index 0..3 of parameter 12's values 1..4) until the module says
// otherwise: wood type 3, the type the module itself falls back to.
constexpr int kDefaultWoodTypeIndex = 2;

// One module parameter description.
struct TTabParam {
    const char* Name;
    uint8_t ReadCmd;
    uint8_t WriteCmd;
    uint8_t ParNo;
    bool Editable;
    const char* Format;
    int8_t Exponent;
    int16_t Min;
    int16_t Max;
    const char* Hint;
    // Set when the row's parameter number is not confirmed for the module: the reason, shown with the
    // hint. Such a row is never read nor written (it could reach another parameter).
    const char* Unconfirmed = nullptr;
};

using TParamTable = std::array<TTabParam, kParamRows>;  // [0] is row 1
// Modules whose software version is above 600, and the older ones.
const TParamTable& ParamTableA();
const TParamTable& ParamTableB();

// The active description table and the last raw value of every row. Written by the communication
// thread at detection and by the user-interface thread while the scan is paused; the values are
// atomic so that a display may read them at any time.
class ModuleParamStore {
public:
    ModuleParamStore() { clearValues(); }
    const TParamTable& table() const { return *table_.load(); }
    void useTable(const TParamTable& t) { table_.store(&t); }
    // Chooses A for a version above 600, else B.
    void useTableForVersion(int16_t version) { useTable(version > 600 ? ParamTableA() : ParamTableB()); }
    // A module answered its identity 22 and this version: its table is taken and the detection
    // counted. A value read before it may belong to another module (or to the other table's row).
    void detected(int16_t version) {
        setValue(kParamRowId, 22);
        setValue(kParamRowVersion, version);
        useTableForVersion(version);
        ++detections_;
    }
    // How many detections this run has seen; 0: no module recognised yet.
    int detections() const { return detections_.load(); }
    const TTabParam& row(int r) const { return table()[size_t(std::clamp(r, 1, kParamRows) - 1)]; }

    int16_t value(int r) const { return values_[size_t(std::clamp(r, 1, kParamRows))].load(); }
    void setValue(int r, int16_t v) {
        if (r >= 1 && r <= kParamRows)
            values_[size_t(r)].store(v);
    }
    void clearValues() {
        for (auto& v : values_)
            v.store(0);
    }
    // The software version above 600.
    bool IsRFModule() const { return value(kParamRowVersion) > 600; }
    // "TEV-RF", "TEV-08" or "XXX-xx" from parameters 1 and 2.
    QString DeviceTypeName() const;

private:
    std::atomic<const TParamTable*> table_{&ParamTableA()};
    std::array<std::atomic<int16_t>, kParamRows + 1> values_;
    std::atomic<int> detections_{0};
};

// The text shown for a raw value of `row`, with the locale's decimal separator; empty when the
// pattern cannot be applied.
QString FormatParamValue(const TTabParam& row, int16_t raw, const QLocale& locale = QLocale());
// The raw value of a typed text; false when it is no number or outside the signed 16-bit range.
bool ParseParamValue(const TTabParam& row, const QString& text, int16_t& raw, const QLocale& locale = QLocale());

} // namespace tev
