#include "measure_panel.h"

#include "base/records.h"
#include "engine/module_commands.h"
#include "engine/module_params.h"
#include "engine/scan_controller.h"
#include "gui/measure_chart.h"
#include "gui/panel_parts.h"
#include "model/scan_tables.h"
#include "model/table_layout.h"

#include <QColorDialog>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace tev {

namespace {

// Width of column 0, set by fitGridWidth in place of the default of 60 that the other columns
// start with.
constexpr int kFirstColumnWidth = 50;

// The wood-moisture limit in tenths of a percent, shown as "30.0 %": an up-down whose text cannot be typed.
class LimitUpDown : public QSpinBox {
public:
    explicit LimitUpDown(QWidget* parent) : QSpinBox(parent) {
        setRange(0, 1000);
        // Only the arrows, keys and wheel change the value: the text with its percent sign has no
        // matching valueFromText to read it back.
        lineEdit()->setReadOnly(true);
        setAlignment(Qt::AlignCenter);
        setToolTip(QStringLiteral("Limit za vlagu u drvetu"));
    }

protected:
    // The value stays a whole number of tenths; only the text is divided, so 305 reads "30.5 %".
    QString textFromValue(int value) const override { return QString::asprintf("%3.1f %%", value / 10.0); }
};

// Column 1 of a wood row: bold, and red above the wood-moisture limit.
class LimitDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // The model supplies the mark: 0 leaves the cell as it is, 2 makes it bold red, and
        // another value makes it bold black. A cell without this role yields 0.
        const int mark = index.data(LimitMarkRole).toInt();
        if (mark == 0)
            return;
        option->font.setBold(true);
        const QColor colour = mark == 2 ? QColor(Qt::red) : QColor(Qt::black);
        option->palette.setColor(QPalette::Text, colour);
        // Selected cells are painted with this colour instead of Text, so without it the red would
        // vanish as soon as the row is highlighted.
        option->palette.setColor(QPalette::HighlightedText, colour);
    }
};

} // namespace

MeasurePanel::MeasurePanel(MeasureGridModel& model, const ChartData& chart, TView& view, const ModuleParamStore& params,
                           ModuleCommands& commands, ScanController& scan, QWidget* parent)
    : QGroupBox(QStringLiteral("Merenje"), parent), model_(model), view_(view), params_(params), commands_(commands),
      scan_(scan) {
    auto* box = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    SGMerenje = MakeGrid(this, &model_);
    SGMerenje->setItemDelegate(new LimitDelegate(SGMerenje));
    SGMerenje->setObjectName(QStringLiteral("SGMerenje"));
    SGMerenje->verticalHeader()->hide();
    SGMerenje->horizontalHeader()->setDefaultSectionSize(60);
    left->addWidget(SGMerenje, 1);
    CBTipDrva = new ModuleComboBox(this);
    CBTipDrva->addItems(WoodTypeItems());
    CBTipDrva->setCurrentIndex(kDefaultWoodTypeIndex);
    CBTipDrva->setToolTip(QStringLiteral("Tip drva za merenje vlage"));
    CBTipDrva->setFixedWidth(90);
    // The list opens wide enough for its long items; the box itself stays narrow.
    CBTipDrva->view()->setMinimumWidth(215);
    CBTipDrva->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    UDLimit = new LimitUpDown(this);
    BPeriodic1 = new ScanButton(scan_, this);
    auto* controls = new QHBoxLayout;
    controls->addWidget(CBTipDrva);
    controls->addWidget(UDLimit);
    controls->addWidget(BPeriodic1);
    controls->addStretch(1);
    left->addLayout(controls);
    box->addLayout(left, 0);
    Chart1 = new MeasureChart(chart, this);
    Chart1->setObjectName(QStringLiteral("Chart1"));
    Chart1->setMinimumWidth(200);
    box->addWidget(Chart1, 1);

    connect(CBTipDrva, &QComboBox::activated, this, &MeasurePanel::CBTipDrvaChange);
    connect(UDLimit, &QSpinBox::valueChanged, this, &MeasurePanel::limitChanged);
    buildLineMenu();

    connect(&scan_, &ScanController::woodIndexChanged, this, [this](int index) {
        const QSignalBlocker block(CBTipDrva);
        CBTipDrva->setCurrentIndex(index);
    });
    connect(&commands_, &ModuleCommands::woodTypeWritten, this, [this](bool ok) {
        if (!ok)
            QMessageBox::warning(window(), window()->windowTitle(), QStringLiteral("Neuspešno !!!"));
    });
    connect(&commands_, &ModuleCommands::phaseChanged, this, &MeasurePanel::applyCommandPhase);
}

