/*
 * Builds and drives the main window: menus, two views that share one place, a probe-address list,
 * a log memo and a status bar. The constructor creates the widgets and then connects the scan
 * controller's signals to them; StartMainWindow later loads the session's settings and applies
 * them in a fixed order. Clicks go down as calls to session_.scan, whose state, progress and lamps
 * come back as signals, while the grids show the session's table models directly. What is shown is
 * recorded in session_.View. Menu reads pass through one guard against a second run, and an
 * application-wide filter catches Esc.
 */
#include "main_window.h"

#include "app/clock.h"
#include "engine/scan_tables.h"
#include "views/lamp_widget.h"
#include "views/table_layout.h"
#include "views/text_table_model.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <QThread>
#include <QVBoxLayout>

namespace tev {

namespace {

// The minimum height of both view groups, and the height ApplyLogView reckons with before the
// window is shown.
constexpr int kGroupHeight = 385;
// The memo's fixed height; ApplyLogView adds the same amount to the window, so both must use this
// constant.
constexpr int kMemoHeight = 85;
constexpr int kRowHeight = 20;

// The wood-moisture limit in tenths of a percent, shown as "30.0 %": an up-down whose text cannot be typed.
class LimitUpDown : public QSpinBox {
public:
    explicit LimitUpDown(QWidget* parent) : QSpinBox(parent) {
        // In tenths this is 0.0 to 100.0 %, which also fits the int16_t that Options.LimitWood is
        // set through.
        setRange(0, 1000);
        // Just the text is locked; the arrows still step the value. No parsing of the "%" text is
        // needed because nobody can type it.
        lineEdit()->setReadOnly(true);
        setAlignment(Qt::AlignCenter);
        setToolTip(QStringLiteral("Limit za vlagu u drvetu"));
    }

protected:
    // 300 gives "30.0 %", 5 gives "0.5 %" and 1000 gives "100.0 %".
    QString textFromValue(int value) const override { return QString::asprintf("%3.1f %%", value / 10.0); }
};

// Column 1 of a wood row: bold, and red above the wood-moisture limit.
class LimitDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // The base class fills the option from the model first, so the changes below are laid over it.
    // A mark of 0, which a cell without this role also gives, keeps the normal look; 2 is bold red
    // and other marks are bold black.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const int mark = index.data(LimitMarkRole).toInt();
        if (mark == 0)
            return;
        option->font.setBold(true);
        const QColor colour = mark == 2 ? QColor(Qt::red) : QColor(Qt::black);
        option->palette.setColor(QPalette::Text, colour);
        // A selected cell is drawn with this colour instead of Text, so without it the red would
        // vanish on selection.
        option->palette.setColor(QPalette::HighlightedText, colour);
    }
};

// Makes a read-only grid with fixed row heights. The parent owns the view, but the view does not
// own the model, which must outlive its use here; the callers pass models held by session_.
QTableView* makeGrid(QWidget* parent, QAbstractItemModel* model) {
    auto* t = new QTableView(parent);
    t->setModel(model);
    t->verticalHeader()->setDefaultSectionSize(kRowHeight);
    t->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    t->horizontalHeader()->setHighlightSections(false);
    // Lets columns be set as narrow as wanted; otherwise the style's own minimum could widen them.
    t->horizontalHeader()->setMinimumSectionSize(1);
    t->verticalHeader()->setHighlightSections(false);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setWordWrap(false);
    return t;
}

} // namespace

// connectScan comes after the three builders because it hands their labels and lamps to connect()
// as receivers, and these must exist by then. The event filter goes in last, when the window is
// complete.
TFTEVRF::TFTEVRF(QWidget* parent) : QMainWindow(parent) {
    buildMenus();
    buildViews();
    buildStatusPanel();
    connectScan();
    qApp->installEventFilter(this);
}

// The filter writes to session_, so it is taken off before the members are destroyed.
TFTEVRF::~TFTEVRF() { qApp->removeEventFilter(this); }

