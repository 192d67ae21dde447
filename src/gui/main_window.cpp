#include "main_window.h"

#include "gui/drying_report.h"

#include "base/clock.h"
#include "base/secret_box.h"
#include "base/settings_store.h"
#include "engine/module_params.h"
#include "model/scan_tables.h"
#include "gui/about_dialog.h"
#include "gui/archive_window.h"
#include "gui/comm_settings_dialog.h"
#include "gui/lamp_widget.h"
#include "gui/mail_dialog.h"
#include "gui/measure_chart.h"
#include "gui/options_dialog.h"
#include "gui/param_sens_dialog.h"
#include "gui/param_tev_window.h"
#include "gui/sn_set_dialog.h"
#include "gui/user_dialog.h"
#include "model/scan_tables.h"
#include "model/table_layout.h"
#include "model/text_table_model.h"
#include "services/archive_period.h"
#include "web/web_service.h"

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
#include <QColorDialog>
#include <QDrag>
#include <QMimeData>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace tev {

namespace {

constexpr int kGroupHeight = 385;
constexpr int kMemoHeight = 85;
constexpr int kRowHeight = 20;

// The wood-moisture limit in tenths of a percent, shown as "30.0 %": an up-down whose text cannot be typed.
class LimitUpDown : public QSpinBox {
public:
    explicit LimitUpDown(QWidget* parent) : QSpinBox(parent) {
        setRange(0, 1000);
        lineEdit()->setReadOnly(true);
        setAlignment(Qt::AlignCenter);
        setToolTip(QStringLiteral("Limit za vlagu u drvetu"));
    }

protected:
    QString textFromValue(int value) const override { return QString::asprintf("%3.1f %%", value / 10.0); }
};

// Column 1 of a wood row: bold, and red above the wood-moisture limit.
class LimitDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const int mark = index.data(LimitMarkRole).toInt();
        if (mark == 0)
            return;
        option->font.setBold(true);
        const QColor colour = mark == 2 ? QColor(Qt::red) : QColor(Qt::black);
        option->palette.setColor(QPalette::Text, colour);
        option->palette.setColor(QPalette::HighlightedText, colour);
    }
};

QTableView* makeGrid(QWidget* parent, QAbstractItemModel* model) {
    auto* t = new QTableView(parent);
    t->setModel(model);
    t->verticalHeader()->setDefaultSectionSize(kRowHeight);
    t->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    t->horizontalHeader()->setHighlightSections(false);
    t->horizontalHeader()->setMinimumSectionSize(1);
    t->verticalHeader()->setHighlightSections(false);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setWordWrap(false);
    return t;
}

} // namespace

TFTEVRF::TFTEVRF(QWidget* parent) : QMainWindow(parent) {
    buildMenus();
    buildViews();
    buildStatusPanel();
    connectScan();
    qApp->installEventFilter(this);
}

TFTEVRF::~TFTEVRF() {
    qApp->removeEventFilter(this);
    // A running action reports to this window until it ends.
    session_.commands.cancel();
    session_.commands.waitIdle();
}