void MeasurePanel::buildLineMenu() {
    // The grid's pop-up for the lines' colour and thickness, the thickness box, and the row highlight.
    PMSetKrive = new QMenu(this);
    PMSetKrive->addAction(QStringLiteral("Color"), this, &MeasurePanel::MColorClick);
    PMSetKrive->addAction(QStringLiteral("Debljina"), this, &MeasurePanel::MDebljinaClick);
    SGMerenje->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu actions work on the current cell, so the cell under the pointer becomes current
    // before the menu opens. Over an empty area the former current cell stays in force.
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
    GBDebljina = new QGroupBox(QStringLiteral("Debljina"), this);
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
    // Connected after setRange, which lifts the box's initial 0 to 1; connected earlier, that
    // correction would run the width handler.
    connect(UDDebljina, &QSpinBox::valueChanged, this, &MeasurePanel::UDDebljinaClick);
    thicknessTimer_ = new QTimer(this);
    thicknessTimer_->setInterval(1000);
    connect(thicknessTimer_, &QTimer::timeout, this, &MeasurePanel::ThicknessBoxTick);
}

// While a command is in progress neither a scan nor another wood type can be started from here;
// both controls return together when the phase is Idle.
void MeasurePanel::applyCommandPhase(CommandPhase phase) {
    const bool idle = phase == CommandPhase::Idle;
    BPeriodic1->setEnabled(idle);
    CBTipDrva->setEnabled(idle);
}

void MeasurePanel::showLimit(int tenths) {
    // valueChanged is wired straight to limitChanged, so without the blocker showing a value would
    // announce it as the operator's.
    const QSignalBlocker block(UDLimit);
    UDLimit->setValue(tenths);
}

void MeasurePanel::fitGridWidth() {
    SGMerenje->setColumnWidth(0, kFirstColumnWidth);
    // Room for the vertical scroll bar is reserved even while it is hidden, so its appearance does
    // not cover the last column.
    int width = 2 * SGMerenje->frameWidth() + SGMerenje->verticalScrollBar()->sizeHint().width();
    for (int c = 0; c < model_.columnCount(); ++c)
        width += SGMerenje->columnWidth(c);
    SGMerenje->setFixedWidth(width);
}

// The controller takes the index in any case. The module is written only if it is an RF module and
// its value differs; that value counts from 1, so index 2 is compared with 3, while writeWoodType
// gets the index itself.
void MeasurePanel::CBTipDrvaChange(int index) {
    scan_.setWoodIndex(index);
    if (!params_.IsRFModule() || params_.value(kParamRowWoodType) == index + 1)
        return;
    commands_.writeWoodType(index);
}

// Without a series behind the current cell the dialog still opens, but the choice is only
// remembered as the next starting colour.
void MeasurePanel::MColorClick() {
    const QModelIndex cell = SGMerenje->currentIndex();
    const int series = SeriesOfCell(cell.column(), cell.row() + 1);
    QString title = QStringLiteral("Color");
    if (series >= 0) {
        title = SeriesName(series) + QStringLiteral(" color");
        emit statusText(title);
    }
    QColor chosen;
    if (colorPicker_) {
        chosen = colorPicker_(lastColor_, title);
    } else {
        // For example "0000FF" is red and "FF8000" is a blue, the reverse of the usual RGB
        // reading.
        static const char* presets[] = {"000000", "000080", "008000", "008080", "800000", "800080",
                                        "808000", "808080", "C0C0C0", "0000FF", "00FF00", "00FFFF",
                                        "FF0000", "FF00FF", "FF8000", "8080FF"};
        // The presets are written 0xBBGGRR, as colours are stored.
        for (int i = 0; i < 16; ++i)
            QColorDialog::setCustomColor(i, ColorOfBgr(int32_t(QByteArray(presets[i]).toUInt(nullptr, 16))));
        chosen = QColorDialog::getColor(lastColor_, window(), title);
    }
    // A cancelled dialog returns an invalid colour, which changes neither the line nor the
    // remembered colour.
    if (chosen.isValid()) {
        lastColor_ = chosen;
        if (series >= 0) {
            view_.LineColor[size_t(series)] = BgrOfColor(chosen);
            Chart1->setLineColor(series, BgrOfColor(chosen));
        }
    }
    emit statusText(QString());
}