void TFTEVRF::buildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    MIzvestaj = file->addAction(QStringLiteral("Izveštaj"));
    MIzvestaj->setEnabled(false);
    file->addSeparator();
    MExit = file->addAction(QStringLiteral("Izlaz"), this, &TFTEVRF::MExitClick);

    QMenu* setup = menuBar()->addMenu(QStringLiteral("Podešavanja"));
    MKomunikacija = setup->addAction(QStringLiteral("Komunikacija"));
    MSettings = setup->addAction(QStringLiteral("Korisnik"));
    MOptions = setup->addAction(QStringLiteral("Arhiviranje"));
    MMail = setup->addAction(QStringLiteral("Meil izveštaj"));
    // These entries have no handler connected here, so they stay grey rather than do nothing when
    // clicked.
    for (QAction* a : {MKomunikacija, MSettings, MOptions, MMail})
        a->setEnabled(false);

    QMenu* view = menuBar()->addMenu(QStringLiteral("Pregled"));
    MParamTEV = view->addAction(QStringLiteral("Parametara"));
    MParamTEV->setCheckable(true);
    MParamTEV->setEnabled(false);
    // The handler hangs on the action's triggered signal, which setChecked() does not emit.
    // Setting the check mark from code therefore never flips the stored flag; the same holds for
    // MLog and the two view entries.
    MAssignSonde = view->addAction(QStringLiteral("Aktivni senzori"), this, &TFTEVRF::MAssignSondeClick);
    MAssignSonde->setCheckable(true);
    MAssignSonde->setChecked(true);
    MLog = view->addAction(QStringLiteral("Log"), this, &TFTEVRF::MLogClick);
    MLog->setCheckable(true);
    view->addSeparator();
    MSistemView = view->addAction(QStringLiteral("Sistemski pregled"), this, &TFTEVRF::MSistemViewClick);
    MUserView = view->addAction(QStringLiteral("Korisnički pregled"), this, &TFTEVRF::MUserViewClick);
    // An action group is exclusive by default, so checking one view unchecks the other.
    auto* views = new QActionGroup(this);
    for (QAction* a : {MSistemView, MUserView}) {
        a->setCheckable(true);
        views->addAction(a);
    }
    // Stays disabled until StartMainWindow enables it; after that rfModuleDetected decides.
    MSistemView->setEnabled(false);

    QMenu* help = menuBar()->addMenu(QStringLiteral("Pomoć"));
    MAbout = help->addAction(QStringLiteral("O programu"));
    MNapomene = help->addAction(QStringLiteral("Napomene"));
    MAbout->setEnabled(false);
    MNapomene->setEnabled(false);
}