void TFTEVRF::buildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    MIzvestaj = file->addAction(QStringLiteral("Izveštaj"), this, &TFTEVRF::MIzvestajClick);
    alarmUi_ = new AlarmUi(session_.alarms(), this);
    AttachReports(session_);
    file->addAction(alarmUi_->batchStartAction());
    file->addAction(alarmUi_->batchReportAction());
    file->addSeparator();
    MExit = file->addAction(QStringLiteral("Izlaz"), this, &TFTEVRF::MExitClick);

    QMenu* setup = menuBar()->addMenu(QStringLiteral("Podešavanja"));
    MKomunikacija = setup->addAction(QStringLiteral("Komunikacija"), this, &TFTEVRF::MCommClick);
    MSettings = setup->addAction(QStringLiteral("Korisnik"), this, &TFTEVRF::MSettingsClick);
    MOptions = setup->addAction(QStringLiteral("Arhiviranje"), this, &TFTEVRF::MOptionsClick);
    MMail = setup->addAction(QStringLiteral("Meil izveštaj"), this, &TFTEVRF::MMeilClick);
    setup->addAction(alarmUi_->rulesAction());

    QMenu* view = menuBar()->addMenu(QStringLiteral("Pregled"));
    MParamTEV = view->addAction(QStringLiteral("Parametara"), this, &TFTEVRF::MParamTEVClick);
    MParamTEV->setCheckable(true);
    MAssignSonde = view->addAction(QStringLiteral("Aktivni senzori"), this, &TFTEVRF::MAssignSondeClick);
    MAssignSonde->setCheckable(true);
    MAssignSonde->setChecked(true);
    MLog = view->addAction(QStringLiteral("Log"), this, &TFTEVRF::MLogClick);
    MLog->setCheckable(true);
    view->addAction(alarmUi_->listAction());
    view->addSeparator();
    MSistemView = view->addAction(QStringLiteral("Sistemski pregled"), this, &TFTEVRF::MSistemViewClick);
    MUserView = view->addAction(QStringLiteral("Korisnički pregled"), this, &TFTEVRF::MUserViewClick);
    auto* views = new QActionGroup(this);
    for (QAction* a : {MSistemView, MUserView}) {
        a->setCheckable(true);
        views->addAction(a);
    }
    MSistemView->setEnabled(false);

    QMenu* help = menuBar()->addMenu(QStringLiteral("Pomoć"));
    MAbout = help->addAction(QStringLiteral("O programu"), this, &TFTEVRF::MAboutClick);
    MNapomene = help->addAction(QStringLiteral("Napomene"), this, &TFTEVRF::MNapomeneClick);
    MNapomene->setCheckable(true);

    FormAbout = new TFormAbout(this);
    FormOptions = new TFormOptions(this);
    FormCommunications = new TFormCommunications(this);
    FSettings = new TFSettings(QApplication::applicationFilePath(), this);
    FNapomene = new TFNapomene(this);
    FMail = new TFMail(this);
    FArhiva = new TFArhiva(session_, this);
    FParamTEV = new TFParamTEV(session_.commands, session_.Params, this);
    FParamSens = new TFParamSens(session_.commands, session_.Sensors, session_.log, this);
    connect(FParamTEV, &TFParamTEV::closed, this, [this] {
        MParamTEV->setChecked(false);
        unsetCursor();
    });
    FMail->setSender([this](const TSMail& m, TFMail::Done done) {
        session_.mailSender.SendMail(m, MailSender::AtExit::Drop, std::move(done));
    });
    session_.StartMailTimer();  // FormCreate
    connect(FNapomene, &QDialog::finished, this, [this] { MNapomene->setChecked(false); });
}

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
    SGMerenje->setItemDelegate(new LimitDelegate(SGMerenje));
    SGMerenje->setObjectName(QStringLiteral("SGMerenje"));
    SGMerenje->verticalHeader()->hide();
    SGMerenje->horizontalHeader()->setDefaultSectionSize(60);
    left->addWidget(SGMerenje, 1);
    CBTipDrva = new QComboBox(GBMereno);
    CBTipDrva->addItems(WoodTypeItems());
    CBTipDrva->setCurrentIndex(kDefaultWoodTypeIndex);
    CBTipDrva->setToolTip(QStringLiteral("Tip drva za merenje vlage"));
    CBTipDrva->setFixedWidth(90);
    // The list opens wide enough for its long items; the box itself stays narrow.
    CBTipDrva->view()->setMinimumWidth(215);
    CBTipDrva->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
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
    Chart1 = new MeasureChart(session_.chart, GBMereno);
    Chart1->setObjectName(QStringLiteral("Chart1"));
    Chart1->setMinimumWidth(200);
    merenjeBox->addWidget(Chart1, 1);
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

    buildViewMenus();

    PMAkcije = new QMenu(this);
    PMAkcije->addAction(QStringLiteral("- sve -"), this, &TFTEVRF::MUcitajSveClick);
    PMAkcije->addAction(QStringLiteral("stanje"), this, &TFTEVRF::MUcitajStateClick);
    PMAkcije->addAction(QStringLiteral("vrednosti"), this, &TFTEVRF::MUcitajValueClick);
    PMAkcije->addAction(QStringLiteral("parametre"), this, &TFTEVRF::MUcitajParamClick);
    connect(BAkcije, &QPushButton::clicked, this, [this] { PMAkcije->popup(QCursor::pos()); });
    connect(BPeriodic, &QPushButton::clicked, this, &TFTEVRF::BPeriodicClick);
    connect(BPeriodic1, &QPushButton::clicked, this, &TFTEVRF::BPeriodicClick);

    PMSenzori = new QMenu(this);
    MClearHeap = PMSenzori->addAction(QStringLiteral("Obriši tabelu"), this, &TFTEVRF::MClearHeapClick);
    MSaveToExcel = PMSenzori->addAction(QStringLiteral("Save u Excel"), this, [this] {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        session_.MSaveToExcelClick();
        QApplication::restoreOverrideCursor();
    });
    MParametri = PMSenzori->addAction(QStringLiteral("Prikaži parametre"), this, &TFTEVRF::MParametriClick);
    SensorTabela->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(SensorTabela, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex i = SensorTabela->indexAt(at);
        if (i.isValid())
            SensorTabela->setCurrentIndex(i);
        SensorTabelaContextPopup();
        PMSenzori->popup(SensorTabela->viewport()->mapToGlobal(at));
    });
    connect(SensorTabela->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { session_.scan.setCurrentSensorRow(current.row() + 1); });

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

    connect(&session_.log, &EventLog::lineAdded, MemoLog, &QPlainTextEdit::appendPlainText);
    connect(&session_.log, &EventLog::cleared, MemoLog, &QPlainTextEdit::clear);
}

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
    statusBar()->addWidget(new QLabel(QStringLiteral("Alarm"), this));
    statusBar()->addWidget(alarmUi_->lamp());
    statusBar()->addWidget(LID);
    statusBar()->addWidget(LCont, 1);
    PBComAction = new QProgressBar(this);
    PBComAction->setMaximumWidth(200);
    PBComAction->setTextVisible(false);
    PBComAction->hide();
    statusBar()->addPermanentWidget(PBComAction);
    statusBar()->setSizeGripEnabled(true);
}

