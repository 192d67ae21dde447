#pragma once

#include "protocol/frame.h"

#include <QByteArray>
#include <QMap>

#include <array>
#include <functional>
#include <optional>

namespace tev::sim {

struct ModuleOptions {
    bool rf = true;              // false: the older 08 module
    uint8_t unit = 0xA1;         // the address byte it answers to
    uint8_t redirector = 0x41;   // a redirector in front of it answers wrapped frames to this byte
    int probes = 14;             // probe slots with an address, from slot 1
    double speed = 1.0;          // drying-run time factor
    int woodType = 3;            // module parameter 12 at start
    int jobSeconds = 6;          // how long a background request takes
};

// What became of one request.
enum class Outcome { Answered, ErrorAnswer, NotForUs, Malformed };

// A simulated TEV module: its parameters, probes, sensor slots and background requests, with
// readings that follow a plausible drying run. Pure: it answers frame texts and keeps no I/O.
class Module {
public:
    Module(ModuleOptions options, std::function<qint64()> nowMs);

    // The answer text to a request text, or empty when the module does not answer it.
    // `data` receives the request's bytes after command and argument (what a write carries).
    QByteArray handleText(const QByteArray& request, Outcome* outcome = nullptr, uint8_t* command = nullptr,
                          uint8_t* argument = nullptr, QByteArray* data = nullptr);
    // The answer payload to a request payload (without check byte).
    TFrameBuffer handle(const TFrameBuffer& request);

    const ModuleOptions& options() const { return opt_; }
    int16_t param(int parNo) const { return params_.value(parNo); }
    void setParam(int parNo, int16_t value) { params_[parNo] = value; }
    std::array<uint8_t, 4> probe(int slot) const { return probes_[size_t(slot)]; }
    // Slot's probe address (all zero: none), as another configurator would set it.
    void setProbe(int slot, const std::array<uint8_t, 4>& address) {
        if (slot >= 1 && slot <= 14)
            probes_[size_t(slot)] = address;
    }
    // A probe out of the radio's reach (status 2 "out") until it is back in.
    void setOut(int slot, bool out) {
        if (slot >= 1 && slot <= 14)
            out_[size_t(slot)] = out;
    }
    const std::array<uint16_t, 21>& sensorParams(int slot) const { return sensorParams_[size_t(slot)]; }

    // The drying run at the current time: air temperature (°C), EMC (%) and wood moisture of a wood
    // probe (%), 1-based wood index 1..10.
    double airTemperature() const;
    double emc() const;
    double woodMoisture(int woodIndex) const;

private:
    struct Limits {
        int16_t min, max;
        bool writable;
    };
    double hours() const;
    TFrameBuffer error(const TFrameBuffer& req, uint8_t code) const;
    TFrameBuffer answer(const TFrameBuffer& req, std::initializer_list<uint8_t> data = {}) const;
    TFrameBuffer answerBytes(const TFrameBuffer& req, const uint8_t* data, int count) const;
    TFrameBuffer handleRf(const TFrameBuffer& req);
    TFrameBuffer handleParam(const TFrameBuffer& req);
    TFrameBuffer handle08(const TFrameBuffer& req);
    bool slotPresent(int slot) const;
    void refreshComputed();

    ModuleOptions opt_;
    std::function<qint64()> now_;
    qint64 start_;
    QMap<int, int16_t> params_;
    QMap<int, Limits> limits_;
    std::array<std::array<uint8_t, 4>, 15> probes_{};
    std::array<bool, 15> out_{};
    std::array<std::array<uint16_t, 21>, 43> sensorParams_{};
    std::array<uint16_t, 43> stateCount_{};
    std::array<uint16_t, 43> valueCount_{};
    struct Job {
        uint8_t kind = 0;  // 0 none, 0x74 reload, 0x76 rewrite
        qint64 startMs = 0;
    };
    std::array<Job, 43> jobs_{};
    qint64 clearedAtMs_ = -1;
};

} // namespace tev::sim