// Lays out a top row over the log memo. In the row the view area takes all spare width and the
// probe list keeps its fixed 220 pixels. Popup menus and the connections between these widgets and
// the session are also made here.
void TFTEVRF::buildViews() {
    auto* central = new QWidget(this);
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(5, 5, 5, 5);
    auto* top = new QHBoxLayout;
    outer->addLayout(top);

    auto* viewArea = new QVBoxLayout;
    viewArea->setContentsMargins(0, 0, 0, 0);
    top->addLayout(viewArea, 1);

    // "Senzor": the system view.
    GBSensor = new QGroupBox(QStringLiteral("Senzor"), central);
    auto* sensorBox = new QVBoxLayout(GBSensor);
    SensorTabela = makeGrid(GBSensor, &session_.tables.sensorModel());
    SensorTabela->setObjectName(QStringLiteral("SensorTabela"));
    sensorBox->addWidget(SensorTabela, 1);
    auto* sensorButtons = new QHBoxLayout;
    BPeriodic = new QPushButton(QStringLiteral("Start"), GBSensor);
    BPeriodic->setToolTip(QStringLiteral("Startovanje komunikacije"));
    BAkcije = new QPushButton(QStringLiteral("Pročitaj"), GBSensor);
    sensorButtons->addWidget(BPeriodic);
    sensorButtons->addWidget(BAkcije);
    sensorButtons->addStretch(1);
    sensorBox->addLayout(sensorButtons);
    viewArea->addWidget(GBSensor);

    // "Merenje": the user view with the measurement grid and the chart.
    GBMereno = new QGroupBox(QStringLiteral("Merenje"), central);
    auto* merenjeBox = new QHBoxLayout(GBMereno);
    auto* left = new QVBoxLayout;
    SGMerenje = makeGrid(GBMereno, &session_.tables.measureModel());
    // A view does not take ownership of its delegate; the grid as parent is what frees it.
    SGMerenje->setItemDelegate(new LimitDelegate(SGMerenje));
    SGMerenje->setObjectName(QStringLiteral("SGMerenje"));
    SGMerenje->verticalHeader()->hide();
    SGMerenje->horizontalHeader()->setDefaultSectionSize(60);
    left->addWidget(SGMerenje, 1);
    CBTipDrva = new QComboBox(GBMereno);
    CBTipDrva->addItems(WoodTypeItems());
    CBTipDrva->setCurrentIndex(1);
    CBTipDrva->setToolTip(QStringLiteral("Tip drva za merenje vlage"));
    CBTipDrva->setFixedWidth(90);
    // Not for the operator to change here: the selection follows woodIndexChanged from the scan.
    CBTipDrva->setEnabled(false);
    UDLimit = new LimitUpDown(GBMereno);
    BPeriodic1 = new QPushButton(QStringLiteral("Start"), GBMereno);
    BPeriodic1->setToolTip(QStringLiteral("Startovanje komunikacije"));
    auto* controls = new QHBoxLayout;
    controls->addWidget(CBTipDrva);
    controls->addWidget(UDLimit);
    controls->addWidget(BPeriodic1);
    controls->addStretch(1);
    left->addLayout(controls);
    merenjeBox->addLayout(left, 0);
    chartArea_ = new QFrame(GBMereno);
    static_cast<QFrame*>(chartArea_)->setFrameShape(QFrame::StyledPanel);
    chartArea_->setMinimumWidth(200);
    // Stretch 1 against 0 for the left column, so a wider window widens the chart area and not the
    // measurement grid.
    merenjeBox->addWidget(chartArea_, 1);
    viewArea->addWidget(GBMereno);
    // The two views share one place: only one of them is ever shown.
    GBMereno->hide();

    // "Sonde": the probe-address list.
    GBSonde = new QGroupBox(QStringLiteral("Sonde"), central);
    auto* sondeBox = new QVBoxLayout(GBSonde);
    SondeSensorTabela = makeGrid(GBSonde, &session_.tables.probeModel());
    SondeSensorTabela->setObjectName(QStringLiteral("SondeSensorTabela"));
    SondeSensorTabela->verticalHeader()->hide();
    SondeSensorTabela->horizontalHeader()->setDefaultSectionSize(70);
    SondeSensorTabela->horizontalHeader()->setStretchLastSection(true);
    sondeBox->addWidget(SondeSensorTabela, 1);
    auto* sondeButtons = new QHBoxLayout;
    BUcitajSonde = new QPushButton(QStringLiteral("Učitaj"), GBSonde);
    BUcitajSonde->setToolTip(QStringLiteral("Učitaj definisane adrese iz TEV-a"));
    BPosaljiSonde = new QPushButton(QStringLiteral("Pošalji"), GBSonde);
    BPosaljiSonde->setToolTip(QStringLiteral("Pošalji adrese u TEV"));
    sondeButtons->addWidget(BUcitajSonde);
    sondeButtons->addWidget(BPosaljiSonde);
    sondeBox->addLayout(sondeButtons);
    GBSonde->setFixedWidth(220);
    top->addWidget(GBSonde, 0);

    // The probe-list transfers arrive with the views.
    for (QWidget* w : std::initializer_list<QWidget*>{BUcitajSonde, BPosaljiSonde})
        w->setEnabled(false);

    PMAkcije = new QMenu(this);
    PMAkcije->addAction(QStringLiteral("- sve -"), this, &TFTEVRF::MUcitajSveClick);
    PMAkcije->addAction(QStringLiteral("stanje"), this, &TFTEVRF::MUcitajStateClick);
    PMAkcije->addAction(QStringLiteral("vrednosti"), this, &TFTEVRF::MUcitajValueClick);
    PMAkcije->addAction(QStringLiteral("parametre"), this, &TFTEVRF::MUcitajParamClick);
    // popup() returns at once, unlike exec(), so the click handler is not held up while the menu
    // is open.
    connect(BAkcije, &QPushButton::clicked, this, [this] { PMAkcije->popup(QCursor::pos()); });
    connect(BPeriodic, &QPushButton::clicked, this, &TFTEVRF::BPeriodicClick);
    // Both views have a start button and share one handler; connectScan keeps their captions the
    // same.
    connect(BPeriodic1, &QPushButton::clicked, this, &TFTEVRF::BPeriodicClick);

    PMSenzori = new QMenu(this);
    MClearHeap = PMSenzori->addAction(QStringLiteral("Obriši tabelu"), this, &TFTEVRF::MClearHeapClick);
    MSaveToExcel = PMSenzori->addAction(QStringLiteral("Save u Excel"));
    MParametri = PMSenzori->addAction(QStringLiteral("Prikaži parametre"));
    MSaveToExcel->setEnabled(false);
    MParametri->setEnabled(false);
    SensorTabela->setContextMenuPolicy(Qt::CustomContextMenu);
    // A scroll area reports this position in viewport coordinates, so it is mapped from the
    // viewport; mapping from the table itself would be off by the headers.
    connect(SensorTabela, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PMSenzori->popup(SensorTabela->viewport()->mapToGlobal(at)); });
    // The selection model exists once makeGrid has set the model. Giving the table another model
    // later would replace it and lose this connection. The controller gets rows counted from 1:
    // row 0 becomes 1, and no current cell, whose row is -1, becomes 0.
    connect(SensorTabela->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { session_.scan.setCurrentSensorRow(current.row() + 1); });

    MemoLog = new QPlainTextEdit(central);
    MemoLog->setObjectName(QStringLiteral("MemoLog"));
    MemoLog->setReadOnly(true);
    MemoLog->setFixedHeight(kMemoHeight);
    MemoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    MemoLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    MemoLog->hide();
    outer->addWidget(MemoLog);
    setCentralWidget(central);

    // The memo is filled even while hidden, so it shows the lines already logged when it is
    // opened.
    connect(&session_.log, &EventLog::lineAdded, MemoLog, &QPlainTextEdit::appendPlainText);
    connect(&session_.log, &EventLog::cleared, MemoLog, &QPlainTextEdit::clear);
    // Also fires when StartMainWindow sets the stored limit, so a stored 1200 is clamped to 1000
    // by the spin box and written back as 1000.
    connect(UDLimit, &QSpinBox::valueChanged, this, [this](int v) { session_.Options.LimitWood = int16_t(v); });
}

