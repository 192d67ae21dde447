#include "comm_engine.h"

#include "link/link_control.h"
#include "link/link_status.h"
#include "engine/module_params.h"
#include "protocol/transactions.h"

#include <QMetaObject>
#include <QRandomGenerator>
#include <QThread>

#include <chrono>
#include <utility>
#ifdef Q_OS_WIN
#include <windows.h>
#include <timeapi.h>
#else
#include <sys/prctl.h>
#endif

namespace tev {

CommEngine::CommEngine(Link& link, Transactions& transactions, TFSensor& sensors, ModuleParamStore& params,
                       EngineUi& ui, UiCall& uiCall)
    : link_(link), tx_(transactions), sensors_(sensors), params_(params), ui_(ui), uiCall_(uiCall) {}

CommEngine::~CommEngine() {
    stopRequested_ = true;
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void CommEngine::activate() {
    if (thread_.joinable()) {
        if (running_.load())
            return;
        thread_.join();
    }
    stopRequested_ = false;
    restMs_ = 0;  // a new start owes nothing to the last step of the scan before
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

void CommEngine::deactivate(const std::function<void()>& pump) {
    stopRequested_ = true;
    wake_.notify_all();
    // The thread may be waiting for a call on this (the user-interface) thread: keep serving them.
    while (running_.load()) {
        if (pump)
            pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (thread_.joinable())
        thread_.join();
}

void CommEngine::run() {
    // Each slot sleeps a handful of short pauses (the step's, the line's); the default timer slack
    // makes every one of them up to 50 us late (on Windows, the default timer period 15.6 ms).
#ifdef Q_OS_WIN
    constexpr UINT kTimerPeriodMs = 1;
    timeBeginPeriod(kTimerPeriodMs);
#else
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
    while (!stopRequested_.load())
        step();
#ifdef Q_OS_WIN
    timeEndPeriod(kTimerPeriodMs);
#endif
    running_ = false;
}

bool CommEngine::nap(int ms) {
    if (sleep_)
        return sleep_(ms) && !stopRequested_.load();
    if (ms <= 0)
        return !stopRequested_.load();
    std::unique_lock lock(sleepMutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopRequested_.load(); });
    return !stopRequested_.load();
}

void CommEngine::onUi(const std::function<void()>& fn) { uiCall_.run(fn); }

void CommEngine::logLink() {
    const QString m = link_.state().Message;
    onUi([&] { ui_.logLine(m); });
}

void CommEngine::logLinkFailure() {
    const QString m = link_.state().Message;
    // A link that keeps failing the same way would otherwise fill the log many times a second.
    if (m == repeatedFailure_)
        return;
    repeatedFailure_ = m;
    onUi([&] { ui_.logLine(m); });
}

void CommEngine::logLast() {
    const QString m = tx_.LastMessage();
    onUi([&] { ui_.logLine(m); });
}

void CommEngine::WaitForReady(const std::function<void()>& pump) {
    for (int i = 0; i < 200 && PollState.load() != Ready; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (pump)
            pump();
    }
}

void CommEngine::lockLink(const std::function<void()>& pump) {
    ++uiDepth_;
    // The thread may need this thread's help to finish its step: serve it while waiting. An action
    // that comes in while an outer one still waits (an event served by `pump`) waits here as well,
    // and whichever gets the link first holds it for both.
    while (!uiOwnsLink_) {
        if (linkMutex_.try_lock()) {
            uiOwnsLink_ = true;
            break;
        }
        if (pump)
            pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void CommEngine::unlockLink() {
    if (uiDepth_ == 0)
        return;
    if (--uiDepth_ == 0 && uiOwnsLink_) {
        uiOwnsLink_ = false;
        linkMutex_.unlock();
    }
}

void CommEngine::PausePolling(const std::function<void()>& pump) {
    if (uiDepth_ == 0 && PollRequest.load() != RequestStop) {
        WaitForReady(pump);
        PollRequest = RequestPause;
    }
    lockLink(pump);
}

void CommEngine::ResumePolling() {
    if (uiDepth_ == 1 && PollRequest.load() == RequestPause)
        PollRequest = RequestScan;
    unlockLink();
}

LinkLease::LinkLease(CommEngine& engine) : engine_(engine) {
    if (engine_.PollRequest.load() != RequestStop) {
        engine_.WaitForReady(nullptr);
        engine_.PollRequest = RequestPause;
        paused_ = true;
    }
    engine_.linkMutex_.lock();
}

LinkLease::~LinkLease() {
    // A stop that came in meanwhile stays a stop.
    int paused = RequestPause;
    if (paused_)
        engine_.PollRequest.compare_exchange_strong(paused, RequestScan);
    engine_.linkMutex_.unlock();
}

bool CommEngine::CountLinkFailure() {
    if (IsLinkFailure(link_.state().Status)) {
        if (++ErrorCount <= 10)
            return false;
        ErrorCount = 0;
        repeatedFailure_.clear();  // the run ends: its error is logged again if it comes back
        if (!CommFailure.load()) {
            CommFailure = true;
            return true;
        }
        PollState = Idle;
        return true;
    }
    ErrorCount = 0;
    CommFailure = false;
    repeatedFailure_.clear();
    return false;
}

void CommEngine::step() {
    const int p = std::max(int(link_.settings().ScanPeriod) / 10, 30);
    const int rest = std::exchange(restMs_, 0);
    if (!nap(rest + p))
        return;
    int after = 0;
    {
        std::unique_lock lock(linkMutex_);
        const int state = PollState.load();
        // While the user-interface thread has asked for a pause, no step starts transactions.
        if (PollRequest.load() == RequestPause && state != Idle && state != Ready) {
            after = 100;
        } else {
            try {
                switch (state) {
                case Idle: after = doIdle(p); break;
                case Connect: after = doConnect(p); break;
                case Setup: after = doSetup(p); break;
                case Ready: after = doReady(p); break;
                case Detect: after = doDetect(); break;
                case ReadProbes: after = doReadProbes(); break;
                case ReadConfig: after = doReadConfig(); break;
                case ScanRF: after = doScanRF(); break;
                case Scan08: after = doScan08(); break;
                default: PollState = Idle; break;
                }
            } catch (const std::exception& e) {
                // Lines of the slot that were still to be logged come first.
                const QStringList lines = std::exchange(slotLines_, {});
                for (const QString& line : lines)
                    onUi([&] { ui_.logLine(line); });
                tx_.setLastMessage(QString::fromLocal8Bit(e.what()));
                logLast();
                PollState = Idle;
                after = 100;
            }
        }
    }
    restMs_ = after;
}

int CommEngine::doIdle(int p) {
    if (PollRequest.load() != RequestStop) {
        ErrorCount = 0;
        PollState = Connect;
    }
    return pauseTo(1000, p);
}

int CommEngine::doConnect(int p) {
    TCommSetup& setup = link_.settings();
    if (setup.Connected) {
        setup.Connected = !link_.LinkClose().ok();
        logLink();
        if (setup.Connected) {
            if (CountLinkFailure())
                onUi([&] { ui_.setStatusText(QStringLiteral("please restart app !!!")); });
            return pauseTo(1000, p);
        }
        ErrorCount = 0;
        onUi([&] { ui_.setStatusText(QStringLiteral("...")); });
        return 0;
    }
    setup.Connected = link_.LinkOpen().ok();
    if (setup.Connected) {
        logLink();
        PollState = Setup;
        ErrorCount = 0;
        repeatedFailure_.clear();
        onUi([&] { ui_.setStatusText(QStringLiteral("...")); });
        return 0;
    }
    logLinkFailure();
    if (CountLinkFailure())
        onUi([&] { ui_.setStatusText(QStringLiteral("comm busy !!!")); });
    return pauseTo(1000, p);
}

int CommEngine::doSetup(int p) {
    if (link_.LinkSetup().ok()) {
        PollState = Detect;
        ErrorCount = 0;
        repeatedFailure_.clear();
        onUi([&] { ui_.setStatusText(QStringLiteral("...")); });
        logLink();
        return 0;
    }
    if (CountLinkFailure()) {
        onUi([&] { ui_.setStatusText(QStringLiteral("retry connect !!!")); });
        return 0;
    }
    logLinkFailure();
    return pauseTo(1000, p);
}

int CommEngine::doReady(int p) {
    const int request = PollRequest.load();
    if (request == RequestScan) {
        PollState = params_.IsRFModule() ? ScanRF : Scan08;
        return 0;
    }
    if (request == RequestStop) {
        PollState = Idle;
        return 0;
    }
    return pauseTo(500, p);
}

int CommEngine::doDetect() {
    // One working value serves every read of this step.
    int16_t value = 0;
    uint8_t error = 0;
    params_.useTable(ParamTableA());
    // The step may write the wood type back: the longer exchange of the two sets the time-outs.
    if (!tx_.TimeoutsFor(CmdWriteModuleParam)) {
        // Counted like every other link failure: a gateway that dropped the connection (or that
        // refuses the time-outs) is opened anew after a run of them instead of being asked for ever.
        logLinkFailure();
        if (CountLinkFailure())
            PollState = Idle;
        return 0;
    }
    const TTabParam& id = params_.row(kParamRowId);
    if (!tx_.ReadModuleParam(id.ReadCmd, id.ParNo, value, error) || error != 0 || value != 22) {
        if (CountLinkFailure())
            PollState = Idle;
        tx_.setLastMessage(QStringLiteral("ID - error"));
        logLast();
        return 0;
    }
    ErrorCount = 0;
    repeatedFailure_.clear();
    params_.setValue(kParamRowId, 22);
    const TTabParam& ver = params_.row(kParamRowVersion);
    if (!tx_.ReadModuleParam(ver.ReadCmd, ver.ParNo, value, error) || error != 0) {
        CountLinkFailure();
        tx_.setLastMessage(QStringLiteral("Ver - error"));
        logLast();
        return 0;
    }
    params_.detected(value);
    const bool rf = params_.IsRFModule();
    const QString version = FormatParamValue(params_.row(kParamRowVersion), value);
    const QString label = params_.DeviceTypeName() + QStringLiteral(": ") + version;
    if (!rf) {
        sensors_.withLock([](TFSensor& store) {
            // An older module keeps no probe list: nothing of an earlier one is the module's.
            store.ClearAddressKnown();
            for (int n : {1, 2, 5, 6, 7, 8, 9, 10, 11, 12})
                store.MarkAddressRead(n);
        });
    }
    onUi([&] {
        ui_.setModuleLabel(label);
        ui_.moduleDetected(rf);
    });
    const QString head = QStringLiteral("Detect:") + params_.DeviceTypeName() + QStringLiteral(", ver=") + version;
    if (rf) {
        const TTabParam& wood = params_.row(kParamRowWoodType);
        if (!tx_.ReadModuleParam(wood.ReadCmd, wood.ParNo, value, error) || error != 0) {
            CountLinkFailure();
            tx_.setLastMessage(QStringLiteral("Tip - error"));
            logLast();
            return 0;
        }
        if (value < 1 || value > 4) {
            value = 3;
            tx_.WriteModuleParam(wood.WriteCmd, wood.ParNo, 3, error);
            params_.setValue(kParamRowWoodType, 3);
        }
        params_.setValue(kParamRowWoodType, value);
        int index = 0;
        onUi([&] {
            ui_.setWoodTypeIndex(value - 1);
            index = ui_.woodTypeIndex();
        });
        tx_.setLastMessage(head + QStringLiteral(", tipd=") + QString::number(index));
        logLast();
        // A new connection: the list is read again, and until then no address is the module's.
        sensors_.withLock([](TFSensor& store) {
            store.ClearAddressRead();
            store.ClearAddressKnown();
        });
        ScanSlot = 1;
        CommFailure = false;
        ErrorCount = 0;
        PollState = ReadProbes;
        return 0;
    }
    int index = 0;
    onUi([&] { index = ui_.woodTypeIndex(); });
    tx_.setLastMessage(head + QStringLiteral(", tipd=") + QString::number(index));
    logLast();
    sensors_.withLock([](TFSensor& store) { store.ClearVisited(); });
    ScanSlot = 1;
    CommFailure = false;
    ErrorCount = 0;
    PollState = ReadConfig;
    return 0;
}

int CommEngine::doReadProbes() {
    onUi([&] { ui_.setParamMenuEnabled(false); });
    if (!tx_.TimeoutsFor(CmdReadProbe)) {
        logLinkFailure();
    } else {
        // The run of failures is not cleared here: time-outs that were set say nothing about the
        // module, and a module that went silent while its probe list is read must still lead to
        // the reconnect (the read's own result below clears the run when it answers).
        const int slot = ScanSlot.load();
        const bool read = sensors_.withLock([&](const TFSensor& store) { return store.IsAddressRead(slot); });
        if (!read) {
            tx_.ReadProbe(slot);
            logLast();
            if (link_.state().Status == StatusOk) {
                onUi([&] { ui_.showProbeRow(slot); });
                sensors_.withLock([&](TFSensor& store) { store.MarkAddressRead(slot); });
            }
        }
        ScanSlot = slot >= 14 ? 1 : slot + 1;
        const bool all = sensors_.withLock([](TFSensor& store) {
            const bool allRead = store.AllAddressesRead();
            if (allRead)
                store.ClearVisited();
            return allRead;
        });
        if (all) {
            ScanSlot = kPassEndSlot;
            ErrorCount = 0;
            PollState = ScanRF;
            onUi([&] { ui_.setParamMenuEnabled(true); });
        }
    }
    CountLinkFailure();
    return 0;
}

int CommEngine::doReadConfig() {
    // Set once for the step as for the detection (the module-parameter exchange with a word).
    if (!tx_.TimeoutsFor(CmdWriteModuleParam)) {
        logLinkFailure();
        CountLinkFailure();
        return 0;
    }
    int16_t word = 0;
    uint8_t error = 0;
    if (!tx_.ReadModuleParam(CmdReadConfig, 1, word, error) || error != 0) {
        tx_.setLastMessage(QStringLiteral("Conf error"));
        logLast();
        CountLinkFailure();
        return 0;
    }
    auto bit = [](int16_t w, int b) -> uint8_t { return (uint16_t(w) >> b) & 1; };
    sensors_.withLock([&](TFSensor& store) {
        for (int s = 1; s <= 4; ++s) {
            store.Values(s).Val1Error = bit(word, 2 * (s - 1));
            store.Values(s).Val2Error = bit(word, 2 * (s - 1) + 1);
        }
        for (int s = 5; s <= 12; ++s)
            store.Values(s).Val1Ready = bit(word, 8 + s - 5);
    });
    if (!tx_.ReadModuleParam(CmdReadConfig, 2, word, error) || error != 0)
        return 0;
    sensors_.withLock([&](TFSensor& store) {
        for (int s = 5; s <= 12; ++s)
            store.Values(s).Val1Error = bit(word, s - 5);
        for (int s = 1; s <= 4; ++s) {
            store.Values(s).Val1Ready = bit(word, 8 + 2 * (s - 1));
            store.Values(s).Val2Ready = bit(word, 8 + 2 * (s - 1) + 1);
        }
    });
    int16_t temp = 0;
    if (!tx_.ReadModuleParam(CmdReadModuleParam, 108, temp, error) || error != 0)
        return 0;
    params_.setValue(kParamRowCompensation, temp);
    tx_.setLastMessage(QStringLiteral("Conf readed"));
    logLast();
    PollState = Scan08;
    return 0;
}

int CommEngine::doScanRF() {
    int slot = ScanSlot.load();
    bool found = false;
    onUi([&] { found = ui_.chooseSlot(slot, slot); });
    ScanSlot = slot;
    int after = 0;
    if (!found) {
        PollState = Ready;
    } else if (!tx_.TimeoutsFor(CmdReadState)) {
        logLinkFailure();
        CountLinkFailure();
    } else {
        // The slot's log lines go to the user-interface thread with its refresh, in their order, in
        // one call the thread waits for: every such call costs the slot two thread switches.
        tx_.ReadState(slot);
        slotLines_ << tx_.LastMessage();
        if (link_.state().Status == StatusOk) {
            ErrorCount = 0;
            CommFailure = false;
            sensors_.withLock([&](TFSensor& store) { store.MarkVisited(slot); });
            tx_.TimeoutsFor(CmdReadValues);
            tx_.ReadValues(slot);
            slotLines_ << tx_.LastMessage();
        } else if (link_.state().Status == StatusNoAnswer) {
            sensors_.withLock([&](TFSensor& store) { store.SetValState(slot, 2); });
            CountLinkFailure();
        }
        // A probe that stopped answering shows "out" rather than its last values.
        const int status = link_.state().Status;
        const bool store = slot <= 14 && (status == StatusOk || status == StatusNoAnswer);
        const QStringList lines = std::exchange(slotLines_, {});
        onUi([&] {
            for (const QString& line : lines)
                ui_.logLine(line);
            ui_.refreshSensorRow(slot);
            ui_.storeAndShowReading(slot, store);
        });
        if (PollState.load() == ScanRF)
            PollState = Ready;
        CountLinkFailure();
        after = link_.settings().ScanPeriod;
    }
    if ((!found && slot > 14) || slot == kPassEndSlot) {
        CommFailure = false;
        ScanSlot = kPassEndSlot;
    }
    return after + 10 + int(QRandomGenerator::global()->bounded(10));
}

int CommEngine::doScan08() {
    const int slot = ScanSlot.load();
    // The wood inputs send the wood type with the request: their frames are the step's longest.
    if (!tx_.TimeoutsFor(CmdReadWoodInput)) {
        logLinkFailure();
    } else if (slot == 1 || slot == 2 || (slot >= 5 && slot <= 12)) {
        auto readInput = [&](uint8_t cmd, uint8_t number, int16_t sent, bool first) {
            int16_t value = sent;
            uint8_t error = 0;
            const bool ok = tx_.ReadModuleParam(cmd, number, value, error) && error == 0;
            const QString head = QStringLiteral("Senzor: ") + QString::number(slot);
            if (ok) {
                sensors_.withLock([&](TFSensor& store) {
                    (first ? store.Values(slot).Val1 : store.Values(slot).Val2) = int16_t(value / 10);
                });
                tx_.setLastMessage(head + QStringLiteral(" - učitan"));
            } else {
                tx_.setLastMessage(StatusMessage(head + QStringLiteral(" - "), link_.state().Status, error));
            }
            return ok;
        };
        bool ok;
        if (slot <= 2) {
            readInput(CmdReadInput, uint8_t(2 * (slot - 1)), 0, true);
            ok = readInput(CmdReadInput, uint8_t(2 * (slot - 1) + 1), 0, false);
        } else {
            int wood = 0;
            onUi([&] { wood = ui_.woodTypeIndex() + 1; });
            ok = readInput(CmdReadWoodInput, uint8_t(slot - 5), int16_t(wood), true);
        }
        sensors_.withLock([&](TFSensor& store) {
            if (ok) {
                store.MarkVisited(slot);
                store.SetValState(slot, 1);
            } else if (IsLinkFailure(link_.state().Status)) {
                store.SetValState(slot, 2);
            }
        });
        const bool store = link_.state().Status == StatusOk;
        onUi([&] { ui_.storeAndShowReading(slot, store); });
        logLast();
    }
    if (!CountLinkFailure()) {
        int next = slot + 1;
        if (next == 3)
            next = 5;
        if (next <= 12) {
            ScanSlot = next;
            PollState = Ready;
        } else {
            ScanSlot = 1;
            PollState = ReadConfig;
        }
    }
    return link_.settings().ScanPeriod;
}

} // namespace tev