void TFTEVRF::buildViewMenus() {
    // Column pop-up of the sensor table's header.
    PMCols = new QMenu(this);
    MHideCol = PMCols->addAction(QStringLiteral("Sakrij kolonu"), this, &TFTEVRF::MHideColClick);
    MShowAll = PMCols->addAction(QStringLiteral("Prikaži sve kolone"), this, &TFTEVRF::MShowAllClick);
    MCekirajVrste = PMCols->addAction(QStringLiteral("Izaberi sve senzore"), this, &TFTEVRF::MCekirajVrsteClick);
    MDecekirajVrste = PMCols->addAction(QStringLiteral("Iskljuci sve senzore"), this, &TFTEVRF::MDecekirajVrsteClick);
    connect(SensorTabela->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
        SensorTabelaHeaderClick(column);
        PMCols->popup(QCursor::pos());
    });

    // Probe list: pop-up, buttons, and rows dropped from the sensor table.
    PMSonde = new QMenu(this);
    PMSonde->addAction(QStringLiteral("Clear"), this, &TFTEVRF::MClearSClick);
    PMSonde->addAction(QStringLiteral("Edit"), this, &TFTEVRF::MEditSClick);
    MUcitajS = PMSonde->addAction(QStringLiteral("Učitaj"), this, &TFTEVRF::MUcitajSClick);
    MPosaljiS = PMSonde->addAction(QStringLiteral("Pošalji"), this, &TFTEVRF::MPosaljiSClick);
    SondeSensorTabela->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(SondeSensorTabela, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex i = SondeSensorTabela->indexAt(at);
        if (i.isValid())
            SondeSensorTabela->setCurrentIndex(i);
        PMSonde->popup(SondeSensorTabela->viewport()->mapToGlobal(at));
    });
    connect(BUcitajSonde, &QPushButton::clicked, this, &TFTEVRF::BUcitajSondeClick);
    connect(BPosaljiSonde, &QPushButton::clicked, this, &TFTEVRF::BPosaljiSondeClick);
    SensorTabela->viewport()->installEventFilter(this);
    SondeSensorTabela->viewport()->installEventFilter(this);
    SondeSensorTabela->viewport()->setAcceptDrops(true);
    FSNSet = new TFSNSet(this);

    connect(CBTipDrva, &QComboBox::activated, this, &TFTEVRF::CBTipDrvaChange);
    connect(UDLimit, &QSpinBox::valueChanged, this, &TFTEVRF::UDLimitChangingEx);

    // Grid pop-up for the lines' colour and thickness, the thickness box, and the row highlight.
    PMSetKrive = new QMenu(this);
    PMSetKrive->addAction(QStringLiteral("Color"), this, &TFTEVRF::MColorClick);
    PMSetKrive->addAction(QStringLiteral("Debljina"), this, &TFTEVRF::MDebljinaClick);
    SGMerenje->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(SGMerenje, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex i = SGMerenje->indexAt(at);
        if (i.isValid())
            SGMerenje->setCurrentIndex(i);
        PMSetKrive->popup(SGMerenje->viewport()->mapToGlobal(at));
    });
    connect(SGMerenje, &QTableView::clicked, this, [this](const QModelIndex& i) {
        if (i.column() == 0)
            SGMerenjeHeaderClick(i.row() + 1);
    });
    GBDebljina = new QGroupBox(QStringLiteral("Debljina"), GBMereno);
    GBDebljina->setObjectName(QStringLiteral("GBDebljina"));
    auto* box = new QHBoxLayout(GBDebljina);
    UDDebljina = new QSpinBox(GBDebljina);
    UDDebljina->setRange(1, 20);
    LDebljina = new QLabel(QStringLiteral("0"), GBDebljina);
    QFont bold = LDebljina->font();
    bold.setBold(true);
    LDebljina->setFont(bold);
    box->addWidget(LDebljina);
    box->addWidget(new QLabel(QStringLiteral("debljina"), GBDebljina));
    box->addWidget(UDDebljina);
    // It lies over the grid's rows: its own background, so the rows do not show through.
    GBDebljina->setAutoFillBackground(true);
    GBDebljina->adjustSize();
    GBDebljina->hide();
    connect(UDDebljina, &QSpinBox::valueChanged, this, &TFTEVRF::UDDebljinaClick);
    thicknessTimer_ = new QTimer(this);
    thicknessTimer_->setInterval(1000);
    connect(thicknessTimer_, &QTimer::timeout, this, &TFTEVRF::ThicknessBoxTick);

    connect(&session_, &Session::chartChanged, Chart1, &MeasureChart::dataChanged);
}

