/*
 * Answers framed request texts the way a module would, with readings calculated from elapsed time
 * rather than measured. handleText decodes the text, passes the payload to handle, and encodes the
 * answer with the addressing the request used. handle serves the module parameters itself and
 * sends the rest to handleRf or handle08, depending on opt_.rf. No timer runs: drying values,
 * background progress and the absence after a table clear are all worked out from now_() when a
 * request arrives. Writes change the parameters, probe addresses and sensor parameters that later
 * requests read.
 */
#include "sim_module.h"

#include "link/link_status.h"
#include "protocol/transactions.h"

#include <cmath>

namespace tev::sim {

namespace {

// The state of a probe the module has lost (shown as "out").
constexpr uint8_t kStateOut = 2;
// All codes share the high nibble 0xB, by which handleText tells an error answer from a normal
// one. A code outside 0xB0 to 0xBF would be counted as answered.
constexpr uint8_t ErrUnknownCommand = 0xB1, ErrOutOfRange = 0xB2, ErrCheck = 0xB3, ErrFormat = 0xB4,
                  ErrReadOnly = 0xB5;
// After the table was cleared the sensors take this long to announce themselves again.
constexpr qint64 kRelearnMs = 5000;

// Low byte first, as the RF sensor answers need; module parameters and the 08 answers go high byte
// first. Negative values keep their two's complement bits, so -51 becomes CD FF.
void put16(uint8_t* p, int v) {
    p[0] = uint8_t(v & 0xFF);
    p[1] = uint8_t((v >> 8) & 0xFF);
}

} // namespace

// start_ calls now_, so now_ must be declared before start_ in the class and the callback must be
// callable already.
Module::Module(ModuleOptions options, std::function<qint64()> nowMs)
    : opt_(options), now_(std::move(nowMs)), start_(now_()) {
    // Parameter number → value and the limits a write must respect.
    struct P {
        int parNo;
        int16_t value, min, max;
    };
    const P rf[] = {{110, 1, 1, 31},      {27, 2, 0, 4},         {28, 0, 0, 100},     {29, 10, 1, 2000},
                    {22, 16, 0, 128},     {25, 65, 0, 255},      {26, 127, -128, 127}, {139, 100, 1, 200},
                    {140, 100, 1, 200},   {150, int16_t(opt_.woodType), 0, 4}, {151, 45, 20, 110},
                    {152, 125, 20, 210},  {153, 100, -1000, 1000}, {154, 0, -1000, 1000}, {158, 10, 0, 255},
                    {108, 0, -32768, 32767}};
    const P old[] = {{110, 1, 1, 31},    {28, 0, 0, 100},     {29, 10, 1, 50},   {18, 16, 0, 128},
                     {19, 16, 0, 128},   {20, 16, 0, 128},    {21, 16, 0, 128},  {22, 16, 0, 128},
                     {27, 10, 3, 255},   {25, 65, 0, 255},    {139, 100, 1, 200}, {26, 127, -128, 127},
                     {140, 100, 1, 200}, {30, 0, 0, 1},       {145, 100, 1, 3000}, {158, 10, 1, 255},
                     {108, 0, -32768, 32767}};
    params_[0] = 22;
    params_[1] = opt_.rf ? 601 : 600;
    // Parameters 0 and 1 are not writable, and handleParam checks that before it looks at the
    // range, so their limits are never compared.
    limits_[0] = {22, 22, false};
    limits_[1] = {0, 0, false};
    if (opt_.rf) {
        for (const P& p : rf) {
            params_[p.parNo] = p.value;
            limits_[p.parNo] = {p.min, p.max, true};
        }
    } else {
        for (const P& p : old) {
            params_[p.parNo] = p.value;
            limits_[p.parNo] = {p.min, p.max, true};
        }
    }
    // Slots index the array directly and entry 0 stays unused. The bound of 14 protects the array
    // when more probes are asked for. The last byte is the kind: slot 3 gets {10, 23, 3, 33}, slot
    // 5 gets {10, 25, 5, 16}.
    for (int k = 1; k <= 14 && k <= opt_.probes; ++k)
        probes_[size_t(k)] = {10, uint8_t(20 + k), uint8_t(k), uint8_t(k <= 4 ? 33 : 16)};
    // Each slot gets its own recognisable values: index 5 of slot 3 holds 305. Index 0 is the same
    // for all.
    for (int n = 1; n <= 42; ++n) {
        sensorParams_[size_t(n)][0] = 0x0A05;
        for (int i = 1; i < 21; ++i)
            sensorParams_[size_t(n)][size_t(i)] = uint16_t(n * 100 + i);
    }
    refreshComputed();
}

// Milliseconds to hours, stretched by the speed factor: at speed 60 one real minute counts as one
// hour of drying.
double Module::hours() const { return double(now_() - start_) / 3.6e6 * opt_.speed; }

// Climbs from 40 towards 80 with a small ripple; after 10 hours it is about 65.3 before the
// ripple.
double Module::airTemperature() const {
    const double h = hours();
    return 40.0 + 40.0 * (1.0 - std::exp(-h / 10.0)) + 0.3 * std::sin(h * 6.0);
}

// Falls from 60 towards 8, reaching about 27 after 48 hours.
double Module::emc() const {
    const double h = hours();
    return 8.0 + 52.0 * std::exp(-h / 48.0) + 0.2 * std::sin(h * 5.0);
}

// A higher index starts wetter and dries more slowly: index 1 starts near 60 with a time constant
// of 43 hours, index 10 near 78 with 70 hours.
double Module::woodMoisture(int woodIndex) const {
    const double h = hours();
    return 8.0 + (50.0 + 2.0 * woodIndex) * std::exp(-h / (40.0 + 3.0 * woodIndex)) + 0.1 * std::sin(h * 4.0 + woodIndex);
}

void Module::refreshComputed() { params_[108] = int16_t(std::lround(airTemperature() * 100.0)); }

// A slot counts as present when any of its four address bytes is non-zero. The range test must
// come before the array access, since RF requests reach slot 42 and the array ends at 14. A
// negative clearedAtMs_ means the table was never cleared.
bool Module::slotPresent(int slot) const {
    if (clearedAtMs_ >= 0 && now_() - clearedAtMs_ < kRelearnMs)
        return false;
    return slot >= 1 && slot <= 14 && (probes_[size_t(slot)][0] | probes_[size_t(slot)][1] | probes_[size_t(slot)][2] |
                                       probes_[size_t(slot)][3]) != 0;
}

TFrameBuffer Module::answerBytes(const TFrameBuffer& req, const uint8_t* data, int count) const {
    TFrameBuffer a;
    a.Data[0] = req.Data[0];
    a.Data[1] = req.Data[1];
    for (int i = 0; i < count; ++i)
        a.Data[size_t(2 + i)] = data[i];
    a.Length = uint16_t(2 + count);
    return a;
}

TFrameBuffer Module::answer(const TFrameBuffer& req, std::initializer_list<uint8_t> data) const {
    return answerBytes(req, data.begin(), int(data.size()));
}

// The code takes the place of the command, while the number is echoed.
TFrameBuffer Module::error(const TFrameBuffer& req, uint8_t code) const {
    TFrameBuffer a;
    a.Data[0] = code;
    a.Data[1] = req.Data[1];
    a.Length = 2;
    return a;
}

TFrameBuffer Module::handleParam(const TFrameBuffer& req) {
    const int parNo = req.Data[1];
    // This test also keeps the [] accesses below from inserting a zero entry for an unknown
    // number.
    if (!params_.contains(parNo))
        return error(req, ErrOutOfRange);
    // Parameter 108 follows the clock, so a value written to it lasts only until the next
    // parameter request.
    refreshComputed();
    if (req.Data[0] == CmdReadModuleParam) {
        const int16_t v = params_[parNo];
        return answer(req, {uint8_t(uint16_t(v) >> 8), uint8_t(v & 0xFF)});
    }
    if (req.Length < 4)
        return error(req, ErrFormat);
    const Limits l = limits_[parNo];
    if (!l.writable)
        return error(req, ErrReadOnly);
    // The cast restores the sign before the comparison: FF 80 becomes -128, which parameter 26
    // accepts.
    const int16_t v = int16_t((req.Data[2] << 8) | req.Data[3]);
    if (v < l.min || v > l.max)
        return error(req, ErrOutOfRange);
    params_[parNo] = v;
    return answer(req, {req.Data[2], req.Data[3]});
}

TFrameBuffer Module::handle(const TFrameBuffer& req) {
    if (req.Length < 2)
        return error(req, ErrFormat);
    // Handled before the split because both module types use these commands, each with its own
    // parameter table.
    if (req.Data[0] == CmdReadModuleParam || req.Data[0] == CmdWriteModuleParam)
        return handleParam(req);
    // Row 1 of both tables is read with command 0 and number 0.
    if (req.Data[0] == 0 && req.Data[1] == 0)
        return answer(req, {0, 22});
    return opt_.rf ? handleRf(req) : handle08(req);
}

TFrameBuffer Module::handleRf(const TFrameBuffer& req) {
    const uint8_t cmd = req.Data[0];
    const int slot = req.Data[1] + 1;
    // This range check guards the per-slot arrays below. A new per-slot command with a code
    // outside this span would index them unchecked.
    const bool sensorCmd = cmd >= CmdReadState && cmd <= CmdJobStatus;
    if (sensorCmd && (slot < 1 || slot > 42))
        return error(req, ErrOutOfRange);
    const bool probeCmd = cmd == CmdReadProbe || cmd == CmdWriteProbe;
    if (probeCmd && slot > 14)
        return error(req, ErrOutOfRange);
    const double air = airTemperature();
    switch (cmd) {
    case CmdReadState: {
        // An absent slot is answered with 28 zero bytes, not with an error.
        uint8_t d[28] = {};
        if (slotPresent(slot)) {
            const auto& a = probes_[size_t(slot)];
            d[0] = out_[size_t(slot)] ? kStateOut : 1;
            d[1] = a[3];
            d[2] = 12;
            for (int i = 0; i < 4; ++i)
                d[3 + i] = a[size_t(i)];
            d[7] = 0x05;
            // Each read advances the counter, so successive answers differ; it wraps to 0 after
            // 65535.
            put16(d + 8, ++stateCount_[size_t(slot)]);
            // Slots 1 to 4 are air probes. Slots 5 to 14 map to wood index 1 to 10.
            const bool airProbe = slot <= 4;
            put16(d + 10, airProbe ? int(std::lround(air * 100)) : int(std::lround(woodMoisture(slot - 4) * 100)));
            put16(d + 12, airProbe ? int(std::lround(emc() * 100)) : 0);
            // Drops by one per simulated hour from 3650 to 3451, then starts over.
            put16(d + 14, 3650 - int(hours()) % 200);
            put16(d + 16, int(air) - (airProbe ? 0 : 2));
            put16(d + 26, -50 - slot);
        }
        return answerBytes(req, d, 28);
    }
    case CmdReadValues: {
        uint8_t d[12] = {};
        if (slotPresent(slot)) {
            const bool airProbe = slot <= 4;
            d[0] = out_[size_t(slot)] ? kStateOut : 1;
            // Counted separately from the state reads.
            put16(d + 2, ++valueCount_[size_t(slot)]);
            put16(d + 4, airProbe ? int(std::lround(air * 100)) : int(std::lround(woodMoisture(slot - 4) * 100)));
            d[6] = 1;
            put16(d + 8, airProbe ? int(std::lround(emc() * 100)) : 0);
            d[10] = airProbe ? 1 : 0;
        }
        return answerBytes(req, d, 12);
    }
    case CmdReadProbe: {
        const auto& a = probes_[size_t(slot)];
        return answer(req, {a[0], a[1], a[2], a[3]});
    }
    case CmdWriteProbe: {
        if (req.Length < 6)
            return error(req, ErrFormat);
        auto& a = probes_[size_t(slot)];
        // Four zero bytes empty the slot, which slotPresent then reports as absent.
        a = {req.Data[2], req.Data[3], req.Data[4], req.Data[5]};
        // A kind code it does not know is replaced by the slot's own kind.
        if (a != std::array<uint8_t, 4>{} && KindIndex(a[3]) == 4)
            a[3] = slot <= 4 ? KindEmc : KindDrvo;
        // Returns the stored bytes, so the sender sees a replaced kind code.
        return answer(req, {a[0], a[1], a[2], a[3]});
    }
    case CmdReadParams: {
        uint8_t d[42];
        for (int i = 0; i < 21; ++i)
            put16(d + 2 * i, sensorParams_[size_t(slot)][size_t(i)]);
        return answerBytes(req, d, 42);
    }
    case CmdWriteParams: {
        // Command and number plus 21 two-byte values make 44.
        if (req.Length < 44)
            return error(req, ErrFormat);
        for (int i = 0; i < 21; ++i)
            sensorParams_[size_t(slot)][size_t(i)] = uint16_t(req.Data[size_t(2 + 2 * i)] | (req.Data[size_t(3 + 2 * i)] << 8));
        return answer(req);
    }
    case CmdParamReload:
    case CmdParamRewrite:
        // A new request replaces the slot's current one and restarts its time; the sensor
        // parameters are not touched.
        jobs_[size_t(slot)] = {cmd, now_()};
        return answer(req);
    case CmdJobStatus: {
        const Job& j = jobs_[size_t(slot)];
        if (j.kind == 0)
            return answer(req, {0, 0});
        const qint64 total = qint64(opt_.jobSeconds) * 1000;
        // Progress runs on real time, not on the speed factor. With 6 seconds in total, the first
        // 1500 ms report 0, 3000 ms reports 50, and from 6000 ms on the job stays finished until a
        // new request. A duration of 0 is finished at once.
        const qint64 elapsed = now_() - j.startMs;
        const bool reload = j.kind == CmdParamReload;
        if (elapsed < total / 4)
            return answer(req, {uint8_t(reload ? 0x80 : 0x20), 0});
        if (elapsed < total)
            return answer(req, {uint8_t(reload ? 0xC0 : 0x30), uint8_t(100 * elapsed / std::max<qint64>(total, 1))});
        return answer(req, {uint8_t(reload ? 0x40 : 0x10), 100});
    }
    case CmdClearTable:
        if (req.Data[1] != 1)
            return error(req, ErrOutOfRange);
        // The probe addresses are kept, so slots return by themselves after the delay; another
        // clear starts the wait again.
        clearedAtMs_ = now_();
        return answer(req, {0, 0});
    default:
        return error(req, ErrUnknownCommand);
    }
}

TFrameBuffer Module::handle08(const TFrameBuffer& req) {
    const uint8_t cmd = req.Data[0];
    const int number = req.Data[1];
    int v = 0;
    switch (cmd) {
    case CmdReadInput:  // air inputs: EMC and temperature of probes 1 and 2, in hundredths
        if (number > 3)
            return error(req, ErrOutOfRange);
        // Even numbers give EMC, odd ones temperature. The integer division adds 0.37 for numbers
        // 2 and 3 so the two probes differ: an EMC of 20.00 reads 2037 for number 2.
        v = int(std::lround((number % 2 == 0 ? emc() : airTemperature()) * 100 + number / 2 * 37));
        break;
    case CmdReadWoodInput: {  // wood inputs 0..7; the request carries the wood type
        if (number > 7)
            return error(req, ErrOutOfRange);
        // Without a wood type in the request, type 3 applies and shifts nothing; type 1 reads 1.00
        // lower.
        const int wood = req.Length >= 4 ? ((req.Data[2] << 8) | req.Data[3]) : 3;
        v = int(std::lround((woodMoisture(number + 1) + 0.5 * (wood - 3)) * 100));
        break;
    }
    case CmdReadConfig:  // every input ready, none in error
        if (number != 1 && number != 2)
            return error(req, ErrOutOfRange);
        v = 0xFF00;
        break;
    default:
        return error(req, ErrUnknownCommand);
    }
    return answer(req, {uint8_t((v >> 8) & 0xFF), uint8_t(v & 0xFF)});
}

QByteArray Module::handleText(const QByteArray& request, Outcome* outcome, uint8_t* command, uint8_t* argument,
                              QByteArray* data) {
    FrameAddressing plain{opt_.unit, false, opt_.redirector};
    FrameAddressing wrapped{opt_.unit, true, opt_.redirector};
    TFrameBuffer req;
    FrameAddressing used = plain;
    int status = DecodeFrameText(request, plain, kRequestStart, kRequestEnd, req);
    // Only an address mismatch leads to a second try as a wrapped frame. The addressing that was
    // tried last also wraps the reply.
    if (status == StatusAddress) {
        used = wrapped;
        status = DecodeFrameText(request, wrapped, kRequestStart, kRequestEnd, req);
    }
    Outcome out = Outcome::Answered;
    QByteArray reply;
    if (status == StatusAddress || status == StatusRedirect) {
        out = Outcome::NotForUs;
    } else if (status == StatusCheckByte && req.Length >= 2) {
        // The error answer echoes the number byte, so at least two bytes must have been decoded; a
        // shorter frame is malformed and gets no reply.
        out = Outcome::ErrorAnswer;
        reply = EncodeFrameText(error(req, ErrCheck), used, kAnswerStart, kAnswerEnd);
    } else if (status != StatusOk) {
        out = Outcome::Malformed;
    } else {
        // The decoded length counts the check byte.
        --req.Length;
        // The length checks in the handlers count payload only: a probe write arrives with length
        // 7 and must be 6 here.
        const TFrameBuffer a = handle(req);
        if ((a.Data[0] & 0xF0) == 0xB0)
            out = Outcome::ErrorAnswer;
        reply = EncodeFrameText(a, used, kAnswerStart, kAnswerEnd);
    }
    if (outcome)
        *outcome = out;
    if (command)
        *command = req.Data[0];
    if (argument)
        *argument = req.Data[1];
    // The bytes are copied, so the result outlives the local request buffer.
    if (data)
        *data = req.Length > 2 ? QByteArray(reinterpret_cast<const char*>(req.Data.data() + 2), req.Length - 2)
                               : QByteArray();
    return reply;
}

} // namespace tev::sim
