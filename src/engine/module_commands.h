#pragma once

#include "engine/comm_engine.h"
#include "base/queued_calls.h"
#include "protocol/sensor_store.h"
#include "protocol/transaction_host.h"
#include "protocol/transactions.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace tev {

class EventLog;
class Lamps;
class Link;
class ModuleParamStore;
class ScanView;

// Whether an operator action holds the link. The windows observe it: while an action runs, nothing
// that could start another one is offered.
enum class CommandPhase { Idle, Running };

// The frame of every operator action on the link, inside a lease: the link is reused when the scan
// holds it open, otherwise opened; then set up. Leaving the frame closes a link the scan does not
// hold (also after a failed open, as the link control expects).
class LinkFrame {
public:
    LinkFrame(const LinkLease& lease, Link& link);
    ~LinkFrame();
    LinkFrame(const LinkFrame&) = delete;
    LinkFrame& operator=(const LinkFrame&) = delete;

    bool ready() const { return ready_; }

private:
    Link& link_;
    bool ready_ = false;
};

// Every operator action that talks to the module: the one-shot reads and the table clear, the probe
// list, the wood type, the module parameters and one sensor's parameters. Each runs on a worker
// thread of its own inside the link frame, one at a time; results and progress come back, queued,
// as signals on the thread this object lives in (the user-interface thread), which also gets the
// log lines and the table refreshes; the worker never waits for that thread. Esc (`cancel`) stops a running loop after its current slot or row.
class ModuleCommands : public QObject {
    Q_OBJECT
public:
    enum class OneShot { All, States, Values, Params };

    // `record`: the operator's communication settings, handed to the link at every action's start.
    ModuleCommands(Link& link, TFSensor& sensors, ModuleParamStore& params, ScanView& tables, EventLog& log,
                   CommEngine& engine, Lamps& lamps, std::atomic<bool>& escPressed, const TCommSetup& record,
                   QObject* parent = nullptr);
    ~ModuleCommands() override;

    CommandPhase phase() const { return phase_; }
    bool busy() const { return phase_ != CommandPhase::Idle; }
    // Whether Esc was pressed since the last action started.
    bool cancelRequested() const { return escPressed_.load(); }
    // Esc: the flag the loops watch (set whether or not an action runs; each action clears it when it starts).
    void cancel() { escPressed_ = true; }

    // The actions start and return at once: false, and nothing started, while another one runs.
    bool readOnce(OneShot what);    // "- sve -", "stanje", "vrednosti", "parametre"
    bool clearHeap();               // "Obriši tabelu"
    bool readProbe(int n);          // the probe list's "Učitaj" for one row
    bool readAllProbes();           // the button "Učitaj"
    // The probe list's "Pošalji", for one row or the button's slots `targets`: only an address read from
    // the module or entered by the operator (TFSensor::IsAddressKnown) is written, the others are
    // passed over; writeProbe of such a row starts nothing and returns false.
    bool writeProbe(int n);
    bool writeAllProbes(const QList<int>& targets);
    bool writeWoodType(int index);  // module parameter 12 := index + 1 → woodTypeWritten

    // Module parameters (rows 1..19 of the active table).
    bool readParamRow(int row);               // → paramRead; the link's message as the row read leaves it
    bool writeParamRow(int row, int16_t raw); // → paramWritten
    // → rowStarted, paramRead per row. Rows 1 and 2 telling a module (identity 22, its version)
    // count as its detection: the rest is read by that module's table.
    bool readAllParams();
    bool compareParamRow(int row);            // → paramCompared
    bool compareAllParams();                  // → rowStarted, paramCompared per row but the unconfirmed
    // The editable rows of `rows` (1-based), in order → rowStarted, paramWritten per row sent.
    bool writeAllParams(const QList<int>& rows);

    // One sensor's parameter block (slot n), the requests and their progress.
    bool paramReload(int n);
    bool readSensorParams(int n);  // → sensorParamsRead
    bool writeSensorParams(int n);
    bool paramRewrite(int n);
    bool readJobStatus(int n);  // → jobStatus

signals:
    void phaseChanged(tev::CommandPhase phase);
    void progressBegin(int maximum);
    void progressStep();
    void progressEnd();
    // The link could not be made ready for a module-parameter action: its message.
    void linkNotReady(const QString& message);
    void rowStarted(int row);
    void paramRead(int row, bool ok);
    void paramCompared(int row, bool ok, int moduleValue);
    void paramWritten(int row, bool ok);
    void woodTypeWritten(bool ok);
    // A transfer of the probe list ("Učitaj", "Pošalji", all slots or one) did not go through:
    // `linkMessage` when the link could not be made ready, else `failedSlots` (1..14).
    void probeTransferFailed(bool sending, const QString& linkMessage, const QList<int>& failedSlots);
    // `ok`: the module answered with the block (else `block` is what the store held before).
    void sensorParamsRead(int n, const tev::TParamBlock& block, bool ok);
    void jobStatus(bool ok, int state, int detail);
    // A request, read or write of slot n's parameter block did not go through (the link, or the
    // module's answer): details in the log.
    void sensorActionFailed(int n);
    // The running action ended (after its last result; the phase is Idle again).
    void finished();

private:
    class WorkerHost;
    // Starts `job` on the worker thread unless an action runs.
    bool start(std::function<void()> job);
    // Posts `fn` to this object's thread (it must own what it uses); the worker goes on at once.
    void ui(std::function<void()> fn) { toUi_.post(std::move(fn)); }
    void log(const QString& line);
    // The frame for the sensor commands: `work` when the link is ready, else its message logged and
    // returned.
    QString inFrame(const std::function<void()>& work);
    // The probe-list transfer `work` in its frame; a failure is reported by probeTransferFailed.
    void probeTransfer(bool sending, const std::function<void()>& work);
    // The frame for the module parameters: ready also needs `command`'s time-outs; else
    // linkNotReady with the link's message.
    bool inParamFrame(uint8_t command, const std::function<void()>& work);
    bool readRow(int row, int16_t& value);
    // WriteParamRow on the worker: the row written in its frame; the link's message says how it went.
    bool writeRow(int row, int16_t raw);
    // The parameter rows in order, each that `takes` with its rowStarted, until Esc.
    void paramRowLoop(const std::function<bool(int)>& takes, const std::function<void(int)>& work);
    // One request on slot n in the frame, then `done` logged.
    bool sensorRequest(int n, void (Transactions::*request)(int), const QString& done);
    void joinWorker();

    Link& link_;
    TFSensor& sensors_;
    ModuleParamStore& params_;
    ScanView& tables_;
    EventLog& log_;
    CommEngine& engine_;
    Lamps& lamps_;
    std::atomic<bool>& escPressed_;
    const TCommSetup& record_;
    QueuedCalls toUi_;
    std::unique_ptr<WorkerHost> host_;
    Transactions tx_;
    std::thread worker_;
    // The steps of the running loop that failed (the link's status after each step), worker only.
    QList<int> failedSteps_;
    int steps_ = 0;
    CommandPhase phase_ = CommandPhase::Idle;  // this object's thread only
};

} // namespace tev
