#include "module_commands.h"

#include "base/event_log.h"
#include "engine/lamps.h"
#include "engine/scan_view.h"
#include "link/link_control.h"
#include "link/link_status.h"
#include "engine/module_params.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>

namespace tev {

LinkFrame::LinkFrame(const LinkLease& /*held*/, Link& link) : link_(link) {
    ready_ = (link_.settings().Connected || link_.LinkOpen().ok()) && link_.LinkSetup().ok();
}

LinkFrame::~LinkFrame() {
    // Connected is read afresh here, not remembered from the constructor, so the state at the end
    // of the frame decides whether the link is closed.
    if (!link_.settings().Connected)
        link_.LinkClose();
}

// The transactions of the worker: lines and progress reach the user-interface thread through
// waiting calls, Esc is the flag the windows set.
class ModuleCommands::WorkerHost : public TransactionHost {
public:
    explicit WorkerHost(ModuleCommands& c) : c_(c) {}
    void log(const QString& line) override { c_.log(line); }
    void markTx() override { c_.lamps_.markTx(); }
    void markRx() override { c_.lamps_.markRx(); }
    bool escPressed() override { return c_.escPressed_.load(); }
    void progressBegin(int maximum) override {
        c_.steps_ = 0;
        c_.failedSteps_.clear();
        c_.ui([&] { emit c_.progressBegin(maximum); });
    }
    void progressStep() override {
        // A step ends with its transaction: the status it left tells how the slot went.
        ++c_.steps_;
        if (c_.link_.state().Status != StatusOk)
            c_.failedSteps_ << c_.steps_;
        c_.ui([&] { emit c_.progressStep(); });
    }
    void progressEnd() override {
        c_.ui([&] { emit c_.progressEnd(); });
    }

private:
    ModuleCommands& c_;
};

// The member order in the class matters: tx_ is built from *host_, so host_ has to be declared
// before it.
ModuleCommands::ModuleCommands(Link& link, TFSensor& sensors, ModuleParamStore& params, ScanView& tables,
                               EventLog& log, CommEngine& engine, Lamps& lamps, std::atomic<bool>& escPressed,
                               QObject* parent)
    : QObject(parent), link_(link), sensors_(sensors), params_(params), tables_(tables), log_(log), engine_(engine),
      lamps_(lamps), escPressed_(escPressed), host_(std::make_unique<WorkerHost>(*this)),
      tx_(link, sensors, *host_) {}

// The order is needed: the Esc flag ends a running loop early, waitIdle() serves the calls the
// worker is waiting on, and only then can the join finish. Joining first would block this thread
// while the worker waits for it.
ModuleCommands::~ModuleCommands() {
    cancel();
    waitIdle();
    joinWorker();
}

void ModuleCommands::waitIdle() {
    while (busy()) {
        // Serving events lets the worker's ui() calls and the queued change to Idle through;
        // without them busy() would stay true for good. The short sleep keeps the loop from taking
        // a whole processor core.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void ModuleCommands::joinWorker() {
    if (worker_.joinable())
        worker_.join();
}

// Call it on this object's thread, since phase_ is tested and set without a lock. Setting Running
// before the thread exists means a second call from a phaseChanged handler is already refused.
bool ModuleCommands::start(std::function<void()> job) {
    if (busy())
        return false;
    // The previous worker has finished its job but its thread object is still joinable, and
    // assigning a new thread over a joinable one terminates the program.
    joinWorker();
    // An Esc pressed while nothing ran would otherwise stop the new action before its first row.
    escPressed_ = false;
    phase_ = CommandPhase::Running;
    emit phaseChanged(phase_);
    worker_ = std::thread([this, job = std::move(job)] {
        job();
        // The end is announced from the event loop, after this thread has let go of everything: a
        // window may start the next action from it.
        ui([this] {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    phase_ = CommandPhase::Idle;
                    emit phaseChanged(phase_);
                    emit finished();
                },
                Qt::QueuedConnection);
        });
    });
    return true;
}

void ModuleCommands::log(const QString& line) {
    ui([&] { log_.Log(line); });
}

