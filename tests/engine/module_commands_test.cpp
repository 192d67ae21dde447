#include "session/session.h"
#include "link/link_status.h"
#include "support/sim_process.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <iterator>

namespace tev {
namespace {

using test::SimProcess;
using test::waitUntil;
using OneShot = ModuleCommands::OneShot;

// The two ways to the module, as rows of every table below.
enum class Transport { Gateway, SerialLine };
const Transport kTransports[] = {Transport::Gateway, Transport::SerialLine};
const char* nameOf(Transport t) { return t == Transport::Gateway ? "gateway" : "serial line"; }

// The command layer of one session, headless, against the simulator behind either transport.
class CommandsTest : public ::testing::Test {
public:  // the rows' checks read it
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<Session> s;
    Transport transport = Transport::Gateway;

    // What the signals reported.
    QList<int> rowsStarted;
    QList<std::pair<int, bool>> reads, writes;
    QList<std::tuple<int, bool, int>> comparisons;
    QStringList notReady;
    QList<bool> woodResults;
    QList<TParamBlock> blocks;
    QList<std::tuple<bool, int, int>> jobStates;
    QList<CommandPhase> phases;
    int progressSteps = 0;

    void SetUp() override { QLocale::setDefault(QLocale::c()); }
    void TearDown() override {
        if (s && s->scan().running())
            s->scan().StopScan();
        s.reset();
    }