void TFTEVRF::MCommClick() {
    Session& s = session_;
    CommEngine& engine = s.scan.engine();
    // The scan may be using the settings: look and store under the link's lock, briefly.
    TCommSetup copy;
    engine.lockLink(ScanController::pump());
    copy = s.CommSetup;
    engine.unlockLink();
    FormCommunications->load(copy, s.CommSetupB, copy.Connected);
    FormCommunications->move(pos() + QPoint(20, 20));
    if (FormCommunications->exec() != QDialog::Accepted)
        return;
    engine.lockLink(ScanController::pump());
    FormCommunications->store(s.CommSetup);
    const TCommSetup now = s.CommSetup;
    const QString linkMessage = s.link.state().Message;
    engine.unlockLink();
    if (FormCommunications->linkChanged())
        s.Log(linkMessage);
    if (FormCommunications->lineChanged())
        s.Log(QStringLiteral("Setup: address unit:%1 baud:%2 timeout:%3 retrying:%4")
                  .arg(now.Address)
                  .arg(now.Baud)
                  .arg(now.TimeOut)
                  .arg(now.Retrying));
}

void TFTEVRF::MSettingsClick() {
    Session& s = session_;
    FSettings->load(s.RegData, s.Channel);
    FSettings->move(geometry().center().x() - FSettings->width() / 2, y() + 30);
    if (FSettings->exec() != QDialog::Accepted)
        return;
    const TRegData edited = FSettings->edited();
    if (edited == s.RegData)
        return;
    s.RegData = edited;
    WriteRegData(s.SharedFile(), s.Channel, s.RegData);
    ApplyCaption(s.RegData.Name);
}

void TFTEVRF::MOptionsClick() {
    Session& s = session_;
    FormOptions->load(&s.Options, s.View.FontSize);
    TWebOptions web;
    ReadWebOptions(s.ConfigFile, s.Channel, web, SecretBox());
    FormOptions->loadWeb(web);
    FormOptions->move(geometry().center().x() - FormOptions->width() / 2, y() + 30);
    if (FormOptions->exec() != QDialog::Accepted)
        return;
    s.Options.PeriodMinutes = uint16_t(PeriodMinutesOf(s.Options.PeriodArhiv));
    MLog->setEnabled(s.Options.EnableLogFile);
    s.View.FontSize = FormOptions->fontSize();  // takes effect at the next start
    // The web server follows its options at once.
    QString problem;
    WriteWebOptions(s.ConfigFile, FormOptions->webOptions(), SecretBox(), &problem);
    if (!problem.isEmpty())
        s.log.Notice(QStringLiteral("Web: ") + problem);
    if (auto* service = s.findChild<WebService*>())
        service->reload();
}

void TFTEVRF::MMeilClick() {
    Session& s = session_;
    QString passProblem;
    ReadMailHost(s.SharedFile(), s.MailHost, &passProblem);
    ReadMailUsers(s.SharedFile(), s.MailUsers);
    FMail->load(s.MailHost, s.MailUsers, s.RegData, s.Channel, passProblem);
    FMail->move(geometry().center().x() - FMail->sizeHint().width() / 2, y() + 30);
    if (FMail->exec() != QDialog::Accepted)
        return;
    s.MailHost = FMail->host();
    s.MailUsers = FMail->users();
    if (!FMail->passRefusal().isEmpty())
        s.Log(QStringLiteral("Mail: ") + FMail->passRefusal());
    WriteMailHost(s.SharedFile(), s.MailHost, &passProblem);
    if (!passProblem.isEmpty())
        s.Log(QStringLiteral("Mail: ") + passProblem);
    WriteMailUsers(s.SharedFile(), s.MailUsers);
}

void TFTEVRF::MParamTEVClick() {
    session_.Params.useTableForVersion(session_.Params.value(kParamRowVersion));
    if (MParamTEV->isChecked()) {
        setCursor(Qt::BusyCursor);
        FParamTEV->move(geometry().center() - FParamTEV->rect().center());
        FParamTEV->show();
    } else {
        FParamTEV->hide();
        unsetCursor();
    }
}

void TFTEVRF::SensorTabelaContextPopup() {
    const int n = SensorTabela->currentIndex().row() + 1;
    bool values = false, sensorParams = false;
    if (n >= 1) {
        const auto [state, slotValues] = session_.Sensors.snapshot(n);
        values = slotValues.ValState != 0;
        sensorParams = values && (state.Mode & 1) == 0;
    }
    MParametri->setEnabled(sensorParams && !session_.commands.busy());
    MSaveToExcel->setEnabled(values);
}

