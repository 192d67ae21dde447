#pragma once

#include "engine/engine_ui.h"
#include "engine/ui_call.h"
#include "protocol/sensor_store.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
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

// The communication thread: the scan's state machine, one step at a time, on a thread of its own.
// The link is shared with the user-interface thread under one lock: the thread holds it for the
// transactions of each step, the user-interface thread between PausePolling and ResumePolling.
class CommEngine {
    friend class LinkLease;

public:
    // `uiCall` lives on the user-interface thread; calls to `ui` are made through it.
    CommEngine(Link& link, Transactions& transactions, TFSensor& sensors, ModuleParamStore& params, EngineUi& ui,
               UiCall& uiCall);
    ~CommEngine();

    // The hand-shake fields.
    std::atomic<int> PollRequest{RequestStop};
    std::atomic<int> PollState{Idle};
    std::atomic<int> ScanSlot{kPassEndSlot};
    std::atomic<int> ErrorCount{0};
    std::atomic<bool> CommFailure{false};

    // Starts the thread; a thread still finishing its last step is waited for first.
    void activate();
    // Ends the thread after its running step. `pump` runs while waiting (the window's events).
    void deactivate(const std::function<void()>& pump);
    bool active() const { return running_.load(); }

    // User-interface side of the hand-shake (each waits at most about 2 s, pumping events).
    void WaitForReady(const std::function<void()>& pump);
    // Pause the scan and take the link; pairs with ResumePolling. Nested pairs are allowed.
    void PausePolling(const std::function<void()>& pump);
    void ResumePolling();
    // Takes and gives back the link without touching the request (for Stop).
    void lockLink(const std::function<void()>& pump);
    void unlockLink();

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
    // Sleeps unless the thread is told to end; false when it was.
    bool nap(int ms);
    void onUi(const std::function<void()>& fn);
    void logLink();
    // Logs the link's failure message once per run of failures.
    void logLinkFailure();
    void logLast();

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
    UiCall& uiCall_;

    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopRequested_{false};
    std::mutex sleepMutex_;
    std::condition_variable wake_;
    std::mutex linkMutex_;
    // Both used on the user-interface thread only.
    int uiDepth_ = 0;          // nesting of PausePolling (and lockLink) on the user-interface thread
    bool uiOwnsLink_ = false;  // that thread holds linkMutex_ (taken by the first of the nested calls to get it)
    QString repeatedFailure_;  // the link failure already logged in the current run (the thread's own)
    QStringList slotLines_;    // the log lines of the slot being read, not yet handed over (the thread's own)
    int restMs_ = 0;           // the pause the last action asked for, still to be slept (the thread's own)
    std::function<bool(int)> sleep_;
};

// The link held by an operator action from a thread of its own (never the communication thread):
// the scan, when it runs, is paused at its idle point first, and goes on when the lease ends. The
// communication thread takes the same lock for every step, so the link never carries two
// transactions at once.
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

// The link held briefly on the user-interface thread without pausing the scan (a look at the
// settings the scan uses, the stop): lockLink for the guard's life.
class LinkHold {
public:
    LinkHold(CommEngine& engine, const std::function<void()>& pump) : engine_(engine) { engine_.lockLink(pump); }
    ~LinkHold() { engine_.unlockLink(); }
    LinkHold(const LinkHold&) = delete;
    LinkHold& operator=(const LinkHold&) = delete;

private:
    CommEngine& engine_;
};

} // namespace tev