QString ModuleCommands::inFrame(const std::function<void()>& work) {
    LinkLease lease(engine_);
    LinkFrame frame(lease, link_);
    if (frame.ready()) {
        work();
        return QString();
    }
    const QString message = link_.state().Message;
    log(message);
    return message.isEmpty() ? QStringLiteral("-") : message;
}

void ModuleCommands::probeTransfer(bool sending, const std::function<void()>& work) {
    failedSteps_.clear();
    const QString notReady = inFrame(work);
    const QList<int> failed = notReady.isEmpty() ? failedSteps_ : QList<int>();
    if (!notReady.isEmpty() || !failed.isEmpty())
        ui([&] { emit probeTransferFailed(sending, notReady, failed); });
}

// Returns whether the link was ready, not whether the transfers in `work` succeeded; those report
// row by row.
bool ModuleCommands::inParamFrame(uint8_t command, const std::function<void()>& work) {
    QString message;
    bool ready = false;
    {
        LinkLease lease(engine_);
        LinkFrame frame(lease, link_);
        ready = frame.ready() && tx_.TimeoutsFor(command);
        // The message is copied under the lease because the signal goes out after the release,
        // when another holder of the link may have replaced the text.
        message = link_.state().Message;
        if (ready)
            work();
    }
    if (!ready)
        ui([&] { emit linkNotReady(message); });
    return ready;
}

// Must run inside a ready frame with the read time-outs set. A failed transfer and a nonzero error
// code from the module both give false, and an unconfirmed row gives false without any traffic.
bool ModuleCommands::readRow(int row, int16_t& value) {
    const TTabParam& p = params_.row(row);
    if (p.Unconfirmed)
        return false;
    uint8_t error = 0;
    return tx_.ReadModuleParam(p.ReadCmd, p.ParNo, value, error) && error == 0;
}

bool ModuleCommands::readOnce(OneShot what) {
    return start([this, what] {
        inFrame([&] {
            switch (what) {
            case OneShot::All:
                tx_.ReadAllStates();
                // Esc is tested again before each further pass, so one press skips all the
                // remaining ones.
                if (!escPressed_)
                    tx_.ReadAllValues();
                if (!escPressed_)
                    tx_.ReadAllProbes();
                if (!escPressed_)
                    tx_.ReadAllParams();
                break;
            case OneShot::States: tx_.ReadAllStates(); break;
            case OneShot::Values: tx_.ReadAllValues(); break;
            case OneShot::Params: tx_.ReadAllParams(); break;
            }
        });
        // The tables are refreshed after the frame has let go of the link, and also when it was
        // not ready or Esc cut the reading short; they then show what the store holds.
        ui([&] {
            if (what != OneShot::Params)
                tables_.RefreshSensorTable();
            if (what == OneShot::All)
                tables_.ShowProbeList();
        });
    });
}

bool ModuleCommands::clearHeap() {
    return start([this] {
        bool cleared = false;
        inFrame([&] { cleared = tx_.ClearHeap(); });
        // The local states and the table are cleared only after ClearHeap reports success, so a
        // failure leaves the operator's view as it was.
        if (!cleared)
            return;
        sensors_.withLock([](TFSensor& store) { store.ClearStates(); });
        ui([&] { tables_.ClearSensorTable(); });
    });
}

bool ModuleCommands::readProbe(int n) {
    return start([this, n] {
        probeTransfer(false, [&] {
            tx_.TimeoutsFor(CmdReadProbe);
            tx_.ReadProbe(n);
            if (link_.state().Status != StatusOk)
                failedSteps_ << n;
            log(tx_.LastMessage());
            ui([&] { tables_.ShowProbeRow(n); });
        });
    });
}

bool ModuleCommands::writeProbe(int n) {
    if (!sensors_.withLock([n](const TFSensor& store) { return store.IsAddressKnown(n); }))
        return false;
    return start([this, n] {
        probeTransfer(true, [&] {
            const std::array<uint8_t, 4> address =
                sensors_.withLock([n](const TFSensor& store) { return store.Probes(n).Address; });
            tx_.TimeoutsFor(CmdWriteProbe);
            tx_.WriteProbe(n, address);
            if (link_.state().Status != StatusOk)
                failedSteps_ << n;
        });
    });
}