// The labels and lamps made here are the receivers connectScan needs. LCont has the stretch and
// takes the free width; the progress bar sits at the right and stays hidden until progressBegin.
void TFTEVRF::buildStatusPanel() {
    lampTx_ = new LampWidget(QColor(0xe0, 0x20, 0x20), QStringLiteral("TX"), this);
    lampRx_ = new LampWidget(QColor(0x20, 0xc0, 0x20), QStringLiteral("RX"), this);
    LID = new QLabel(QStringLiteral("ID"), this);
    LID->setMinimumWidth(120);
    LCont = new QLabel(QStringLiteral("..."), this);
    LCont->setMinimumWidth(150);
    statusBar()->addWidget(new QLabel(QStringLiteral("TX"), this));
    statusBar()->addWidget(lampTx_);
    statusBar()->addWidget(new QLabel(QStringLiteral("RX"), this));
    statusBar()->addWidget(lampRx_);
    statusBar()->addWidget(LID);
    statusBar()->addWidget(LCont, 1);
    PBComAction = new QProgressBar(this);
    PBComAction->setMaximumWidth(200);
    PBComAction->setTextVisible(false);
    PBComAction->hide();
    statusBar()->addPermanentWidget(PBComAction);
    statusBar()->setSizeGripEnabled(true);
}