void TFTEVRF::MParametriClick() {
    const int n = SensorTabela->currentIndex().row() + 1;
    if (n < 1)
        return;
    Session& s = session_;
    FParamSens->prepare(n, s.Options.LastOpenFolder, s.Options.LastSaveFolder, s.WorkingDir);
    s.scan.setCurrentSensorRow(n);
    s.scan.setParamWindowShown(true);
    FParamSens->move(geometry().center() - FParamSens->rect().center());
    FParamSens->exec();
    s.scan.setParamWindowShown(false);
    s.Options.LastOpenFolder = FParamSens->openFolder();
    s.Options.LastSaveFolder = FParamSens->saveFolder();
}

void TFTEVRF::MIzvestajClick() {
    FArhiva->move(pos() + QPoint(20, 20));
    FArhiva->show();
    FArhiva->raise();
}

void TFTEVRF::MAboutClick() { FormAbout->showFor(session_.Channel); }

void TFTEVRF::MNapomeneClick() {
    if (FNapomene->isVisible()) {
        FNapomene->close();
        // Kept open when the operator chose to keep notes that have no file.
        MNapomene->setChecked(FNapomene->isVisible());
        return;
    }
    FNapomene->move(geometry().center().x() - FNapomene->width() / 2, y() + 30);
    FNapomene->open(session_.WorkingDir + QStringLiteral("/Readme.txt"));
    MNapomene->setChecked(true);
}

void TFTEVRF::SensorTabelaHeaderClick(int column) {
    const bool sel = column == 0;
    MCekirajVrste->setVisible(sel);
    MDecekirajVrste->setVisible(sel);
    MHideCol->setVisible(!sel);
    MShowAll->setVisible(!sel);
    if (!sel) {
        hideColumn_ = column;
        SensorTabela->setCurrentIndex(sensorModel()->index(std::max(0, SensorTabela->currentIndex().row()), column));
        MHideCol->setText(QStringLiteral("Sakrij kolonu -") + sensorModel()->columnTitle(column));
    }
}

void TFTEVRF::MHideColClick() {
    if (hideColumn_ < 1 || hideColumn_ >= kSensorDataColumns)
        return;
    SensorTabela->setColumnHidden(hideColumn_, true);
    session_.View.ViewCol[size_t(hideColumn_ - 1)] = false;
}

void TFTEVRF::MShowAllClick() {
    session_.View.ViewCol.fill(true);
    applySensorColumnVisibility();
}

void TFTEVRF::MDecekirajVrsteClick() { session_.tables.SelectAll(false); }

int TFTEVRF::probeRow() const {
    const int r = SondeSensorTabela->currentIndex().row() + 1;
    return (r >= 1 && r <= kProbeSlots) ? r : 0;
}

void TFTEVRF::SondeSensorTabelaDragDrop(int t, int s) {
    if (t < 1 || t > kProbeSlots || s < 1 || s > kSensorSlots)
        return;
    session_.Sensors.withLock([&](TFSensor& store) { store.Probes(t).Address = store.State(s).SN; });
    session_.tables.ShowProbeRow(t);
}

void TFTEVRF::MEditSClick() {
    const int n = probeRow();
    if (n == 0)
        return;
    FSNSet->setAddress(
        session_.Sensors.withLock([n](const TFSensor& store) { return store.Probes(n).Address; }));
    const QPoint topRight = GBSensor->mapToGlobal(QPoint(GBSensor->width(), SensorTabela->y()));
    FSNSet->move(topRight.x() - FSNSet->width(), topRight.y());
    if (FSNSet->exec() != QDialog::Accepted)
        return;
    const std::array<uint8_t, 4> address = FSNSet->address();
    session_.Sensors.withLock([&](TFSensor& store) { store.Probes(n).Address = address; });
    session_.tables.ShowProbeRow(n);
}

void TFTEVRF::MClearSClick() {
    const int n = probeRow();
    if (n == 0)
        return;
    session_.Sensors.withLock([n](TFSensor& store) { store.Probes(n).Address = {0, 0, 0, 0}; });
    session_.tables.ShowProbeRow(n);
}

void TFTEVRF::MUcitajSClick() {
    if (const int n = probeRow())
        session_.commands.readProbe(n);
}

void TFTEVRF::MPosaljiSClick() {
    if (const int n = probeRow())
        session_.commands.writeProbe(n);
}

void TFTEVRF::BUcitajSondeClick() { session_.commands.readAllProbes(); }

void TFTEVRF::BPosaljiSondeClick() { session_.commands.writeAllProbes(); }

void TFTEVRF::CBTipDrvaChange(int index) {
    session_.scan.setWoodIndex(index);
    const ModuleParamStore& params = session_.Params;
    if (!params.IsRFModule() || params.value(kParamRowWoodType) == index + 1)
        return;
    session_.commands.writeWoodType(index);
}

void TFTEVRF::UDLimitChangingEx(int value) {
    session_.SetLimitWood(value);
}

