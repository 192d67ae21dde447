#include "transactions.h"

#include "link/link_control.h"
#include "link/link_status.h"

#include <chrono>
#include <thread>

namespace tev {

void TransactionHost::sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

namespace {

using C = const char*;
// code, prefix, success suffix (sensor commands only), answer characters, request characters
constexpr struct {
    uint8_t code;
    C prefix;
    C success;
    // The characters follow from the payload: a request with just command and number has 2 bytes,
    // 2 x 2 + 5 = 9, and the 93 of the parameters stand for 44 bytes.
    int answer;
    int request;
} kCommands[] = {
    {CmdReadState, "Senzor: ", " - učitan", 65, 9},
    {CmdReadValues, "Mereno: ", " - učitan", 33, 9},
    {CmdReadProbe, "Sonda: ", " - učitan", 17, 9},
    {CmdWriteProbe, "Sonda: ", " - postavljen", 17, 17},
    {CmdParamReload, "Parametri: ", " - reload pokrenut", 9, 9},
    {CmdReadParams, "Parametri: ", " - pročitan ", 93, 9},
    {CmdParamRewrite, "Parametri: ", " - rewrite pokrenut", 9, 9},
    {CmdWriteParams, "Parametri: ", " - upisan ", 93, 93},
    {CmdJobStatus, "", "", 13, 9},
    {CmdClearTable, "", "", 13, 9},
    {CmdReadModuleParam, "", "", 13, 9},
    {CmdWriteModuleParam, "", "", 13, 13},
    {CmdReadInput, "", "", 13, 9},
    {CmdReadConfig, "", "", 13, 9},
    {CmdReadWoodInput, "", "", 13, 13},  // the wood type travels with the request
};

} // namespace

Transactions::Transactions(Link& link, TFSensor& sensors, TransactionHost& host)
    : link_(link), sensors_(sensors), host_(host) {}

namespace {

// A code without a row gives empty texts and lengths of 0, so a new command needs its row in
// kCommands before its time-outs can fit.
Transactions::SensorCommand commandInfo(uint8_t code) {
    for (const auto& k : kCommands)
        if (k.code == code)
            return {k.code, k.prefix, k.success, {k.answer, k.request}};
    return {};
}

} // namespace

FrameLengths CommandLengths(uint8_t command) { return commandInfo(command).lengths; }

bool Transactions::TimeoutsFor(uint8_t command) {
    const FrameLengths l = CommandLengths(command);
    return link_.LinkTimeouts(l.answer, l.request).ok();
}

// With LastMessage each attempt overwrites the one before, so only the final outcome is left for
// the caller; with Log every failed attempt leaves a line of its own.
void Transactions::report(Report how, const QString& message) {
    if (how == Report::LastMessage)
        lastMessage_ = message;
    else
        host_.log(message);
}

int Transactions::Exchange(const TFrameBuffer& request, TFrameBuffer& answer) {
    const FrameAddressing a = AddressingOf(link_.settings());
    ClearFrame(answer);
    host_.markTx();
    const int sent = link_.LinkSendText(EncodeFrame(request, a)).status;
    if (sent != StatusOk)
        return sent;
    QByteArray text;
    int status = link_.LinkReceiveText(text).status;
    if (status == StatusOk) {
        // Answers that came late to an earlier request are passed over: the read window is this
        // request's, and its own answer may follow them in it.
        int strays = 0;
        status = DecodeAnswerTo(text, a, request, answer, strays);
        if (strays > 0 && link_.countStrayAnswers(strays) == strays)
            host_.log(QStringLiteral("Zahtev cmd=0x%1 arg=%2: odbačen odgovor na raniji zahtev; dalji se samo broje")
                          .arg(request.Data[0], 2, 16, QLatin1Char('0'))
                          .arg(request.Data[1]));
    }
    link_.state().Status = status;
    if (status == StatusOk)
        host_.markRx();
    return status;
}

// The counter is RetryLeft in the link's own settings, lowered before each exchange: a value of 3
// gives at most three exchanges. Only a failed exchange leads to another attempt; a decoded answer
// ends the loop, with or without an error byte.
void Transactions::withAttempts(const SensorCommand& c, int n, const TFrameBuffer& request, Report how,
                                const std::function<void(const uint8_t*)>& decode, bool timeoutsEachAttempt) {
    TCommSetup& setup = link_.settings();
    const QString head = QString::fromUtf8(c.prefix) + QString::number(n);
    // A stored Retrying of 0 still makes one attempt.
    setup.RetryLeft = std::max<uint8_t>(link_.EffectiveRetries(), 1);
    TFrameBuffer answer;
    while (setup.RetryLeft > 0) {
        --setup.RetryLeft;
        // Only WriteParams asks for this; the other commands keep the time-outs that were set
        // before the call.
        if (timeoutsEachAttempt)
            TimeoutsFor(c.code);
        if (Exchange(request, answer) != StatusOk) {
            // A frame decoded and then refused for its check byte may still carry an error byte.
            const uint8_t err = AnswerError(answer, link_.state().Status);
            report(how, StatusMessage(head + QStringLiteral(" - "), link_.state().Status, err));
            continue;
        }
        const uint8_t err = AnswerError(answer, link_.state().Status);
        if (err != 0) {
            report(how, StatusMessage(head + QStringLiteral(" - "), link_.state().Status, err));
            return;  // a protocol error is final
        }
        // The decoder gets the data behind the two head bytes. The store is locked for the
        // decoding alone, not during the exchange, so a slow link doesn't hold up its other users.
        if (decode)
            sensors_.withLock([&](TFSensor&) { decode(answer.Data.data() + 2); });
        report(how, head + QString::fromUtf8(c.success));
        return;
    }
}

void Transactions::ReadState(int n) {
    withAttempts(commandInfo(CmdReadState), n, BuildRequest(CmdReadState, uint8_t(n - 1)), Report::LastMessage,
                 [&](const uint8_t* p) { sensors_.DecodeState(n, p); });
}

void Transactions::ReadValues(int n) {
    withAttempts(commandInfo(CmdReadValues), n, BuildRequest(CmdReadValues, uint8_t(n - 1)), Report::LastMessage,
                 [&](const uint8_t* p) { sensors_.DecodeValues(n, p); });
}

void Transactions::ReadProbe(int n) {
    withAttempts(commandInfo(CmdReadProbe), n, BuildRequest(CmdReadProbe, uint8_t(n - 1)), Report::LastMessage,
                 [&](const uint8_t* p) { sensors_.DecodeProbe(n, p); });
}

void Transactions::WriteProbe(int n, const std::array<uint8_t, 4>& a) {
    // The answer is decoded as in ReadProbe, so the store is filled from what the module sent back
    // and not from `a`.
    withAttempts(commandInfo(CmdWriteProbe), n, BuildRequest6(CmdWriteProbe, uint8_t(n - 1), a[0], a[1], a[2], a[3]),
                 Report::Log, [&](const uint8_t* p) { sensors_.DecodeProbe(n, p); });
}

void Transactions::ReadParams(int n) {
    withAttempts(commandInfo(CmdReadParams), n, BuildRequest(CmdReadParams, uint8_t(n - 1)), Report::Log,
                 [&](const uint8_t* p) { sensors_.DecodeParams(n, p); });
}

void Transactions::WriteParams(int n) {
    TFrameBuffer request;
    uint8_t* const data = request.Data.data() + 2;
    // Encoded under the lock, straight into the place behind the two head bytes; the head comes
    // afterwards because it needs the count. All attempts send this one snapshot, even if the
    // store changes meanwhile.
    const int count = sensors_.withLock([&](const TFSensor& store) { return store.EncodeParams(n, data); });
    SetRequestHead(request, CmdWriteParams, uint8_t(n - 1), count);
    withAttempts(commandInfo(CmdWriteParams), n, request, Report::Log, nullptr, true);
}

// The outcome is only logged, so the caller can't tell success from failure.
void Transactions::singleAttempt(const SensorCommand& c, int n) {
    const QString head = QString::fromUtf8(c.prefix) + QString::number(n);
    TimeoutsFor(c.code);
    TFrameBuffer answer;
    const int status = Exchange(BuildRequest(c.code, uint8_t(n - 1)), answer);
    uint8_t err = 0;
    if (status == StatusOk)
        err = AnswerError(answer, link_.state().Status);
    if (status == StatusOk && err == 0)
        host_.log(head + QString::fromUtf8(c.success));
    else
        host_.log(StatusMessage(head + QStringLiteral(" - "), link_.state().Status, err));
}

void Transactions::RequestParamReload(int n) { singleAttempt(commandInfo(CmdParamReload), n); }
void Transactions::RequestParamRewrite(int n) { singleAttempt(commandInfo(CmdParamRewrite), n); }

// `state` and `detail` are written only on success. False covers both a failed exchange and an
// error answer, and neither is logged.
bool Transactions::ReadJobStatus(int n, uint8_t& state, uint8_t& detail) {
    TimeoutsFor(CmdJobStatus);
    TFrameBuffer answer;
    if (Exchange(BuildRequest(CmdJobStatus, uint8_t(n - 1)), answer) != StatusOk)
        return false;
    if (AnswerError(answer, link_.state().Status) != 0)
        return false;
    state = answer.Data[2];
    detail = answer.Data[3];
    return true;
}

// `number` goes out as given, without the step down by one that the slots get. The time-outs are
// not set here, so the caller calls TimeoutsFor first.
bool Transactions::ReadModuleParam(uint8_t cmd, uint8_t number, int16_t& value, uint8_t& error) {
    const TFrameBuffer request =
        cmd == CmdReadWoodInput ? BuildRequestWord(cmd, number, uint16_t(value)) : BuildRequest(cmd, number);
    TFrameBuffer answer;
    error = 0;
    if (Exchange(request, answer) != StatusOk)
        return false;
    error = AnswerError(answer, link_.state().Status);
    // High byte first, and the cast restores the sign: 0xFF 0xF6 is 65526 and becomes -10.
    if (error == 0)
        value = int16_t((answer.Data[2] << 8) | answer.Data[3]);
    return true;
}

bool Transactions::WriteModuleParam(uint8_t cmd, uint8_t number, int16_t value, uint8_t& error) {
    TFrameBuffer answer;
    error = 0;
    if (Exchange(BuildRequestWord(cmd, number, uint16_t(value)), answer) != StatusOk)
        return false;
    error = AnswerError(answer, link_.state().Status);
    // False with `error` 0 therefore means a failed exchange or an echo that differs from `value`.
    return error == 0 && int16_t((answer.Data[2] << 8) | answer.Data[3]) == value;
}

bool Transactions::ClearHeap() {
    TimeoutsFor(CmdClearTable);
    TFrameBuffer answer;
    const int status = Exchange(BuildRequest(CmdClearTable, 1), answer);
    uint8_t err = 0;
    if (status == StatusOk)
        err = AnswerError(answer, link_.state().Status);
    if (status == StatusOk && err == 0) {
        host_.log(QStringLiteral("Heap clear"));
        return true;
    }
    host_.log(StatusMessage(QStringLiteral("Heap error clear - "), link_.state().Status, err));
    return false;
}

void Transactions::loop(const SensorCommand& c, int last, const std::function<void(int)>& transaction, bool logLast) {
    TimeoutsFor(c.code);
    host_.progressBegin(last);
    for (int n = 1; n <= last; ++n) {
        // Esc is looked at between transactions only, so one already running finishes its
        // attempts. The break still reaches progressEnd, which hides the bar again.
        if (host_.escPressed()) {
            host_.log(StatusMessage(QString(), StatusEscape, 0));
            break;
        }
        transaction(n);
        // Only for transactions that report into lastMessage_. ReadParams logs by itself, so
        // ReadAllParams passes false; otherwise an older text would be logged again.
        if (logLast)
            host_.log(lastMessage_);
        host_.progressStep();
    }
    host_.progressEnd();
}

void Transactions::ReadAllStates() {
    loop(commandInfo(CmdReadState), kSensorSlots, [this](int n) { ReadState(n); }, true);
}

void Transactions::ReadAllValues() {
    loop(commandInfo(CmdReadValues), kSensorSlots, [this](int n) { ReadValues(n); }, true);
}

void Transactions::ReadAllParams() {
    loop(commandInfo(CmdReadParams), kSensorSlots, [this](int n) { ReadParams(n); }, false);
}

void Transactions::ReadAllProbes() {
    loop(commandInfo(CmdReadProbe), kProbeSlots, [this](int n) { ReadProbe(n); }, true);
}

void Transactions::WriteAllProbes(const QList<int>& targets) {
    TimeoutsFor(CmdWriteProbe);
    host_.progressBegin(int(targets.size()));
    for (const int n : targets) {
        const std::array<uint8_t, 4> address =
            sensors_.withLock([n](const TFSensor& store) { return store.Probes(n).Address; });
        WriteProbe(n, address);
        host_.progressStep();
        host_.sleepMs(100);
    }
    host_.progressEnd();
}

} // namespace tev
