#include "sensor_store.h"

namespace tev {

namespace {

// Assembles the word from single bytes, low byte first, so neither the alignment of p nor the PC's
// byte order matters: 34 12 (hex) gives 0x1234.
uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
int16_t s16(const uint8_t* p) { return int16_t(u16(p)); }

} // namespace

QString KindName(uint8_t kind) {
    switch (kind) {
    case KindDrvo: return QStringLiteral("Drvo");
    case KindDrvoC: return QStringLiteral("DrvoC");
    case KindCapa: return QStringLiteral("CAPA");
    case KindEmc: return QStringLiteral("EMC");
    default: return QStringLiteral("NC");
    }
}

// Numbers the kinds in the order KindName lists them, with 4 for whatever it calls "NC".
int KindIndex(uint8_t kind) {
    switch (kind) {
    case KindDrvo: return 0;
    case KindDrvoC: return 1;
    case KindCapa: return 2;
    case KindEmc: return 3;
    default: return 4;
    }
}

// Highest bit first, 'o' for a set bit and '1' for a clear one: 0x81 gives "o111111o".
QString ModeBits(uint8_t mode) {
    QString s;
    for (int bit = 7; bit >= 0; --bit)
        s += (mode & (1 << bit)) ? QLatin1Char('o') : QLatin1Char('1');
    return s;
}

void TFSensor::Clear() {
    ClearProbes();
    ClearStates();
    values_.fill(TSensorValues{});
    ClearAddressRead();
    ClearVisited();
    ClearAddressKnown();
}

void TFSensor::ClearProbes() { probes_.fill(TProbeAddress{}); }
void TFSensor::ClearStates() { state_.fill(TSensorState{}); }
void TFSensor::ClearAddressRead() { addressRead_.fill(false); }
void TFSensor::ClearVisited() { visited_.fill(false); }
void TFSensor::ClearAddressKnown() { addressKnown_.fill(false); }

// Counts from 1 because the Mark methods refuse slot 0; its flag stays false and would keep the
// result false.
bool TFSensor::AllAddressesRead() const {
    for (int n = 1; n <= kProbeSlots; ++n)
        if (!addressRead_[n])
            return false;
    return true;
}

bool TFSensor::AllVisited() const {
    for (int n = 1; n <= kProbeSlots; ++n)
        if (!visited_[n])
            return false;
    return true;
}

bool TFSensor::IsAddressRead(int n) const { return n >= 1 && n <= kProbeSlots && addressRead_[n]; }
bool TFSensor::IsVisited(int n) const { return n >= 1 && n <= kProbeSlots && visited_[n]; }
bool TFSensor::IsAddressKnown(int n) const { return n >= 1 && n <= kProbeSlots && addressKnown_[n]; }

void TFSensor::MarkAddressKnown(int n) {
    if (n >= 1 && n <= kProbeSlots)
        addressKnown_[n] = true;
}

void TFSensor::MarkAddressRead(int n) {
    if (n >= 1 && n <= kProbeSlots)
        addressRead_[n] = true;
}

void TFSensor::MarkVisited(int n) {
    if (n >= 1 && n <= kProbeSlots)
        visited_[n] = true;
}

// Changes the status alone; the measured values and their ready and error flags stay from the last
// decode.
void TFSensor::SetValState(int n, int32_t value) {
    if (n >= 1 && n <= kSensorSlots)
        values_[n].ValState = value;
}

// Reads p[0] to p[27], so the caller must have checked that kStateBytes bytes are there. The
// offsets are the wire layout, independent of how the struct is laid out in memory.
void TFSensor::DecodeState(int n, const uint8_t* p) {
    if (n < 1 || n > kSensorSlots)
        return;
    TSensorState& s = state_[n];
    s.Present = p[0];
    s.Kind = p[1];
    s.Ver = p[2];
    for (int i = 0; i < 4; ++i)
        s.SN[i] = p[3 + i];
    s.Mode = p[7];
    s.Count = u16(p + 8);
    s.Val1 = s16(p + 10);
    s.Val2 = u16(p + 12);
    s.Bat = u16(p + 14);
    s.Temp = u16(p + 16);
    s.Res1 = s16(p + 18);
    s.Res2 = s16(p + 20);
    s.Res3 = s16(p + 22);
    s.Res4 = s16(p + 24);
    s.Rssi = s16(p + 26);
}

// Needs kValuesBytes readable bytes at p. Val2 is signed here, though the state block's Val2 is
// unsigned.
void TFSensor::DecodeValues(int n, const uint8_t* p) {
    if (n < 1 || n > kSensorSlots)
        return;
    TSensorValues& v = values_[n];
    v.ValState = p[0];
    v.Spare = p[1];
    v.Count = u16(p + 2);
    v.Val1 = s16(p + 4);
    v.Val1Ready = p[6];
    v.Val1Error = p[7];
    v.Val2 = s16(p + 8);
    v.Val2Ready = p[10];
    v.Val2Error = p[11];
}

void TFSensor::DecodeProbe(int n, const uint8_t* p) {
    if (n < 1 || n > kProbeSlots)
        return;
    for (int i = 0; i < 4; ++i)
        probes_[n].Address[i] = p[i];
    probes_[n].Kind = p[3];
    addressKnown_[n] = true;
}

void TFSensor::DecodeParams(int n, const uint8_t* p) {
    if (n < 1 || n > kSensorSlots)
        return;
    for (int i = 0; i < kParamWords; ++i)
        params_[n][i] = u16(p + 2 * i);
}

// `out` must have room for 42 bytes. An out-of-range n encodes the block at index 0 and still
// returns 42.
int TFSensor::EncodeParams(int n, uint8_t* out) const {
    const TParamBlock& b = params_[idx(n, kSensorSlots)];
    for (int i = 0; i < kParamWords; ++i) {
        out[2 * i] = uint8_t(b[i] & 0xFF);
        out[2 * i + 1] = uint8_t(b[i] >> 8);
    }
    return 2 * kParamWords;
}

// One nonzero byte is enough, so a cleared address means no probe.
bool TFSensor::ProbeDefined(int n) const {
    if (n < 1 || n > kProbeSlots)
        return false;
    for (uint8_t b : probes_[n].Address)
        if (b != 0)
            return true;
    return false;
}

bool TFSensor::SlotInUse(int n) const {
    if (n <= kProbeSlots)
        return ProbeDefined(n);
    if (n > kSensorSlots)
        return false;
    // Slots above the probe range have no address entry, so their last decoded state decides.
    return state_[n].Kind != 0 && state_[n].Ver != 0;
}

QString SerialNumberText(const TSensorState& s) {
    if (s.Present == 0)
        return QString();
    return QString::asprintf("%.3d %.3d %.3d %.3d", s.SN[0], s.SN[1], s.SN[2], s.SN[3]);
}

QString TFSensor::ProbeText(int n) const {
    if (!ProbeDefined(n))
        return QString();
    const auto& a = probes_[n].Address;
    return QStringLiteral("%1 %2 %3 %4").arg(a[0]).arg(a[1]).arg(a[2]).arg(a[3]);
}

// Steps round the ring 1..limit from the slot after `start`. With only14, start 3 and just probe 7
// defined, it passes 4, 5 and 6 and returns 7. With no probe defined it comes back round to 3 and
// returns it, so the result can be a slot that is not in use.
int TFSensor::NextSlot(int start, bool all, bool only14) {
    const int limit = only14 ? kProbeSlots : kSensorSlots;
    int i = start;
    for (int steps = 0; steps < limit; ++steps) {
        i = (i >= limit) ? 1 : i + 1;
        if (i > limit || all || SlotInUse(i))
            return i;
        // Skipped slots count as visited; otherwise AllVisited could not become true while a probe
        // slot is empty. Slots above 14 have no flag and are ignored.
        MarkVisited(i);
        if (i == start)
            return i;
    }
    // Reached when `start` lies outside 1..limit, so the walk never meets it: start 0 with nothing
    // in use ends at limit.
    return i;
}

} // namespace tev