void TFTEVRF::MColorClick() {
    const QModelIndex cell = SGMerenje->currentIndex();
    const int series = SeriesOfCell(cell.column(), cell.row() + 1);
    QString title = QStringLiteral("Color");
    if (series >= 0) {
        title = SeriesName(series) + QStringLiteral(" color");
        LCont->setText(title);
    }
    QColor chosen;
    if (colorPicker_) {
        chosen = colorPicker_(lastColor_, title);
    } else {
        static const char* presets[] = {"000000", "000080", "008000", "008080", "800000", "800080",
                                        "808000", "808080", "C0C0C0", "0000FF", "00FF00", "00FFFF",
                                        "FF0000", "FF00FF", "FF8000", "8080FF"};
        // The presets are written 0xBBGGRR, as colours are stored.
        for (int i = 0; i < 16; ++i)
            QColorDialog::setCustomColor(i, ColorOfBgr(int32_t(QByteArray(presets[i]).toUInt(nullptr, 16))));
        chosen = QColorDialog::getColor(lastColor_, this, title);
    }
    if (chosen.isValid()) {
        lastColor_ = chosen;
        if (series >= 0) {
            session_.View.LineColor[size_t(series)] = BgrOfColor(chosen);
            Chart1->setLineColor(series, BgrOfColor(chosen));
        }
    }
    LCont->clear();
}

void TFTEVRF::MDebljinaClick() {
    const QModelIndex cell = SGMerenje->currentIndex();
    const int series = SeriesOfCell(cell.column(), cell.row() + 1);
    int w = 0;
    if (series >= 0) {
        GBDebljina->setTitle(SeriesName(series));
        w = session_.View.LineDeblj[size_t(series)];
    }
    {
        const QSignalBlocker block(UDDebljina);
        UDDebljina->setValue(std::max(1, w));
    }
    LDebljina->setText(QString::number(w));
    GBDebljina->adjustSize();
    GBDebljina->move(SGMerenje->geometry().bottomLeft() - QPoint(0, GBDebljina->height()));
    GBDebljina->raise();
    GBDebljina->show();
    ThicknessBoxCountdown = 5;
    thicknessTimer_->start();
}

void TFTEVRF::UDDebljinaClick(int value) {
    ThicknessBoxCountdown = 3;
    LDebljina->setText(QString::number(value));
    const QModelIndex cell = SGMerenje->currentIndex();
    const int series = SeriesOfCell(cell.column(), cell.row() + 1);
    if (series >= 0) {
        session_.View.LineDeblj[size_t(series)] = value;
        Chart1->setLineWidth(series, value);
    }
}

void TFTEVRF::ThicknessBoxTick() {
    if (ThicknessBoxCountdown > 0) {
        --ThicknessBoxCountdown;
        return;
    }
    GBDebljina->hide();
    thicknessTimer_->stop();
}

void TFTEVRF::SGMerenjeHeaderClick(int r) {
    if (r < 1 || r > kProbeSlots)
        return;
    if (r == HighlightedRow) {
        SGMerenje->setSelectionBehavior(QAbstractItemView::SelectItems);
        for (int s : SeriesOfRow(r))
            Chart1->setHighlighted(s, false);
        HighlightedRow = -1;
    } else {
        SGMerenje->setSelectionBehavior(QAbstractItemView::SelectRows);
        for (int s : SeriesOfRow(HighlightedRow))
            Chart1->setHighlighted(s, false);
        HighlightedRow = r;
        for (int s : SeriesOfRow(r))
            Chart1->setHighlighted(s, true);
    }
    SGMerenje->setCurrentIndex(measureModel()->index(r - 1, 0));
    if (HighlightedRow > 0)
        SGMerenje->selectRow(r - 1);
}

void TFTEVRF::connectScan() {
    ScanController& scan = session_.scan;
    connect(&scan, &ScanController::runningChanged, this, [this](bool running) {
        for (QPushButton* b : {BPeriodic, BPeriodic1}) {
            b->setText(running ? QStringLiteral("Stop") : QStringLiteral("Start"));
            b->setToolTip(running ? QStringLiteral("Stopiranje komunikacije") : QStringLiteral("Startovanje komunikacije"));
        }
    });
    connect(&scan, &ScanController::statusText, LCont, &QLabel::setText);
    connect(&scan, &ScanController::paramMenuEnabled, this, [this](bool on) {
        paramMenuAllowed_ = on;
        MParamTEV->setEnabled(paramMenuAllowed_ && !session_.commands.busy());
    });
    connect(&scan, &ScanController::moduleLabel, LID, &QLabel::setText);
    connect(&scan, &ScanController::rfModuleDetected, this, [this](bool rf) {
        MAssignSonde->setEnabled(rf);
        MSistemView->setEnabled(rf);
    });
    connect(&scan, &ScanController::woodIndexChanged, this, [this](int index) {
        const QSignalBlocker block(CBTipDrva);
        CBTipDrva->setCurrentIndex(index);
    });
    ModuleCommands& commands = session_.commands;
    connect(&commands, &ModuleCommands::phaseChanged, this, &TFTEVRF::applyCommandPhase);
    connect(&commands, &ModuleCommands::woodTypeWritten, this, [this](bool ok) {
        if (!ok)
            QMessageBox::warning(this, windowTitle(), QStringLiteral("Neuspešno !!!"));
    });
    connect(&commands, &ModuleCommands::progressBegin, this, [this](int maximum) {
        PBComAction->setRange(0, maximum);
        PBComAction->setValue(0);
        PBComAction->show();
        QApplication::setOverrideCursor(Qt::WaitCursor);
    });
    connect(&commands, &ModuleCommands::progressStep, this, [this] { PBComAction->setValue(PBComAction->value() + 1); });
    connect(&commands, &ModuleCommands::progressEnd, this, [this] {
        PBComAction->hide();
        QApplication::restoreOverrideCursor();
    });
    connect(&scan.lamps(), &Lamps::txChanged, lampTx_, &LampWidget::setLit);
    connect(&scan.lamps(), &Lamps::rxChanged, lampRx_, &LampWidget::setLit);
}

