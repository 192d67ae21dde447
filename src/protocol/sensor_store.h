#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <mutex>

namespace tev {

constexpr int kSensorSlots = 42;
constexpr int kProbeSlots = 14;
constexpr int kParamWords = 21;

// The state block of a slot (command 0x70), 28 bytes little-endian on the wire.
struct TSensorState {
    uint8_t Present = 0;
    uint8_t Kind = 0;
    uint8_t Ver = 0;
    std::array<uint8_t, 4> SN{};
    uint8_t Mode = 0;
    uint16_t Count = 0;
    int16_t Val1 = 0;
    uint16_t Val2 = 0;
    uint16_t Bat = 0;
    uint16_t Temp = 0;
    int16_t Res1 = 0;
    int16_t Res2 = 0;
    int16_t Res3 = 0;
    int16_t Res4 = 0;
    int16_t Rssi = 0;
};
constexpr int kStateBytes = 28;

// The measured values of a slot (command 0x71), 12 bytes on the wire.
struct TSensorValues {
    int32_t ValState = 0;  // 0 none, 1 ok, 2 out
    uint8_t Spare = 0;
    uint16_t Count = 0;
    int16_t Val1 = 0;      // hundredths
    uint8_t Val1Ready = 0;
    uint8_t Val1Error = 0;
    int16_t Val2 = 0;
    uint8_t Val2Ready = 0;
    uint8_t Val2Error = 0;
};
constexpr int kValuesBytes = 12;

struct TProbeAddress {
    uint8_t Kind = 0;  // copy of Address[3]
    std::array<uint8_t, 4> Address{};
};

using TParamBlock = std::array<uint16_t, kParamWords>;

// Sensor kinds.
constexpr uint8_t KindDrvo = 16, KindDrvoC = 17, KindCapa = 32, KindEmc = 33;

QString KindName(uint8_t kind);
int KindIndex(uint8_t kind);
// The serial number a sensor reported in its state, as the sensor table shows it ("010 021 001 033");
// empty when the state holds no sensor.
QString SerialNumberText(const TSensorState& state);
QString ModeBits(uint8_t mode);

// The mirror of the module's sensor slots. Slots are numbered 1..42 (probes 1..14); out-of-range
// slot numbers are ignored by every operation, so a bad number from the wire can do no harm.
class TFSensor {
public:
    TFSensor() { Clear(); }

    // The scan decodes into the store on its own thread while windows read it: `fn(store)` runs
    // with the store to itself for the moment of a decode or a read. What it returns is returned
    // by value, so nothing read under the lock is used after it.
    template <class Fn>
    auto withLock(Fn&& fn) {
        std::lock_guard lock(mutex_);
        return fn(*this);
    }
    template <class Fn>
    auto withLock(Fn&& fn) const {
        std::lock_guard lock(mutex_);
        return fn(*this);
    }
    // A copy of slot n's state and values, taken together.
    struct Snapshot {
        TSensorState State;
        TSensorValues Values;
    };
    Snapshot snapshot(int n) const {
        return withLock([n](const TFSensor& s) { return Snapshot{s.State(n), s.Values(n)}; });
    }

    TSensorState& State(int n) { return state_[idx(n, kSensorSlots)]; }
    const TSensorState& State(int n) const { return state_[idx(n, kSensorSlots)]; }
    TSensorValues& Values(int n) { return values_[idx(n, kSensorSlots)]; }
    const TSensorValues& Values(int n) const { return values_[idx(n, kSensorSlots)]; }
    TParamBlock& Params(int n) { return params_[idx(n, kSensorSlots)]; }
    const TParamBlock& Params(int n) const { return params_[idx(n, kSensorSlots)]; }
    TProbeAddress& Probes(int n) { return probes_[idx(n, kProbeSlots)]; }
    const TProbeAddress& Probes(int n) const { return probes_[idx(n, kProbeSlots)]; }

    // Start-up: probes, states, values and every flag set emptied.
    void Clear();
    void ClearProbes();
    void ClearStates();
    void ClearAddressRead();
    void ClearVisited();
    bool AllAddressesRead() const;
    bool AllVisited() const;
    bool IsAddressRead(int n) const;
    void MarkAddressRead(int n);
    void MarkVisited(int n);
    bool IsVisited(int n) const;
    // Whether slot n's address in the store may be sent to the module: it came from the module in
    // this connection (any answer that carried it, also one saying the slot is empty) or the
    // operator entered it. An address nobody read or entered (the program just started, a read that
    // failed) would overwrite the module's own with zeros or an older module's list.
    bool IsAddressKnown(int n) const;
    void MarkAddressKnown(int n);
    void ClearAddressKnown();
    void SetValState(int n, int32_t value);

    // `p` points at the answer data after the command and argument echo. DecodeProbe marks the
    // address known.
    void DecodeState(int n, const uint8_t* p);
    void DecodeValues(int n, const uint8_t* p);
    void DecodeProbe(int n, const uint8_t* p);
    void DecodeParams(int n, const uint8_t* p);
    // The 21 words low byte first; returns 42.
    int EncodeParams(int n, uint8_t* out) const;

    bool ProbeDefined(int n) const;
    bool SlotInUse(int n) const;
    // The probe address of slot n as the probe list shows it ("10 21 1 33"); empty when none.
    QString ProbeText(int n) const;
    // The next slot to scan after `start`; always ends after one pass.
    int NextSlot(int start, bool all, bool only14);

private:
    // Index 0 is a sink for out-of-range slot numbers.
    static int idx(int n, int count) { return (n >= 1 && n <= count) ? n : 0; }

    std::array<TSensorState, kSensorSlots + 1> state_{};
    std::array<TSensorValues, kSensorSlots + 1> values_{};
    std::array<TParamBlock, kSensorSlots + 1> params_{};
    std::array<TProbeAddress, kProbeSlots + 1> probes_{};
    std::array<bool, kProbeSlots + 1> addressRead_{};
    std::array<bool, kProbeSlots + 1> visited_{};
    std::array<bool, kProbeSlots + 1> addressKnown_{};
    mutable std::mutex mutex_;
};

} // namespace tev