    void open(Transport t, QStringList simArgs = {}) {
        transport = t;
        sim = std::make_unique<SimProcess>(simArgs, t == Transport::SerialLine);
        ASSERT_TRUE(sim->ok());
        s = std::make_unique<Session>();
        s->options().EnableLogFile = true;
        s->commSetup().Address = 1;
        s->commSetup().ScanPeriod = 100;
        s->link().state().GatewayUser = "TEV-cn1";
        s->tables().SelectAll(true);
        if (t == Transport::Gateway) {
            s->commSetup().Type = 1;
            s->commSetup().TCPHost = "127.0.0.1";
            s->commSetup().TCPPort = QString::number(sim->port());
        } else {
            s->commSetup().Type = 0;
            s->commSetup().COMPort = sim->ptyPath();
            s->commSetup().Parity = SimProcess::ptyParity();
            s->commSetup().TimeOut = 150;  // generous: sanitizer builds on a loaded machine answer slowly
        }
        ModuleCommands& c = s->commands();
        QObject::connect(&c, &ModuleCommands::rowStarted, [this](int r) { rowsStarted << r; });
        QObject::connect(&c, &ModuleCommands::paramRead, [this](int r, bool ok) { reads << std::pair{r, ok}; });
        QObject::connect(&c, &ModuleCommands::paramWritten, [this](int r, bool ok) { writes << std::pair{r, ok}; });
        QObject::connect(&c, &ModuleCommands::paramCompared,
                         [this](int r, bool ok, int v) { comparisons << std::tuple{r, ok, v}; });
        QObject::connect(&c, &ModuleCommands::linkNotReady, [this](const QString& m) { notReady << m; });
        QObject::connect(&c, &ModuleCommands::woodTypeWritten, [this](bool ok) { woodResults << ok; });
        QObject::connect(&c, &ModuleCommands::sensorParamsRead,
                         [this](int, const TParamBlock& b) { blocks << b; });
        QObject::connect(&c, &ModuleCommands::jobStatus,
                         [this](bool ok, int st, int d) { jobStates << std::tuple{ok, st, d}; });
        QObject::connect(&c, &ModuleCommands::phaseChanged, [this](CommandPhase p) { phases << p; });
        QObject::connect(&c, &ModuleCommands::progressStep, [this] { ++progressSteps; });
    }
    // Waits for the running action to end, serving the events it reports through.
    bool idle(int ms = 60000) {
        return waitUntil([&] { return !s->commands().busy(); }, ms);
    }
    bool logged(const QString& line) const { return s->log().lines().contains(line); }
    bool loggedStartingWith(const QString& head) const {
        for (const QString& l : s->log().lines())
            if (l.startsWith(head))
                return true;
        return false;
    }
    int journalCount(const QString& what) const {
        int n = 0;
        for (const QString& l : sim->journal())
            n += l.contains(what) ? 1 : 0;
        return n;
    }
    bool linkOpen() const {
        return transport == Transport::Gateway ? s->link().client().isConnected() : s->link().serial().isOpen();
    }
    // The module never saw two requests at once. Over the gateway a request on a connection whose
    // answer is still due would be one; over the pseudo-terminal such a request is the program's
    // retry after a module that answered too late (a simulator starved of CPU does), so there the
    // program's own count of operations begun while another was inside the link is the judge.
    void expectNoOverlap() const {
        if (transport == Transport::Gateway) {
            for (const QString& l : sim->journal())
                EXPECT_TRUE(l.endsWith("pending=0")) << l.toStdString();
        }
        EXPECT_EQ(s->link().overlaps(), 0);
    }
    // The requests matching `what` the module got from journal line `from` on, each once: a request
    // repeated is a retry, allowed only when the module had not answered the earlier one yet.
    int requestsSince(qsizetype from, const QString& what) const {
        static const QRegularExpression key(QStringLiteral("cmd=0x[0-9a-f]+ arg=\\d+"));
        QSet<QString> seen;
        for (const QString& l : sim->journal().mid(from)) {
            if (!l.contains(what))
                continue;
            const QString k = key.match(l).captured();
            if (seen.contains(k)) {
                EXPECT_TRUE(l.endsWith("pending=1")) << "repeated without cause: " << l.toStdString();
            }
            seen.insert(k);
        }
        return int(seen.size());
    }
    // Requests of the kind `what` that the program logged as failed (each of its numbers once). On
    // a starved machine the simulator may not read a request over the pseudo-terminal before the
    // program gives up on it, and each new write clears what the line still holds: such a request
    // never reaches the module, and the program must then say that it failed.
    int rowsFailed() const {
        int n = 0;
        for (const auto& [row, ok, value] : comparisons)
            n += ok ? 0 : 1;
        for (const auto& [row, ok] : writes)
            n += ok ? 0 : 1;
        constexpr int kRowNeverRead = 17;  // reported unread by the read of all rows, never requested
        for (const auto& [row, ok] : reads)
            n += ok || row == kRowNeverRead ? 0 : 1;
        return n;
    }
    // On a starved machine a read may not reach the module (see rowsFailed): then the program must
    // have said so in the line of that number. When it was read, `check` looks at what it brought.
    void readOrSaidFailed(const QString& head, const QString& success, const std::function<void()>& check) const {
        if (logged(head + success)) {
            check();
        } else {
            EXPECT_TRUE(loggedStartingWith(head))
                << head.toStdString() << ": neither read nor said failed\n" << s->log().lines().join('\n').toStdString();
        }
    }
    int failuresLogged(const QString& what) const {
        static const std::pair<const char*, const char*> kPrefixes[] = {
            {"cmd=0x70", "Senzor: "}, {"cmd=0x71", "Mereno: "}, {"cmd=0x72", "Sonda: "},
            {"cmd=0x73", "Sonda: "}, {"cmd=0x75", "Parametri: "}};
        static const char* const kSuccesses[] = {" - učitan", " - postavljen", " - pročitan ", " - upisan "};
        QString prefix;
        for (const auto& [request, head] : kPrefixes)
            if (what.startsWith(QLatin1String(request)))
                prefix = QString::fromUtf8(head);
        if (prefix.isEmpty())
            return 0;
        static const QRegularExpression numbered(QStringLiteral("^(\\d+) - "));
        QSet<int> failed;
        for (const QString& l : s->log().lines()) {
            if (!l.startsWith(prefix))
                continue;
            const QRegularExpressionMatch m = numbered.match(QStringView(l).sliced(prefix.size()));
            const bool success = std::any_of(std::begin(kSuccesses), std::end(kSuccesses),
                                             [&](const char* t) { return l.endsWith(QString::fromUtf8(t)); });
            if (m.hasMatch() && !success)
                failed.insert(m.captured(1).toInt());
        }
        return int(failed.size());
    }
};

// Every operator action with the scan stopped: the frame opens the link, the action's requests
// reach the module, its lines are logged, its results reported, and the link is closed again.
TEST_F(CommandsTest, EveryActionOverBothTransports) {
    struct Action {
        const char* name;
        std::function<bool(ModuleCommands&)> start;
        QStringList lines;    // logged
        const char* request;  // journal fragment of the requests it makes
        int requests;
        std::function<void(CommandsTest&)> check;  // what else it must leave behind
    };
    const Action actions[] = {
        {"stanje", [](ModuleCommands& c) { return c.readOnce(OneShot::States); },
         {"Senzor: 1 - učitan", "Senzor: 42 - učitan"}, "cmd=0x70", 42,
         [](CommandsTest& f) {
             f.readOrSaidFailed("Senzor: 5 - ", "učitan", [&] {
                 EXPECT_EQ(f.s->tables().sensorModel().cell(4, 1), "Drvo");  // the table refreshed
             });
             EXPECT_EQ(f.progressSteps, 42);
         }},
        {"vrednosti", [](ModuleCommands& c) { return c.readOnce(OneShot::Values); }, {"Mereno: 42 - učitan"},
         "cmd=0x71", 42, nullptr},
        {"parametre", [](ModuleCommands& c) { return c.readOnce(OneShot::Params); },
         {"Parametri: 1 - pročitan ", "Parametri: 42 - pročitan "}, "cmd=0x75", 42, nullptr},
        {"- sve -", [](ModuleCommands& c) { return c.readOnce(OneShot::All); },
         {"Senzor: 42 - učitan", "Mereno: 42 - učitan", "Sonda: 14 - učitan", "Parametri: 42 - pročitan "},
         "cmd=0x72", 14,
         [](CommandsTest& f) {
             f.readOrSaidFailed("Sonda: 5 - ", "učitan",
                                [&] { EXPECT_EQ(f.s->tables().probeModel().cell(4, 1), "10 25 5 16"); });
         }},
        {"Obriši tabelu", [](ModuleCommands& c) { return c.clearHeap(); }, {"Heap clear"}, "cmd=0x7f arg=1", 1,
         [](CommandsTest& f) { EXPECT_EQ(f.s->tables().sensorModel().cell(4, 1), ""); }},
        {"Učitaj (one probe)", [](ModuleCommands& c) { return c.readProbe(5); }, {"Sonda: 5 - učitan"},
         "cmd=0x72 arg=4 ", 1, [](CommandsTest& f) { EXPECT_EQ(f.s->tables().probeModel().cell(4, 1), "10 25 5 16"); }},
        {"Pošalji (one probe)",
         [](ModuleCommands& c) { return c.writeProbe(5); }, {"Sonda: 5 - postavljen"}, "cmd=0x73 arg=4 ", 1,
         nullptr},
        {"Učitaj (all probes)", [](ModuleCommands& c) { return c.readAllProbes(); },
         {"Sonda: 1 - učitan", "Sonda: 14 - učitan"}, "cmd=0x72", 14,
         [](CommandsTest& f) {
             f.readOrSaidFailed("Sonda: 14 - ", "učitan",
                                [&] { EXPECT_EQ(f.s->tables().probeModel().cell(13, 1), "10 34 14 16"); });
         }},
        {"Pošalji (all probes)", [](ModuleCommands& c) { return c.writeAllProbes(QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}); },
         {"Sonda: 14 - postavljen"}, "cmd=0x73", 14, nullptr},
        {"read one parameter", [](ModuleCommands& c) { return c.readParamRow(kParamRowWoodType); }, {}, "cmd=0x51 arg=150 ",
         1,
         [](CommandsTest& f) {
             EXPECT_EQ(f.reads, (QList<std::pair<int, bool>>{{kParamRowWoodType, true}}));
             EXPECT_EQ(f.s->params().value(kParamRowWoodType), 3);
             EXPECT_EQ(f.s->link().state().Message, "");
         }},
        {"wood type", [](ModuleCommands& c) { return c.writeWoodType(1); }, {}, "cmd=0x52 arg=150 answered data=0002", 1,
         [](CommandsTest& f) {
             EXPECT_EQ(f.woodResults, QList<bool>{true});
             EXPECT_EQ(f.s->params().value(kParamRowWoodType), 2);
         }},
        {"send one parameter", [](ModuleCommands& c) { return c.writeParamRow(7, 9); }, {}, "cmd=0x52 arg=22 ", 1,
         [](CommandsTest& f) {
             EXPECT_EQ(f.writes, (QList<std::pair<int, bool>>{{7, true}}));
             EXPECT_EQ(f.s->params().value(7), 9);
         }},
        {"read all parameters", [](ModuleCommands& c) { return c.readAllParams(); }, {}, "cmd=0x51", 17,
         [](CommandsTest& f) {
             ASSERT_EQ(f.reads.size(), kParamRows);
             EXPECT_EQ(f.rowsStarted.size(), kParamRows);
             EXPECT_FALSE(f.reads[16].second);  // row 17 is never read
             // A row that did not come back was reported failed (and counted as such above).
             EXPECT_EQ(f.reads[0].first, 1);
             if (f.reads[0].second) {
                 EXPECT_EQ(f.s->params().value(1), 22);
             }
             EXPECT_EQ(f.reads[1].first, 2);
             if (f.reads[1].second) {
                 EXPECT_EQ(f.s->params().value(2), 601);
             }
         }},
        {"compare all parameters", [](ModuleCommands& c) { return c.compareAllParams(); }, {}, "cmd=0x51", 17,
         [](CommandsTest& f) {
             // Right after reading them all: every row but the unconfirmed one is the same.
             ASSERT_EQ(f.comparisons.size(), kParamRows - 1);
             for (const auto& [row, ok, value] : f.comparisons) {
                 if (!ok)
                     continue;  // counted against the requests that never reached the module
                 if (row != kParamRows) {  // the compensation temperature is the module's live figure
                     EXPECT_EQ(value, f.s->params().value(row)) << row;
                 }
             }
         }},
        {"send all parameters", [](ModuleCommands& c) {
             QList<int> rows;
             for (int r = 1; r <= kParamRows; ++r)
                 rows << r;
             return c.writeAllParams(rows);
         }, {}, "cmd=0x52", 16,
         [](CommandsTest& f) { EXPECT_EQ(f.writes.size(), 16); }},
        {"request reload", [](ModuleCommands& c) { return c.paramReload(3); },
         {"Parametri: 3 - reload pokrenut",
          "Pokrenut zahtev za ponovno čitanje parametara iz senzora - sačekati 2 min !"},
         "cmd=0x74 arg=2 ", 1, nullptr},
        {"read sensor parameters", [](ModuleCommands& c) { return c.readSensorParams(3); },
         {"Parametri: 3 - pročitan ", "Parametari pročitani iz senzora !"}, "cmd=0x75 arg=2 ", 1,
         [](CommandsTest& f) {
             ASSERT_EQ(f.blocks.size(), 1);
             EXPECT_EQ(f.blocks[0][0], 0x0A05);
         }},
        {"send sensor parameters", [](ModuleCommands& c) { return c.writeSensorParams(3); },
         {"Parametri: 3 - upisan ", "Parametari poslati u senzor !"}, "cmd=0x77 arg=2 ", 1, nullptr},
        {"request rewrite", [](ModuleCommands& c) { return c.paramRewrite(4); },
         {"Parametri: 4 - rewrite pokrenut", "Pokrenut zahtev za upis parametara u senzor - sačekati 2 min !"},
         "cmd=0x76 arg=3 ", 1, nullptr},
        {"request state", [](ModuleCommands& c) { return c.readJobStatus(3); }, {}, "cmd=0x78 arg=2 ", 1,
         [](CommandsTest& f) {
             ASSERT_EQ(f.jobStates.size(), 1);
             EXPECT_TRUE(std::get<0>(f.jobStates[0]));
             EXPECT_EQ(std::get<1>(f.jobStates[0]), 0x80);  // the reload asked for above waits
         }},
    };
    for (Transport t : kTransports) {
        SCOPED_TRACE(nameOf(t));
        ASSERT_NO_FATAL_FAILURE(open(t));
        for (const Action& a : actions) {
            SCOPED_TRACE(a.name);
            s->log().clear();
            rowsStarted.clear();
            reads.clear();
            writes.clear();
            comparisons.clear();
            woodResults.clear();
            blocks.clear();
            jobStates.clear();
            phases.clear();
            progressSteps = 0;
            const qsizetype journalBefore = sim->journal().size();
            ASSERT_TRUE(a.start(s->commands()));
            EXPECT_TRUE(s->commands().busy());
            EXPECT_FALSE(a.start(s->commands()));  // one action at a time
            ASSERT_TRUE(idle());
            EXPECT_EQ(phases, (QList<CommandPhase>{CommandPhase::Running, CommandPhase::Idle}));
            for (const QString& l : a.lines)
                EXPECT_TRUE(logged(l)) << l.toStdString() << "\n" << s->log().lines().join('\n').toStdString();
            // Every request reached the module, or the program said it failed (see failuresLogged):
            // in its log, or as a row reported failed.
            const int reached = requestsSince(journalBefore, a.request);
            EXPECT_LE(reached, a.requests) << sim->journal().mid(journalBefore).join('\n').toStdString();
            EXPECT_GE(reached + failuresLogged(QString::fromUtf8(a.request)) + rowsFailed(), a.requests)
                << sim->journal().mid(journalBefore).join('\n').toStdString() << "\n"
                << s->log().lines().join('\n').toStdString();
            EXPECT_TRUE(notReady.isEmpty());
            EXPECT_FALSE(linkOpen());  // the link it opened is closed again
            if (a.check)
                a.check(*this);
        }
        expectNoOverlap();
    }
}

// The frame reuses the link the scan holds and lets the scan go on afterwards; the module never
// sees two requests at once.
TEST_F(CommandsTest, WhileTheScanRunsTheLinkIsBorrowed) {
    for (Transport t : kTransports) {
        SCOPED_TRACE(nameOf(t));
        ASSERT_NO_FATAL_FAILURE(open(t));
        s->scan().StartScan();
        ASSERT_TRUE(waitUntil([&] { return logged("Senzor: 2 - učitan"); }, 30000));
        ASSERT_TRUE(s->commands().readOnce(OneShot::Values));
        ASSERT_TRUE(idle());
        EXPECT_TRUE(logged("Mereno: 42 - učitan"));
        ASSERT_TRUE(s->commands().readParamRow(kParamRowWoodType));
        ASSERT_TRUE(idle());
        EXPECT_EQ(reads, (QList<std::pair<int, bool>>{{kParamRowWoodType, true}}));
        EXPECT_TRUE(s->commSetup().Connected);
        EXPECT_TRUE(linkOpen());
        int opened = 0;
        for (const QString& l : s->log().lines())
            opened += l.startsWith("Open: ") ? 1 : 0;
        EXPECT_EQ(opened, 1);
        const int scanned = int(s->log().lines().count("Senzor: 5 - učitan"));
        ASSERT_TRUE(waitUntil([&] { return s->log().lines().count("Senzor: 5 - učitan") > scanned; }, 30000));
        s->scan().StopScan();
        expectNoOverlap();
        reads.clear();
    }
}

// Esc: a loop stops after its current slot or row, says " ESCAPE ", and the frame still closes the
// link it opened. The next action starts with the flag cleared.
TEST_F(CommandsTest, CancelStopsTheRunningLoop) {
    struct Loop {
        const char* name;
        std::function<bool(ModuleCommands&)> start;
        const char* request;
        int all;
    };
    const Loop loops[] = {
        {"stanje", [](ModuleCommands& c) { return c.readOnce(OneShot::States); }, "cmd=0x70", 42},
        {"- sve -", [](ModuleCommands& c) { return c.readOnce(OneShot::All); }, "cmd=0x7", 140},
        {"read all parameters", [](ModuleCommands& c) { return c.readAllParams(); }, "cmd=0x51", 17},
        {"compare all parameters", [](ModuleCommands& c) { return c.compareAllParams(); }, "cmd=0x51", 17},
    };
    for (Transport t : kTransports) {
        SCOPED_TRACE(nameOf(t));
        ASSERT_NO_FATAL_FAILURE(open(t, {"--delay", "40"}));
        for (const Loop& l : loops) {
            SCOPED_TRACE(l.name);
            s->log().clear();
            const int before = journalCount(l.request);
            ASSERT_TRUE(l.start(s->commands()));
            ASSERT_TRUE(waitUntil([&] { return journalCount(l.request) - before >= 2; }, 30000));
            s->commands().cancel();
            ASSERT_TRUE(idle());
            EXPECT_TRUE(logged(" ESCAPE ")) << s->log().lines().join('\n').toStdString();
            const int made = journalCount(l.request) - before;
            EXPECT_GE(made, 2);
            EXPECT_LT(made, l.all);
            EXPECT_FALSE(linkOpen());
        }
        // Esc pressed while nothing runs does not stop the next action.
        s->commands().cancel();
        s->log().clear();
        ASSERT_TRUE(s->commands().readAllProbes());
        ASSERT_TRUE(idle());
        EXPECT_TRUE(logged("Sonda: 14 - učitan"));
        EXPECT_FALSE(logged(" ESCAPE "));
    }
}

// The link breaks in the middle of a loop: every slot after the break is reported as failed, the
// action ends, the frame closes the link, and the next action opens it anew.
TEST_F(CommandsTest, ALinkThatFailsMidActionEndsTheActionCleanly) {
    struct Case {
        Transport transport;
        QByteArray fault;
    } cases[] = {{Transport::Gateway, "cut"}, {Transport::SerialLine, "silent 1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(nameOf(c.transport));
        ASSERT_NO_FATAL_FAILURE(open(c.transport, {"--delay", "20"}));
        ASSERT_TRUE(s->commands().readOnce(OneShot::States));
        ASSERT_TRUE(waitUntil([&] { return logged("Senzor: 3 - učitan"); }, 30000));
        sim->control(c.fault);
        ASSERT_TRUE(idle());
        EXPECT_FALSE(logged("Senzor: 42 - učitan"));
        EXPECT_TRUE(loggedStartingWith("Senzor: 42 - ")) << s->log().lines().join('\n').toStdString();
        EXPECT_FALSE(linkOpen());
        if (c.fault == "silent 1")
            sim->control("silent 0");
        s->log().clear();
        ASSERT_TRUE(s->commands().readProbe(1));
        ASSERT_TRUE(idle());
        EXPECT_TRUE(logged("Sonda: 1 - učitan")) << s->log().lines().join('\n').toStdString();
    }
}

// A link that cannot be made ready: the sensor actions log its message, the parameter actions
// report it (the window decides whether to show it), single rows fail with their own text, and
// nothing reaches the module.
TEST_F(CommandsTest, ALinkThatCannotBeMadeReady) {
    for (Transport t : kTransports) {
        SCOPED_TRACE(nameOf(t));
        ASSERT_NO_FATAL_FAILURE(open(t));
        if (t == Transport::Gateway)
            s->commSetup().TCPPort = "1";
        else
            s->commSetup().COMPort = "/dev/tevrf-no-such-port";
        const QString error = t == Transport::Gateway ? "Error: 127.0.0.1:1 - " : "Error: /dev/tevrf-no-such-port - ";
        ASSERT_TRUE(s->commands().writeSensorParams(3));
        ASSERT_TRUE(idle());
        ASSERT_EQ(s->log().lines().size(), 1) << s->log().lines().join('\n').toStdString();
        EXPECT_TRUE(s->log().lines()[0].startsWith(error)) << s->log().lines()[0].toStdString();
        ASSERT_TRUE(s->commands().readAllParams());
        ASSERT_TRUE(idle());
        ASSERT_EQ(notReady.size(), 1);
        EXPECT_TRUE(notReady[0].startsWith(error)) << notReady[0].toStdString();
        EXPECT_TRUE(reads.isEmpty());
        ASSERT_TRUE(s->commands().readParamRow(kParamRowWoodType));
        ASSERT_TRUE(idle());
        EXPECT_EQ(reads, (QList<std::pair<int, bool>>{{kParamRowWoodType, false}}));
        EXPECT_EQ(s->link().state().Message, "error read param");
        ASSERT_TRUE(s->commands().writeWoodType(0));
        ASSERT_TRUE(idle());
        EXPECT_EQ(woodResults, QList<bool>{false});
        EXPECT_EQ(s->link().state().Message, "error write param");
        EXPECT_TRUE(sim->journal().isEmpty());
        reads.clear();
        notReady.clear();
        woodResults.clear();
    }
}

// A background request watched until the module reports it done.
TEST_F(CommandsTest, ARequestIsWatchedUntilDone) {
    for (Transport t : kTransports) {
        SCOPED_TRACE(nameOf(t));
        ASSERT_NO_FATAL_FAILURE(open(t, {"--job-seconds", "1"}));
        ASSERT_TRUE(s->commands().paramReload(3));
        ASSERT_TRUE(idle());
        int state = 0;
        for (int i = 0; i < 30 && state != 0x40; ++i) {
            jobStates.clear();
            ASSERT_TRUE(s->commands().readJobStatus(3));
            ASSERT_TRUE(idle());
            ASSERT_EQ(jobStates.size(), 1);
            ASSERT_TRUE(std::get<0>(jobStates[0]));
            state = std::get<1>(jobStates[0]);
            QThread::msleep(100);
        }
        EXPECT_EQ(state, 0x40);  // done
    }
}

// WriteParamRow's rules: a refused value leaves the store, a row that is not editable is refused
// without the link.
TEST_F(CommandsTest, ParameterRowsAsTheTableAllows) {
    for (Transport t : kTransports) {
        SCOPED_TRACE(nameOf(t));
        ASSERT_NO_FATAL_FAILURE(open(t));
        ASSERT_TRUE(s->commands().writeParamRow(kParamRowWoodType, 2));
        ASSERT_TRUE(idle());
        EXPECT_EQ(s->params().value(kParamRowWoodType), 2);
        ASSERT_TRUE(s->commands().writeParamRow(kParamRowWoodType, 9));  // out of the module's range
        ASSERT_TRUE(idle());
        EXPECT_EQ(s->link().state().Message, "error write param");
        EXPECT_EQ(s->params().value(kParamRowWoodType), 2);
        const int before = int(sim->journal().size());
        ASSERT_TRUE(s->commands().writeParamRow(2, 700));  // "Verzija": nothing is sent
        ASSERT_TRUE(idle());
        EXPECT_EQ(sim->journal().size(), before);
        EXPECT_EQ(writes, (QList<std::pair<int, bool>>{{kParamRowWoodType, true}, {kParamRowWoodType, false}, {2, false}}));
        writes.clear();
    }
}

} // namespace
} // namespace tev