void TFTEVRF::connectScan() {
    ScanController& scan = session_.scan;
    // The captions change when the controller reports its state, not on the click, so a start that
    // does not happen leaves "Start" standing. BPeriodicClick reads this text back to choose its
    // action.
    connect(&scan, &ScanController::runningChanged, this, [this](bool running) {
        for (QPushButton* b : {BPeriodic, BPeriodic1}) {
            b->setText(running ? QStringLiteral("Stop") : QStringLiteral("Start"));
            b->setToolTip(running ? QStringLiteral("Stopiranje komunikacije") : QStringLiteral("Startovanje komunikacije"));
        }
    });
    connect(&scan, &ScanController::statusText, LCont, &QLabel::setText);
    connect(&scan, &ScanController::moduleLabel, LID, &QLabel::setText);
    connect(&scan, &ScanController::rfModuleDetected, this, [this](bool rf) {
        MAssignSonde->setEnabled(rf);
        MSistemView->setEnabled(rf);
    });
    connect(&scan, &ScanController::woodIndexChanged, this, [this](int index) {
        // The index is being set to follow the scan, so the combo box must not announce it as a
        // change of its own.
        const QSignalBlocker block(CBTipDrva);
        CBTipDrva->setCurrentIndex(index);
    });
    // Override cursors are stacked: every progressBegin needs its progressEnd, or the wait cursor
    // stays for the whole application. A maximum of 0 makes the bar a busy indicator without a
    // fixed end.
    connect(&scan, &ScanController::progressBegin, this, [this](int maximum) {
        PBComAction->setRange(0, maximum);
        PBComAction->setValue(0);
        PBComAction->show();
        QApplication::setOverrideCursor(Qt::WaitCursor);
    });
    // One signal moves the bar by one. Steps beyond the maximum have no effect, since the bar
    // ignores values outside its range.
    connect(&scan, &ScanController::progressStep, this, [this] { PBComAction->setValue(PBComAction->value() + 1); });
    connect(&scan, &ScanController::progressEnd, this, [this] {
        PBComAction->hide();
        QApplication::restoreOverrideCursor();
    });
    connect(&scan.lamps(), &Lamps::txChanged, lampTx_, &LampWidget::setLit);
    connect(&scan.lamps(), &Lamps::rxChanged, lampRx_, &LampWidget::setLit);
}

// The caption is the state here, so "Start" must stay spelled the same in buildViews, connectScan
// and this comparison. BPeriodic stands for both buttons.
void TFTEVRF::BPeriodicClick() {
    if (BPeriodic->text() == QLatin1String("Start"))
        session_.scan.StartScan();
    else
        session_.scan.StopScan();
}

// Runs a command to its end with the scan and read buttons and the clear entry disabled. The
// entries of PMAkcije themselves stay enabled, so the flag is what drops a second request made
// while the first is still running.
void TFTEVRF::runOneShot(const std::function<void()>& command) {
    if (oneShotRunning_)
        return;
    oneShotRunning_ = true;
    const QList<QWidget*> controls{BAkcije, BPeriodic, BPeriodic1};
    for (QWidget* w : controls)
        w->setEnabled(false);
    MClearHeap->setEnabled(false);
    command();
    for (QWidget* w : controls)
        w->setEnabled(true);
    MClearHeap->setEnabled(true);
    oneShotRunning_ = false;
}

// The four read entries differ just in the part they ask for; all go through runOneShot, so they
// cannot overlap.
void TFTEVRF::MUcitajSveClick() {
    runOneShot([this] { session_.scan.ReadOnce(ScanController::OneShot::All); });
}
void TFTEVRF::MUcitajStateClick() {
    runOneShot([this] { session_.scan.ReadOnce(ScanController::OneShot::States); });
}
void TFTEVRF::MUcitajValueClick() {
    runOneShot([this] { session_.scan.ReadOnce(ScanController::OneShot::Values); });
}
void TFTEVRF::MUcitajParamClick() {
    runOneShot([this] { session_.scan.ReadOnce(ScanController::OneShot::Params); });
}
// Uses the same guard as the reads, so the table is not cleared in the middle of one.
void TFTEVRF::MClearHeapClick() {
    runOneShot([this] { session_.scan.ClearHeap(); });
}