// Opens the width box over the grid for the current cell's line and starts the countdown that
// hides it again.
void MeasurePanel::MDebljinaClick() {
    const QModelIndex cell = SGMerenje->currentIndex();
    const int series = SeriesOfCell(cell.column(), cell.row() + 1);
    int w = 0;
    if (series >= 0) {
        GBDebljina->setTitle(SeriesName(series));
        w = view_.LineDeblj[size_t(series)];
    }
    {
        // Without the blocker, setValue would run UDDebljinaClick, which stores the width. A
        // stored 0 would then become 1 merely by opening the box; as it is, the label still shows
        // the 0.
        const QSignalBlocker block(UDDebljina);
        UDDebljina->setValue(std::max(1, w));
    }
    LDebljina->setText(QString::number(w));
    GBDebljina->adjustSize();
    // Both widgets are children of the panel and share its coordinates. The box's bottom edge is
    // set near the grid's, so adjustSize has to come first: the height depends on it.
    GBDebljina->move(SGMerenje->geometry().bottomLeft() - QPoint(0, GBDebljina->height()));
    GBDebljina->raise();
    GBDebljina->show();
    ThicknessBoxCountdown = 5;
    thicknessTimer_->start();
}

void MeasurePanel::UDDebljinaClick(int value) {
    // Sets the countdown anew at each change, so the box stays while the operator keeps adjusting;
    // it is shorter than the 5 given on opening.
    ThicknessBoxCountdown = 3;
    LDebljina->setText(QString::number(value));
    const QModelIndex cell = SGMerenje->currentIndex();
    const int series = SeriesOfCell(cell.column(), cell.row() + 1);
    if (series >= 0) {
        view_.LineDeblj[size_t(series)] = value;
        Chart1->setLineWidth(series, value);
    }
}

// Runs once a second while the box is open. From 5 the first five ticks count down to 0 and the
// sixth hides the box and stops the timer.
void MeasurePanel::ThicknessBoxTick() {
    if (ThicknessBoxCountdown > 0) {
        --ThicknessBoxCountdown;
        return;
    }
    GBDebljina->hide();
    thicknessTimer_->stop();
}

// Toggles the highlight of row r, counted from 1: the same row again switches it off, another row
// moves it. At most one row is highlighted, and -1 stands for none.
void MeasurePanel::SGMerenjeHeaderClick(int r) {
    if (r < 1 || r > kProbeSlots)
        return;
    if (r == HighlightedRow) {
        SGMerenje->setSelectionBehavior(QAbstractItemView::SelectItems);
        for (int s : SeriesOfRow(r))
            Chart1->setHighlighted(s, false);
        HighlightedRow = -1;
    } else {
        SGMerenje->setSelectionBehavior(QAbstractItemView::SelectRows);
        // HighlightedRow may still be -1 here, so SeriesOfRow has to accept a row that does not
        // exist.
        for (int s : SeriesOfRow(HighlightedRow))
            Chart1->setHighlighted(s, false);
        HighlightedRow = r;
        for (int s : SeriesOfRow(r))
            Chart1->setHighlighted(s, true);
    }
    // The selection behaviour was set above, so this selects by cell or by row accordingly. For r
    // = 3 the model row is 2.
    SGMerenje->setCurrentIndex(model_.index(r - 1, 0));
    if (HighlightedRow > 0)
        SGMerenje->selectRow(r - 1);
}

} // namespace tev