void TFTEVRF::BPeriodicClick() {
    if (session_.scan.running())
        session_.scan.StopScan();
    else
        session_.scan.StartScan();
}

void TFTEVRF::applyCommandPhase(CommandPhase phase) {
    const bool idle = phase == CommandPhase::Idle;
    // Whatever could start another action on the link, or change the link under it.
    for (QWidget* w : std::initializer_list<QWidget*>{BAkcije, BPeriodic, BPeriodic1, BUcitajSonde, BPosaljiSonde, CBTipDrva})
        w->setEnabled(idle);
    for (QAction* a : PMAkcije->actions())
        a->setEnabled(idle);
    for (QAction* a : {MClearHeap, MUcitajS, MPosaljiS, MKomunikacija})
        a->setEnabled(idle);
    MParametri->setEnabled(MParametri->isEnabled() && idle);
    MParamTEV->setEnabled(paramMenuAllowed_ && idle);
}

void TFTEVRF::MUcitajSveClick() { session_.commands.readOnce(ModuleCommands::OneShot::All); }
void TFTEVRF::MUcitajStateClick() { session_.commands.readOnce(ModuleCommands::OneShot::States); }
void TFTEVRF::MUcitajValueClick() { session_.commands.readOnce(ModuleCommands::OneShot::Values); }
void TFTEVRF::MUcitajParamClick() { session_.commands.readOnce(ModuleCommands::OneShot::Params); }
void TFTEVRF::MClearHeapClick() { session_.commands.clearHeap(); }

void TFTEVRF::StartMainWindow(int channel, const QStringList& args, const QString& programDir,
                              const QString& documentsDir) {
    Session& s = session_;
    // Step 1: the lamps follow the traffic from the start (connected in the constructor).
    s.BeginStartup(channel, args, programDir, documentsDir);
    s.LoadChannelSettings();                       // 9
    MLog->setEnabled(s.Options.EnableLogFile);     // 10
    s.LoadSharedSettings();                        // 11
    move(s.View.Left, s.View.Top);                 // 12
    resize(s.View.Width, s.View.Height);
    ApplyCaption(s.RegData.Name);                  // 13
    MAssignSonde->setChecked(s.View.ViewAssign);   // 14
    MAssignSonde->setEnabled(true);
    MLog->setChecked(s.View.ViewLog);
    MCekirajVrsteClick();                          // 15
    ScaleSensorColumns(s.View.FontSize);
    SensorTabela->verticalHeader()->setFixedWidth(SensorFixedColumnWidth());
    applySensorColumnVisibility();
    applyProbeColumnWidths();                      // 16
    GBSensor->setMinimumHeight(kGroupHeight);      // 17
    GBMereno->setMinimumHeight(kGroupHeight);
    ApplyProbeListView();                          // 18
    ApplyLogView();                                // 19
    s.PrepareFolders();                            // 20, 21
    {                                               // 22
        const QSignalBlocker block(UDLimit);
        UDLimit->setValue(s.Options.LimitWood);
    }
    UDLimitChangingEx(s.Options.LimitWood);
    // 25 and 27: the slot names are the tables' own.
    SGMerenje->setColumnWidth(0, 50);
    int gridWidth = 2 * SGMerenje->frameWidth() + SGMerenje->verticalScrollBar()->sizeHint().width();
    for (int c = 0; c < s.tables.measureModel().columnCount(); ++c)
        gridWidth += SGMerenje->columnWidth(c);
    SGMerenje->setFixedWidth(gridWidth);
    MSistemView->setEnabled(true);                 // 29
    if (s.View.ViewType == 0) {
        MSistemViewClick();
        MSistemView->setChecked(true);
    } else {
        MUserViewClick();
        MUserView->setChecked(true);
    }
    Chart1->ApplyLineStyles(s.View);               // 28
    s.StartArchiveTimer();                         // 23, 30
    if (s.CommSetup.Connected)  // 31: the scan was running when the settings were saved
        s.scan.StartScan();
}