// Meant to run once, after construction and before the window is shown. The numbers at the line
// ends give the order of the steps: settings are loaded before widgets take values from them, and
// the scan starts last, when the window is ready to show its results.
void TFTEVRF::StartMainWindow(int channel, const QStringList& args, const QString& programDir,
                              const QString& documentsDir) {
    Session& s = session_;
    // Step 1: the lamps follow the traffic from the start (connected in the constructor).
    s.BeginStartup(channel, args, programDir, documentsDir);
    s.LoadChannelSettings();                       // 9
    MLog->setEnabled(s.Options.EnableLogFile);     // 10
    s.LoadSharedSettings();                        // 11
    // The saved width holds, but the height is set anew by ApplyLogView below from the group and
    // memo heights.
    move(s.View.Left, s.View.Top);                 // 12
    resize(s.View.Width, s.View.Height);
    ApplyCaption(s.RegData.Name);                  // 13
    MAssignSonde->setChecked(s.View.ViewAssign);   // 14
    MAssignSonde->setEnabled(true);
    MLog->setChecked(s.View.ViewLog);
    MCekirajVrsteClick();                          // 15
    // Widths go first and hiding second, so a column shown again later already has its scaled
    // width.
    ScaleSensorColumns(s.View.FontSize);
    SensorTabela->verticalHeader()->setFixedWidth(SensorFixedColumnWidth());
    applySensorColumnVisibility();
    // A first estimate, since the window has no final layout yet; showEvent repeats it.
    applyProbeColumnWidths();                      // 16
    GBSensor->setMinimumHeight(kGroupHeight);      // 17
    GBMereno->setMinimumHeight(kGroupHeight);
    ApplyProbeListView();                          // 18
    ApplyLogView();                                // 19
    s.PrepareFolders();                            // 20, 21
    UDLimit->setValue(s.Options.LimitWood);        // 22
    // 25 and 27: the slot names are the tables' own.
    SGMerenje->setColumnWidth(0, 50);
    // The grid is fixed at the sum of its columns plus frame and scroll bar, so the bar has room
    // when it appears. With four columns, for example, the columns take 50 + 3 * 60 = 230 pixels,
    // 60 being the default set in buildViews. Column 0 must have its width before this sum.
    int gridWidth = 2 * SGMerenje->frameWidth() + SGMerenje->verticalScrollBar()->sizeHint().width();
    for (int c = 0; c < s.tables.measureModel().columnCount(); ++c)
        gridWidth += SGMerenje->columnWidth(c);
    SGMerenje->setFixedWidth(gridWidth);
    MSistemView->setEnabled(true);                 // 29
    // The handlers are called directly to put the stored view in place. A ViewType other than 0
    // selects the user view, and its handler then stores 1.
    if (s.View.ViewType == 0) {
        MSistemViewClick();
        MSistemView->setChecked(true);
    } else {
        MUserViewClick();
        MUserView->setChecked(true);
    }
    // Steps 23, 28 and 30 (archive timer, chart styles) arrive with their parts.
    if (s.CommSetup.Connected)  // 31: the scan was running when the settings were saved
        s.scan.StartScan();
}

// Splits the viewport unevenly in favour of the second column: 200 pixels give 88 and 108. The 4
// left over go to the last column, which stretches.
void TFTEVRF::applyProbeColumnWidths() {
    const int w = SondeSensorTabela->viewport()->width();
    SondeSensorTabela->setColumnWidth(0, w / 2 - 12);
    SondeSensorTabela->setColumnWidth(1, w / 2 + 8);
}

void TFTEVRF::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The list's width is known only once the window is laid out.
    if (!shownOnce_) {
        // Later shows, such as after hiding, must not undo widths the user has dragged.
        shownOnce_ = true;
        // Forces the pending layout now; otherwise the viewport could still report its old width.
        centralWidget()->layout()->activate();
        applyProbeColumnWidths();
    }
}

// A size of 0 or less keeps the table's current font size, though the widths are still looked up
// with the value as given.
void TFTEVRF::ScaleSensorColumns(int fontSize) {
    QFont f = SensorTabela->font();
    if (fontSize > 0)
        f.setPointSize(fontSize);
    SensorTabela->setFont(f);
    const auto widths = SensorColumnWidths(fontSize);
    for (int i = 0; i < kSensorDataColumns; ++i)
        SensorTabela->setColumnWidth(i, widths[i]);
}

// Column 0 has no flag and stays visible. The flags are shifted by one: column 3 follows
// ViewCol[2], so ViewCol must hold at least kSensorDataColumns - 1 entries.
void TFTEVRF::applySensorColumnVisibility() {
    for (int i = 1; i < kSensorDataColumns; ++i)
        SensorTabela->setColumnHidden(i, !session_.View.ViewCol[i - 1]);
}

void TFTEVRF::ApplyCaption(const QString& userName) {
    const QString caption = userName.isEmpty() ? QStringLiteral("TEV-cn") : userName;
    // The window title is also what the task bar shows.
    setWindowTitle(caption);
}

