#include "main_window.h"

#include "gui/alarm_windows.h"
#include "gui/lamp_widget.h"
#include "gui/main_menus.h"
#include "gui/measure_chart.h"
#include "gui/measure_panel.h"
#include "gui/probe_list_panel.h"
#include "gui/sensor_panel.h"
#include "gui/status_panel.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextCursor>
#include <QTableView>
#include <QVBoxLayout>

namespace tev {

namespace {

constexpr int kGroupHeight = 385;
constexpr int kMemoHeight = 85;

} // namespace

TFTEVRF::TFTEVRF(QWidget* parent) : QMainWindow(parent) {
    menus_ = new MainMenus(*this, session_);
    buildViews();
    status_ = new StatusPanel(statusBar(), session_.scan(), session_.commands(), menus_->alarmUi()->lamp());
    connect(measure_, &MeasurePanel::statusText, status_, &StatusPanel::setStatusText);
    connect(&session_, &Session::notice, status_, &StatusPanel::showNotice);
    connect(menus_->exitAction(), &QAction::triggered, this, &TFTEVRF::MExitClick);
    connect(menus_->logAction(), &QAction::triggered, this, &TFTEVRF::MLogClick);
    connect(menus_->probeListAction(), &QAction::triggered, this, &TFTEVRF::MAssignSondeClick);
    connect(menus_->systemViewAction(), &QAction::triggered, this, &TFTEVRF::MSistemViewClick);
    connect(menus_->userViewAction(), &QAction::triggered, this, &TFTEVRF::MUserViewClick);
    connect(menus_, &MainMenus::captionChanged, this, &TFTEVRF::ApplyCaption);
    connect(&session_, &Session::exited, this, [this](bool ok, const QString& error) {
        setEnabled(true);
        if (ok) {
            exitedCleanly_ = true;
            close();  // 9
        }
        if (exitDone_)
            std::exchange(exitDone_, nullptr)(ok, error);
    });
    session_.StartMailTimer();  // FormCreate
    qApp->installEventFilter(this);
}

TFTEVRF::~TFTEVRF() {
    qApp->removeEventFilter(this);
    // A running action is cancelled; the session's end waits for its worker and the scan's thread,
    // neither of which waits for this one.
    session_.commands().cancel();
}

void TFTEVRF::buildViews() {
    Session& s = session_;
    auto* central = new QWidget(this);
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(5, 5, 5, 5);
    auto* top = new QHBoxLayout;
    outer->addLayout(top);
    auto* viewArea = new QVBoxLayout;
    viewArea->setContentsMargins(0, 0, 0, 0);
    top->addLayout(viewArea, 1);

    sensors_ = new SensorPanel(s.tables(), s.sensors(), s.commands(), s.scan(), s.view(), s.options(), s.workingDir(), s.log(), central);
    sensors_->setExport([this, &s] {
        s.MSaveToExcelClick([this](const QString& failed) {
            if (!failed.isEmpty())
                QMessageBox::warning(this, QStringLiteral("Save u Excel"), failed);
        });
    });
    viewArea->addWidget(sensors_);
    measure_ = new MeasurePanel(s.tables().measureModel(), s.chart(), s.view(), s.params(), s.commands(), s.scan(), central);
    connect(measure_, &MeasurePanel::limitChanged, &s, &Session::SetLimitWood);
    connect(&s, &Session::chartChanged, measure_->chart(), &MeasureChart::dataChanged);
    viewArea->addWidget(measure_);
    // The two views share one place: only one of them is ever shown.
    measure_->hide();
    probes_ = new ProbeListPanel(s.tables().probeModel(), s.tables(), s.sensors(), s.commands(), central);
    probes_->placeEditorBy(sensors_, sensors_->table());
    top->addWidget(probes_, 0);

    MemoLog = new QPlainTextEdit(central);
    MemoLog->setObjectName(QStringLiteral("MemoLog"));
    MemoLog->setReadOnly(true);
    MemoLog->setFixedHeight(kMemoHeight);
    MemoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    MemoLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The view holds the last lines only; the day's lines are in the running log file.
    MemoLog->setMaximumBlockCount(EventLog::kTailLines);
    MemoLog->hide();
    outer->addWidget(MemoLog);
    setCentralWidget(central);
    // A hidden memo (the default) is not laid out line by line: that was most of what a slot's
    // lines cost this thread. It holds the log's tail, so showing it fills it from there.
    connect(&s.log(), &EventLog::lineAdded, MemoLog, [this](const QString& line) {
        if (MemoLog->isVisibleTo(this)) {
            // A long new line must not carry the view away from where the operator reads.
            QScrollBar* across = MemoLog->horizontalScrollBar();
            const int at = across->value();
            MemoLog->appendPlainText(line);
            across->setValue(at);
        } else {
            memoBehind_ = true;
        }
    });
    // Following the last line is kept here, not left to the memo's own test at each new line: the
    // scroll bars come and go after the line is laid out, and a view left one line short of the end
    // then stopped following for good.
    QScrollBar* down = MemoLog->verticalScrollBar();
    connect(down, &QScrollBar::valueChanged, MemoLog, [this, down](int value) { memoFollows_ = value >= down->maximum(); });
    connect(down, &QScrollBar::rangeChanged, MemoLog, [this, down](int, int maximum) {
        if (memoFollows_)
            down->setValue(maximum);
    });
    connect(&s.log(), &EventLog::cleared, MemoLog, [this] {
        MemoLog->clear();
        memoBehind_ = false;
    });
}

void TFTEVRF::StartMainWindow(int channel, const QStringList& args, const QString& programDir,
                              const QString& documentsDir) {
    Session& s = session_;
    // Step 1: the lamps follow the traffic from the start (connected in the constructor).
    s.BeginStartup(channel, args, programDir, documentsDir);
    s.LoadChannelSettings();                                   // 9
    menus_->logAction()->setEnabled(s.options().EnableLogFile);  // 10
    s.LoadSharedSettings();                                    // 11
    move(s.view().Left, s.view().Top);                             // 12
    resize(s.view().Width, s.view().Height);
    ApplyCaption(s.regData().Name);                              // 13
    menus_->probeListAction()->setChecked(s.view().ViewAssign);  // 14
    menus_->probeListAction()->setEnabled(true);
    menus_->logAction()->setChecked(s.view().ViewLog);
    sensors_->MCekirajVrsteClick();                            // 15
    sensors_->ScaleSensorColumns(s.view().FontSize);
    sensors_->applyColumnVisibility();
    probes_->applyColumnWidths();                              // 16
    sensors_->setMinimumHeight(kGroupHeight);                  // 17
    measure_->setMinimumHeight(kGroupHeight);
    ApplyProbeListView();                                      // 18
    ApplyLogView();                                            // 19
    s.PrepareFolders();                                        // 20, 21
    measure_->showLimit(s.options().LimitWood);                  // 22
    s.SetLimitWood(s.options().LimitWood);
    measure_->fitGridWidth();                                  // 25, 27: the slot names are the tables' own
    menus_->systemViewAction()->setEnabled(true);              // 29
    if (s.view().ViewType == 0)
        MSistemViewClick();
    else
        MUserViewClick();
    measure_->chart()->ApplyLineStyles(s.view());                // 28
    s.StartArchiveTimer();                                     // 23, 30
    if (s.commSetup().Connected)  // 31: the scan was running when the settings were saved
        s.scan().StartScan();
}

void TFTEVRF::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The list's width is known only once the window is laid out.
    if (!shownOnce_) {
        shownOnce_ = true;
        centralWidget()->layout()->activate();
        probes_->applyColumnWidths();
    }
}