void TFTEVRF::applyProbeColumnWidths() {
    const int w = SondeSensorTabela->viewport()->width();
    SondeSensorTabela->setColumnWidth(0, w / 2 - 12);
    SondeSensorTabela->setColumnWidth(1, w / 2 + 8);
}

void TFTEVRF::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The list's width is known only once the window is laid out.
    if (!shownOnce_) {
        shownOnce_ = true;
        centralWidget()->layout()->activate();
        applyProbeColumnWidths();
    }
}

void TFTEVRF::ScaleSensorColumns(int fontSize) {
    QFont f = SensorTabela->font();
    if (fontSize > 0)
        f.setPointSize(fontSize);
    SensorTabela->setFont(f);
    auto widths = SensorColumnWidths(fontSize);
    // The widths were made for another system's font: the serial number must fit whole in this one.
    const QFontMetrics fm(f);
    widths[kSerialColumn] = std::max(widths[kSerialColumn], fm.horizontalAdvance(QStringLiteral("000_000_000_000")) +
                                                                 2 * fm.averageCharWidth());
    for (int i = 0; i < kSensorDataColumns; ++i)
        SensorTabela->setColumnWidth(i, widths[i]);
}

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
    const int groupHeight = isVisible() ? std::max(group->height(), kGroupHeight) : kGroupHeight;
    const int chrome = isVisible() ? height() - centralWidget()->height()
                                   : menuBar()->sizeHint().height() + statusBar()->sizeHint().height();
    const QMargins m = centralWidget()->layout()->contentsMargins();
    int content = groupHeight + m.top() + m.bottom();
    if (session_.View.ViewLog) {
        content += centralWidget()->layout()->spacing() + kMemoHeight;
        MemoLog->show();
    } else {
        MemoLog->hide();
    }
    // Let the layouts take in the memo's change first, or the old minimum height holds the window.
    centralWidget()->layout()->activate();
    layout()->activate();
    resize(width(), chrome + content);
}

void TFTEVRF::ApplyProbeListView() { GBSonde->setVisible(session_.View.ViewAssign); }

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

void TFTEVRF::MExitClick() {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Izlaz iz programa !"), QStringLiteral("Da li ste sigurni ?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() != QMessageBox::Yes)
        return;
    QString error;
    if (!RunExitSequence(&error))
        QMessageBox::critical(this, windowTitle(), QStringLiteral("Log: ") + error);
}

bool TFTEVRF::RunExitSequence(QString* error) {
    // Steps 2 to 8; the mail timer joins with its part.
    if (!session_.ExitSequence(x(), y(), height(), width(), error))
        return false;
    exitedCleanly_ = true;
    close();  // 9
    return true;
}

bool TFTEVRF::eventFilter(QObject* watched, QEvent* event) {
    // Dragging a sensor row onto a probe row (the usual drag distance, so clicks still work).
    if (watched == SensorTabela->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::LeftButton)
                dragStart_ = e->position().toPoint();
        } else if (event->type() == QEvent::MouseMove) {
            auto* e = static_cast<QMouseEvent*>(event);
            if ((e->buttons() & Qt::LeftButton) &&
                (e->position().toPoint() - dragStart_).manhattanLength() >= QApplication::startDragDistance()) {
                const int row = SensorTabela->rowAt(dragStart_.y());
                if (row >= 0) {
                    auto* mime = new QMimeData;
                    mime->setData(QStringLiteral("application/x-tevrf-slot"), QByteArray::number(row + 1));
                    auto* drag = new QDrag(SensorTabela);
                    drag->setMimeData(mime);
                    drag->exec(Qt::CopyAction);
                    return true;
                }
            }
        }
    } else if (watched == SondeSensorTabela->viewport()) {
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            auto* e = static_cast<QDropEvent*>(event);
            const bool ok = e->mimeData()->hasFormat(QStringLiteral("application/x-tevrf-slot")) &&
                            SondeSensorTabela->rowAt(e->position().toPoint().y()) >= 0;
            if (ok)
                e->acceptProposedAction();
            else
                e->ignore();
            return true;
        }
        if (event->type() == QEvent::Drop) {
            auto* e = static_cast<QDropEvent*>(event);
            const int target = SondeSensorTabela->rowAt(e->position().toPoint().y()) + 1;
            const int source = e->mimeData()->data(QStringLiteral("application/x-tevrf-slot")).toInt();
            SondeSensorTabela->setCurrentIndex(probeModel()->index(target - 1, 1));
            SondeSensorTabelaDragDrop(target, source);
            e->acceptProposedAction();
            return true;
        }
    }
    // Key preview: Esc in any control of this window stops a running menu read.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && w->window() == this)
            session_.commands.cancel();
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace tev
