#pragma once

#include "protocol/frame.h"
#include "protocol/sensor_store.h"
#include "protocol/transaction_host.h"

#include <QList>
#include <QString>

#include <array>
#include <functional>

namespace tev {

class Link;

// Command codes.
enum Command : uint8_t {
    CmdReadState = 0x70,
    CmdReadValues = 0x71,
    CmdReadProbe = 0x72,
    CmdWriteProbe = 0x73,
    CmdParamReload = 0x74,
    CmdReadParams = 0x75,
    CmdParamRewrite = 0x76,
    CmdWriteParams = 0x77,
    CmdJobStatus = 0x78,
    CmdClearTable = 0x7F,
    CmdReadModuleParam = 0x51,
    CmdWriteModuleParam = 0x52,
    CmdReadInput = 0x22,
    CmdReadConfig = 0x11,
    CmdReadWoodInput = 0x33,
};

// A command's frames on the line, in characters (2 x payload + 5): what LinkTimeouts takes, the
// answer first.
struct FrameLengths {
    int answer = 0;
    int request = 0;
};
FrameLengths CommandLengths(uint8_t command);

// One request and its answer, over the link, into the sensor store. The caller has opened and set
// up the link. Not thread-safe: one transaction at a time.
class Transactions {
public:
    Transactions(Link& link, TFSensor& sensors, TransactionHost& host);

    // The message of the last ReadState, ReadValues or ReadProbe (the caller logs it).
    const QString& LastMessage() const { return lastMessage_; }
    void setLastMessage(const QString& m) { lastMessage_ = m; }

    void ReadState(int n);
    void ReadValues(int n);
    void ReadProbe(int n);
    void WriteProbe(int n, const std::array<uint8_t, 4>& address);
    void ReadParams(int n);
    void WriteParams(int n);
    void RequestParamReload(int n);
    void RequestParamRewrite(int n);
    bool ReadJobStatus(int n, uint8_t& state, uint8_t& detail);
    // True when the exchange succeeded, also for a protocol-error answer (`error` != 0); `value`
    // changes only when `error` is 0. With command 0x33 `value` goes with the request.
    bool ReadModuleParam(uint8_t cmd, uint8_t number, int16_t& value, uint8_t& error);
    // True only for error 0 and an exact echo of `value`.
    bool WriteModuleParam(uint8_t cmd, uint8_t number, int16_t value, uint8_t& error);
    // Makes the module forget its sensor table; logs "Heap clear" or "Heap error clear - ...".
    bool ClearHeap();
    // The link's time-outs for `command`'s frames (CommandLengths).
    bool TimeoutsFor(uint8_t command);

    void ReadAllStates();
    void ReadAllValues();
    void ReadAllParams();
    void ReadAllProbes();
    // The addresses of `targets` (1..14, in order), one progress step each.
    void WriteAllProbes(const QList<int>& targets);

    // One exchange without attempts: send, clear the answer, receive; the link status is the result.
    int Exchange(const TFrameBuffer& request, TFrameBuffer& answer);

    // A sensor command's log texts and frame lengths on the line.
    struct SensorCommand {
        uint8_t code = 0;
        const char* prefix = "";
        const char* success = "";
        FrameLengths lengths;
    };

private:
    enum class Report { LastMessage, Log };
    // The transaction with attempts; `decode` stores the answer data on success.
    void withAttempts(const SensorCommand& c, int n, const TFrameBuffer& request, Report report,
                      const std::function<void(const uint8_t*)>& decode, bool timeoutsEachAttempt = false);
    void singleAttempt(const SensorCommand& c, int n);
    void report(Report how, const QString& message);
    void loop(const SensorCommand& c, int last, const std::function<void(int)>& transaction, bool logLast);

    Link& link_;
    TFSensor& sensors_;
    TransactionHost& host_;
    QString lastMessage_;
};

} // namespace tev
