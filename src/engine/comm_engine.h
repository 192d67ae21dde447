#pragma once

#include "base/queued_calls.h"
#include "base/records.h"
#include "engine/engine_ui.h"
#include "engine/module_params.h"
#include "protocol/sensor_store.h"
#include "protocol/slot_reading.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace tev {

class Link;
class Transactions;
class TFSensor;
class ModuleParamStore;

enum PollRequestCode : int { RequestStop = 0, RequestScan = 7, RequestPause = 9 };
enum PollStateCode : int { Idle = 0, Connect, Setup, Ready, Detect, ReadProbes, ReadConfig, ScanRF, Scan08 };

// The RF scan stands on the last slot when it starts and when a pass ends: the next slot it looks
// at is slot 1.
constexpr int kPassEndSlot = kSensorSlots;

// Slot n's reading from the sensor store, as the module's kind and compensation make it.
TSlotReading ReadingOfSlot(const TFSensor& sensors, const ModuleParamStore& params, int n);

// What the scan needs to choose its next slot, as the operator set it. The engine owns it; the
// user-interface side hands it a new one whenever the operator changes something in it.
struct ScanPlan {
    std::array<bool, kSensorSlots + 1> selected{};  // [n]: slot n's "Sel" is checked
    bool probeSlotsOnly = false;                    // View.ViewAssign: only the probe slots 1..14
    int shownSlot = 0;  // the slot the sensor-parameter window shows (only it is read), 0 without it
};

// The communication thread: the scan's state machine, one step at a time, on a thread of its own.
// It never waits for the user-interface thread: what it has to tell goes out through `ui`, queued
// onto that thread by `toUi`, and what it needs to know (the plan, the wood type, the settings) it
// is handed as values that take effect between two steps. The link is shared with the operator
// actions (their own worker thread, LinkLease) under one lock: the thread holds it for the
// transactions of each step.
class CommEngine {
    friend class LinkLease;

public:
    // `toUi` lives on the user-interface thread; every call of `ui` is posted through it.
    // `shownConnected`, when given, follows the link's Connected (the operator's record of the
    // settings, which the timers and the exit read on their own thread).
    CommEngine(Link& link, Transactions& transactions, TFSensor& sensors, ModuleParamStore& params, EngineUi& ui,
               QueuedCalls& toUi, SharedFlag* shownConnected = nullptr);
    ~CommEngine();

    // The hand-shake fields.
    std::atomic<int> PollRequest{RequestStop};
    std::atomic<int> PollState{Idle};
    std::atomic<int> ScanSlot{kPassEndSlot};
    std::atomic<int> ErrorCount{0};
    std::atomic<bool> CommFailure{false};

    // Starts the thread. Not while one runs (active()): a stopped thread's end is its
    // scanStopped, after which join() returns at once.
    void activate();
    // Stop: the thread ends after its running step, closes the link and says scanStopped. When no
    // thread runs, one is started for the close alone, so that the link is closed where it is used.
    void requestStop();
    // Takes back the ended thread (after its scanStopped, or at destruction).
    void join();
    bool active() const { return running_.load(); }

    // From any thread: the plan, the wood type (item index 0..3) and the communication settings
    // for the next steps.
    void setPlan(const ScanPlan& plan);
    ScanPlan plan() const;
    void setWoodIndex(int index);
    int woodIndex() const;
    // The settings are taken at the next step or lease; the link's own fields (Connected,
    // RetryLeft) stay the link's, and while the link is open it keeps its transport (type, port,
    // host) until it is set up anew.
    void setCommSetup(const TCommSetup& setup);
    // Whether the link is held open, and its last message, as the last step or lease left them.
    bool linkOpen() const { return linkOpen_.load(); }
    QString linkMessage() const;

    // One step of the state machine (the thread's loop body; tests may call it directly). The
    // pause an action asks for after itself is slept at the start of the next step, together with
    // that step's own pause: nothing happens between the two, and one wake-up costs less than two.
    void step();
    // Replaces the thread's sleeps (tests see the pauses asked for without waiting them out). The
    // function returns false when the thread is to end.
    void setSleeper(std::function<bool(int ms)> sleeper) { sleep_ = std::move(sleeper); }
    // CountLinkFailure of the thread's state machine.
    bool CountLinkFailure();

private:
    void run();
    // The stop's last act on the thread: the link closed, the end told.
    void finish();
    // Tells the thread to end after its running step, waking it from a nap.
    void wakeToEnd();
    // Sleeps unless the thread is told to end; false when it was.
    bool nap(int ms);
    // Posts `fn` to the user-interface thread; it must own what it uses (captures by value).
    void post(std::function<void()> fn);
    void logLine(const QString& line);
    void logLink();
    // Logs the link's failure message once per run of failures.
    void logLinkFailure();
    void logLast();
    void setLinkPhase(LinkPhase phase);
    void setConnected(bool on);
    // With linkMutex_ held: the settings handed since, and what the step or lease leaves.
    void takeSettings();
    void publishLink();
    // ScanRF step 1: the next selected slot after `start` by the plan; false when none is.
    bool chooseSlot(int start, int& slot) const;

    // The actions of the states; each returns the time to sleep after it (the link is free then).
    int doIdle(int p);
    int doConnect(int p);
    int doSetup(int p);
    int doReady(int p);
    int doDetect();
    int doReadProbes();
    int doReadConfig();
    int doScanRF();
    int doScan08();
    static int pauseTo(int target, int p) { return target > p ? target - p : 0; }

    Link& link_;
    Transactions& tx_;
    TFSensor& sensors_;
    ModuleParamStore& params_;
    EngineUi& ui_;
    QueuedCalls& toUi_;
    SharedFlag* shownConnected_;

    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopRequested_{false};
    std::mutex sleepMutex_;
    std::condition_variable wake_;
    std::mutex linkMutex_;
    // A stop asked for whose close has not run yet: a lease waits for it (an action started after
    // Stop finds the link as the stop leaves it).
    std::atomic<bool> closing_{false};
    std::condition_variable closed_;  // with linkMutex_

    mutable std::mutex planMutex_;  // guards the values below, handed in from any thread
    ScanPlan plan_;
    int woodIndex_ = kDefaultWoodTypeIndex;
    std::optional<TCommSetup> pendingSetup_;
    QString linkMessage_;
    std::atomic<int> scanPeriod_{TCommSetup().ScanPeriod};
    std::atomic<bool> linkOpen_{false};

    QString repeatedFailure_;  // the link failure already logged in the current run (the thread's own)
    QStringList slotLines_;    // the log lines of the slot being read, not yet handed over (the thread's own)
    int restMs_ = 0;           // the pause the last action asked for, still to be slept (the thread's own)
    std::function<bool(int)> sleep_;
};

// The link held by an operator action from a thread of its own (never the communication thread
// nor the user-interface thread): the scan, when it runs, is paused (it starts no step's
// transactions while the request is a pause), the lease waits for the thread's running step to
// end, and the scan goes on when the lease ends. The link never carries two transactions at once.
class LinkLease {
public:
    explicit LinkLease(CommEngine& engine);
    ~LinkLease();
    LinkLease(const LinkLease&) = delete;
    LinkLease& operator=(const LinkLease&) = delete;

private:
    CommEngine& engine_;
    bool paused_ = false;
};

} // namespace tev