void TFTEVRF::ApplyCaption(const QString& userName) {
    const QString caption = userName.isEmpty() ? QStringLiteral("TEV-cn") : userName;
    // The window title is also what the task bar shows.
    setWindowTitle(caption);
}

void TFTEVRF::ApplyLogView() {
    // The window grows or shrinks by what the memo takes, so the views keep their size.
    // Before the window is first shown the groups have no real height yet.
    const QWidget* group = sensors_->isVisibleTo(this) ? static_cast<QWidget*>(sensors_) : measure_;
    const int groupHeight = isVisible() ? std::max(group->height(), kGroupHeight) : kGroupHeight;
    const int chrome = isVisible() ? height() - centralWidget()->height()
                                   : menuBar()->sizeHint().height() + statusBar()->sizeHint().height();
    const QMargins m = centralWidget()->layout()->contentsMargins();
    int content = groupHeight + m.top() + m.bottom();
    if (session_.view().ViewLog) {
        content += centralWidget()->layout()->spacing() + kMemoHeight;
        if (memoBehind_) {
            MemoLog->setPlainText(session_.log().lines().join(QLatin1Char('\n')));
            memoBehind_ = false;
        }
        // The last lines, from the left edge: the cursor at the start of the last line keeps the
        // view there when the memo is laid out.
        memoFollows_ = true;
        MemoLog->moveCursor(QTextCursor::End);
        MemoLog->moveCursor(QTextCursor::StartOfBlock);
        MemoLog->show();
        MemoLog->horizontalScrollBar()->setValue(0);
    } else {
        MemoLog->hide();
    }
    // Let the layouts take in the memo's change first, or the old minimum height holds the window.
    centralWidget()->layout()->activate();
    layout()->activate();
    resize(width(), chrome + content);
}

void TFTEVRF::ApplyProbeListView() { probes_->setVisible(session_.view().ViewAssign); }

void TFTEVRF::MLogClick() {
    session_.view().ViewLog = !session_.view().ViewLog;
    menus_->logAction()->setChecked(session_.view().ViewLog);
    ApplyLogView();
}

void TFTEVRF::MAssignSondeClick() {
    session_.view().ViewAssign = !session_.view().ViewAssign;
    session_.scan().planChanged();
    menus_->probeListAction()->setChecked(session_.view().ViewAssign);
    ApplyProbeListView();
}

void TFTEVRF::MSistemViewClick() {
    measure_->hide();
    sensors_->show();
    session_.view().ViewType = 0;
    menus_->systemViewAction()->setChecked(true);
}

void TFTEVRF::MUserViewClick() {
    sensors_->hide();
    measure_->show();
    session_.view().ViewType = 1;
    menus_->userViewAction()->setChecked(true);
}

void TFTEVRF::MExitClick() {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Izlaz iz programa !"), QStringLiteral("Da li ste sigurni ?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() != QMessageBox::Yes)
        return;
    RunExitSequence([this](bool ok, const QString& error) {
        if (!ok)
            QMessageBox::critical(this, windowTitle(), QStringLiteral("Log: ") + error);
    });
}

void TFTEVRF::RunExitSequence(ExitDone done) {
    exitDone_ = std::move(done);
    // Nothing is started while the threads end and the settings are saved.
    setEnabled(false);
    // Steps 2 to 8; the mail timer joins with its part.
    session_.ExitSequence(x(), y(), height(), width());
}

bool TFTEVRF::eventFilter(QObject* watched, QEvent* event) {
    // Key preview: Esc in any control of this window stops a running menu read.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && w->window() == this)
            session_.commands().cancel();
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace tev