bool ModuleCommands::readAllProbes() {
    return start([this] {
        probeTransfer(false, [&] { tx_.ReadAllProbes(); });
        ui([&] { tables_.ShowProbeList(); });
    });
}

bool ModuleCommands::writeAllProbes(const QList<int>& targets) {
    return start([this, targets] {
        probeTransfer(true, [&] {
            // Decided now, under the store's lock: a detection since the operator confirmed has
            // made the module's list unread again.
            const QList<int> sent = sensors_.withLock([&](const TFSensor& store) {
                QList<int> known;
                for (const int n : targets)
                    if (store.IsAddressKnown(n))
                        known << n;
                return known;
            });
            tx_.WriteAllProbes(sent);
            // The loop counts its steps; the operator is told the probe slots.
            for (int& step : failedSteps_)
                step = sent.value(step - 1, step);
        });
        ui([&] { tables_.ShowProbeList(); });
    });
}

bool ModuleCommands::readParamRow(int row) {
    return start([this, row] {
        int16_t value = params_.value(row);
        bool ok = false;
        {
            LinkLease lease(engine_);
            // An unconfirmed row is turned away before a frame is made, so the link is not opened
            // for it; it still ends in paramRead with ok false.
            if (!params_.row(row).Unconfirmed) {
                LinkFrame frame(lease, link_);
                ok = frame.ready() && tx_.TimeoutsFor(CmdReadModuleParam) && readRow(row, value);
            }
            // Set after the frame has closed but under the lease, so this text replaces whatever
            // the frame left there. The stored value changes only if ok is true.
            link_.state().Message = ok ? QString() : QStringLiteral("error read param");
        }
        if (ok)
            params_.setValue(row, value);
        ui([&] { emit paramRead(row, ok); });
    });
}

// Shared by the single-row write and the wood type. A refused row returns before the lease is
// taken and leaves the link's message untouched.
bool ModuleCommands::writeRow(int row, int16_t raw) {
    const TTabParam& p = params_.row(row);
    // A row that is not editable (or of unconfirmed number) is refused without the link.
    if (!p.Editable || p.Unconfirmed)
        return false;
    bool ok = false;
    LinkLease lease(engine_);
    {
        LinkFrame frame(lease, link_);
        uint8_t error = 0;
        ok = frame.ready() && tx_.TimeoutsFor(CmdWriteModuleParam) &&
             tx_.WriteModuleParam(p.WriteCmd, p.ParNo, raw, error);
    }
    // The local copy follows the module: it changes only after WriteModuleParam reports success.
    if (ok)
        params_.setValue(row, raw);
    link_.state().Message = ok ? QString() : QStringLiteral("error write param");
    return ok;
}

bool ModuleCommands::writeParamRow(int row, int16_t raw) {
    return start([this, row, raw] {
        const bool ok = writeRow(row, raw);
        ui([&] { emit paramWritten(row, ok); });
    });
}

bool ModuleCommands::writeWoodType(int index) {
    return start([this, index] {
        // The list index counts from 0 and the parameter from 1, so index 2 is sent as 3.
        const bool ok = writeRow(kParamRowWoodType, int16_t(index + 1));
        ui([&] { emit woodTypeWritten(ok); });
    });
}

// Rows that `takes` declines are passed over before the Esc test and raise no rowStarted. Esc is
// looked at between rows, so a transfer under way is completed first.
void ModuleCommands::paramRowLoop(const std::function<bool(int)>& takes, const std::function<void(int)>& work) {
    for (int r = 1; r <= kParamRows; ++r) {
        if (!takes(r))
            continue;
        if (escPressed_) {
            log(StatusMessage(QString(), StatusEscape, 0));
            break;
        }
        ui([&] { emit rowStarted(r); });
        work(r);
    }
}

bool ModuleCommands::readAllParams() {
    return start([this] {
        inParamFrame(CmdReadModuleParam, [&] {
            bool identified = false;
            paramRowLoop([](int) { return true; }, [&](int r) {
                int16_t v = params_.value(r);
                const bool ok = readRow(r, v);
                if (r == kParamRowId)
                    identified = ok && v == 22;
                if (ok && r == kParamRowVersion && identified)
                    params_.detected(v);
                else if (ok)
                    params_.setValue(r, v);
                ui([&] { emit paramRead(r, ok); });
            });
        });
    });
}