void TFTEVRF::ApplyLogView() {
    // The window grows or shrinks by what the memo takes, so the views keep their size.
    // Before the window is first shown the groups have no real height yet.
    const QWidget* group = GBSensor->isVisibleTo(this) ? GBSensor : GBMereno;
    // A group the user has enlarged to 500 keeps 500; anything below the minimum, or a window not
    // yet shown, counts as kGroupHeight.
    const int groupHeight = isVisible() ? std::max(group->height(), kGroupHeight) : kGroupHeight;
    // The height outside the central widget, meaning menu and status bar. It is measured on a
    // visible window and estimated from size hints before that.
    const int chrome = isVisible() ? height() - centralWidget()->height()
                                   : menuBar()->sizeHint().height() + statusBar()->sizeHint().height();
    const QMargins m = centralWidget()->layout()->contentsMargins();
    // Before the first show, with the 5-pixel margins, this is 385 + 10 = 395. An open memo adds
    // its 85 and the layout spacing.
    int content = groupHeight + m.top() + m.bottom();
    if (session_.View.ViewLog) {
        content += centralWidget()->layout()->spacing() + kMemoHeight;
        MemoLog->show();
    } else {
        MemoLog->hide();
    }
    // Let the layouts take in the memo's change first, or the old minimum height holds the window.
    centralWidget()->layout()->activate();
    // The window's own layout comes second because its minimum height is derived from the central
    // widget's.
    layout()->activate();
    resize(width(), chrome + content);
}

// The window keeps its size: hiding the list gives its width to the view area, and showing it
// takes that back.
void TFTEVRF::ApplyProbeListView() { GBSonde->setVisible(session_.View.ViewAssign); }

// The stored flag is what gets flipped, and the check mark is then set from it. A click has
// already toggled the mark, so this line mainly keeps the two from drifting apart.
void TFTEVRF::MLogClick() {
    session_.View.ViewLog = !session_.View.ViewLog;
    MLog->setChecked(session_.View.ViewLog);
    ApplyLogView();
}

void TFTEVRF::MAssignSondeClick() {
    session_.View.ViewAssign = !session_.View.ViewAssign;
    MAssignSonde->setChecked(session_.View.ViewAssign);
    ApplyProbeListView();
}

// Hiding comes before showing: each group has a minimum height of kGroupHeight, and with both
// visible the layout would demand twice that and push the window taller. The check mark is set
// here as well because StartMainWindow calls this without a click.
void TFTEVRF::MSistemViewClick() {
    GBMereno->hide();
    GBSensor->show();
    session_.View.ViewType = 0;
    MSistemView->setChecked(true);
}

void TFTEVRF::MUserViewClick() {
    GBSensor->hide();
    GBMereno->show();
    session_.View.ViewType = 1;
    MUserView->setChecked(true);
}

void TFTEVRF::MCekirajVrsteClick() { session_.tables.SelectAll(true); }

// Asks first, with No as the default so that a stray Enter does not end the session. If the exit
// sequence fails, the message is shown and the window stays open, so the operator can try again.
void TFTEVRF::MExitClick() {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Izlaz iz programa !"), QStringLiteral("Da li ste sigurni ?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() != QMessageBox::Yes)
        return;
    // Steps 2 to 8; the mail timer joins with its part.
    QString error;
    // Height is passed before width. x() and y() include the window frame, as move() expects,
    // while height() and width() exclude it, as resize() expects, so a saved position does not
    // creep from session to session.
    if (!session_.ExitSequence(x(), y(), height(), width(), &error)) {
        QMessageBox::critical(this, windowTitle(), QStringLiteral("Log: ") + error);
        return;
    }
    // Set first, so it is already true while close() runs.
    exitedCleanly_ = true;
    close();  // 9
}

// Installed on the application, so it sees events for all objects, including those of dialogs.
bool TFTEVRF::eventFilter(QObject* watched, QEvent* event) {
    // Key preview: Esc in any control of this window stops a running menu read.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        auto* w = qobject_cast<QWidget*>(watched);
        // Objects that are not widgets, and widgets in other windows such as a message box, are
        // passed over; Esc there keeps its usual meaning.
        if (w && w->window() == this)
            session_.EscPressed = true;
    }
    // The key is noted but not swallowed, so the focused control still receives Esc.
    return QMainWindow::eventFilter(watched, event);
}

} // namespace tev