bool ModuleCommands::compareParamRow(int row) {
    return start([this, row] {
        inParamFrame(CmdReadModuleParam, [&] {
            // Starting from the stored value gives the signal a defined number when readRow()
            // returns early for an unconfirmed row. Nothing is written to the store; the receiver
            // does the comparing.
            int16_t v = params_.value(row);
            const bool ok = readRow(row, v);
            ui([&] { emit paramCompared(row, ok, v); });
        });
    });
}

bool ModuleCommands::compareAllParams() {
    return start([this] {
        inParamFrame(CmdReadModuleParam, [&] {
            // A row of unconfirmed number has nothing to compare with.
            paramRowLoop([this](int r) { return !params_.row(r).Unconfirmed; }, [&](int r) {
                int16_t v = params_.value(r);
                const bool ok = readRow(r, v);
                ui([&] { emit paramCompared(r, ok, v); });
            });
        });
    });
}

bool ModuleCommands::writeAllParams(const QList<int>& rows) {
    return start([this, rows] {
        inParamFrame(CmdWriteModuleParam, [&] {
            paramRowLoop([&rows](int r) { return rows.contains(r); }, [&](int r) {
                const TTabParam& p = params_.row(r);
                // The identity and the version are the module's own, and a row of unconfirmed number
                // could overwrite another parameter: never sent.
                if (!p.Editable || p.Unconfirmed)
                    return;
                uint8_t error = 0;
                const bool ok = tx_.WriteModuleParam(p.WriteCmd, p.ParNo, params_.value(r), error);
                ui([&] { emit paramWritten(r, ok); });
            });
        });
    });
}

bool ModuleCommands::sensorRequest(int n, void (Transactions::*request)(int), const QString& done) {
    return start([this, n, request, done] {
        bool ok = false;
        inFrame([&] {
            (tx_.*request)(n);
            // The transaction's last attempt leaves its status: only a success is logged as done.
            ok = link_.state().Status == StatusOk;
            if (ok)
                log(done);
        });
        if (!ok)
            ui([&] { emit sensorActionFailed(n); });
    });
}

bool ModuleCommands::paramReload(int n) {
    return sensorRequest(n, &Transactions::RequestParamReload,
                         QStringLiteral("Pokrenut zahtev za ponovno čitanje parametara iz senzora - sačekati 2 min !"));
}

bool ModuleCommands::readSensorParams(int n) {
    return start([this, n] {
        bool ok = false;
        inFrame([&] {
            tx_.TimeoutsFor(CmdReadParams);
            tx_.ReadParams(n);
            // The read's last attempt leaves its status: success only when the block was decoded.
            ok = link_.state().Status == StatusOk;
            if (ok)
                log(QStringLiteral("Parametari pročitani iz senzora !"));
            const TParamBlock block = sensors_.withLock([n](const TFSensor& store) { return store.Params(n); });
            ui([&] { emit sensorParamsRead(n, block, ok); });
        });
        if (!ok)
            ui([&] { emit sensorActionFailed(n); });
    });
}

bool ModuleCommands::writeSensorParams(int n) {
    return sensorRequest(n, &Transactions::WriteParams, QStringLiteral("Parametari poslati u senzor !"));
}

bool ModuleCommands::paramRewrite(int n) {
    return sensorRequest(n, &Transactions::RequestParamRewrite,
                         QStringLiteral("Pokrenut zahtev za upis parametara u senzor - sačekati 2 min !"));
}

bool ModuleCommands::readJobStatus(int n) {
    return start([this, n] {
        bool ok = false;
        uint8_t state = 0, detail = 0;
        inFrame([&] { ok = tx_.ReadJobStatus(n, state, detail); });
        // The signal is sent even when the link was not ready, with ok false and both codes 0.
        ui([&] { emit jobStatus(ok, state, detail); });
    });
}

} // namespace tev
