#include "archive_window.h"

#include <QDir>

#include "base/clock.h"
#include "base/event_log.h"
#include "base/records.h"
#include "engine/module_params.h"
#include "protocol/sensor_store.h"
#include "services/archive_period.h"
#include "gui/measure_chart.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

namespace tev {

namespace {
constexpr int kArchivePaneHeight = 300;  // grid and chart share the window's height
} // namespace

// The view, options, parameters, sensors and log are kept as references and used at each load, so
// they must outlive the dialog. No file is read here; that waits for showEvent.
TFArhiva::TFArhiva(std::function<QString(int)> yearFile, const TView& view, const TOptions& options,
                   const ModuleParamStore& params, const TFSensor& sensors, EventLog& log, QWidget* parent)
    : QDialog(parent), yearFile_(std::move(yearFile)), view_(view), options_(options), params_(params),
      sensors_(sensors), log_(log) {
    setWindowTitle(QStringLiteral("Arhiva"));
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    auto* v = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    CBGod = new QComboBox(this);
    CBGod->setToolTip(QStringLiteral("Izabrati godinu za prikaz"));
    top->addWidget(CBGod);
    LSkipped = new QLabel(this);
    LSkipped->hide();
    top->addWidget(LSkipped);
    top->addStretch(1);
    v->addLayout(top);
    auto* split = new QSplitter(Qt::Vertical, this);
    SGArhiva = new QTableView(split);
    SGArhiva->setModel(&model_);
    SGArhiva->verticalHeader()->hide();
    SGArhiva->verticalHeader()->setDefaultSectionSize(20);
    SGArhiva->horizontalHeader()->setDefaultSectionSize(48);
    SGArhiva->setColumnWidth(0, 90);
    SGArhiva->setEditTriggers(QAbstractItemView::NoEditTriggers);
    auto* chartRow = new QWidget(split);
    auto* h = new QHBoxLayout(chartRow);
    h->setContentsMargins(0, 0, 0, 0);
    ChartArhiva = new MeasureChart(data_, chartRow);
    ChartArhiva->line(kLimitSeries)->setVisible(false);
    // Record times go to the axis as plain seconds; labels in UTC keep the PC's time zone and
    // summer time from shifting the hours.
    ChartArhiva->setTimeSpec(Qt::UTC);
    ChartListbox = new QListWidget(chartRow);
    ChartListbox->setFixedWidth(110);
    // Items are added in series order, since the handlers below take the row as the series index.
    // Their itemChanged is not connected yet, so these ticks do not reach the chart.
    for (int i = 0; i < kMeasuredSeries; ++i) {
        auto* item = new QListWidgetItem(SeriesName(i), ChartListbox);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
    }
    ChartListbox->hide();
    h->addWidget(ChartArhiva, 1);
    h->addWidget(ChartListbox);
    split->addWidget(SGArhiva);
    split->addWidget(chartRow);
    // The chart's own size hint is small: without this it got a strip until the splitter was dragged.
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);
    split->setSizes({kArchivePaneHeight, kArchivePaneHeight});
    v->addWidget(split, 1);
    resize(900, 640);

    // The chart's menu: "Legenda" and the axis formats with this window's captions; "mm.dd-hh" first.
    QMenu* menu = ChartArhiva->axisMenu();
    const QStringList captions{"Ihhmm", "Iddhh", "IMdd", "IMddhh", "IddMhh"};
    // Has to run before "Legenda" is inserted: after that, actions()[0] is no longer an axis
    // format.
    for (int k = 0; k < 5; ++k)
        menu->actions()[k]->setText(captions[k]);
    MShowLegendArh = new QAction(QStringLiteral("Legenda"), this);
    MShowLegendArh->setCheckable(true);
    menu->insertAction(menu->actions().first(), MShowLegendArh);
    // "Legenda" is entry 0 by now and entry 1 the first axis format, so the separator lands
    // between them.
    menu->insertSeparator(menu->actions()[1]);
    connect(MShowLegendArh, &QAction::triggered, this, &TFArhiva::MShowLegendArhClick);
    ChartArhiva->setAxisFormat(3);

    connect(CBGod, &QComboBox::currentTextChanged, this, [this] { ShowArchive(); });
    connect(SGArhiva->horizontalHeader(), &QHeaderView::sectionClicked, this, &TFArhiva::SGArhivaHeaderClick);
    // Runs for ticks set by ShowProbeColumns as well as for the user's; the queued replot lets
    // QCustomPlot merge a burst of changes into one drawing.
    connect(ChartListbox, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        ChartArhiva->line(ChartListbox->row(item))->setVisible(item->checkState() == Qt::Checked);
        ChartArhiva->replot(QCustomPlot::rpQueuedReplot);
    });
    connect(ChartListbox, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { ChartListboxItemClick(ChartListbox->row(item)); });
}

// The years are listed and the file read anew at each showing. ShowArchive is called directly
// because FormListGod keeps the year box silent.
void TFArhiva::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormListGod();
    ShowArchive();
}

// Newest year first, and only years whose file exists: in 2024 with files for 2024 and 2022 the
// box gets "2024", "2022" and selects the first. Without the blocker, filling the box would start
// ShowArchive in the middle.
void TFArhiva::FormListGod() {
    const QSignalBlocker block(CBGod);
    CBGod->clear();
    for (int y = Clock::instance().now().date().year(); y >= 2021; --y)
        if (QFileInfo::exists(yearFile_(y)))
            CBGod->addItem(QString::number(y));
    CBGod->setCurrentIndex(CBGod->count() > 0 ? 0 : -1);
}

void TFArhiva::ShowArchive() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    for (int i = 0; i < kMeasuredSeries; ++i)
        ChartArhiva->setHighlighted(i, false);
    HighlightedSeries = -1;
    ChartArhiva->ApplyLineStyles(view_);
    data_ = ChartData(false);
    model_.setYear({});
    truncated_ = false;
    LSkipped->hide();
    if (CBGod->currentIndex() >= 0) {
        const int year = CBGod->currentText().toInt();
        ArchiveYear load = ReadYearFile(yearFile_(year), DelimiterChar(options_.Delimiter));
        if (load.ok) {
            truncated_ = load.truncated;
            if (load.truncated)
                log_.Log(QStringLiteral("Arhiva %1: više zapisa nego što pregled prima, ostatak nije prikazan").arg(year));
            if (load.skipped > 0) {
                LSkipped->setText(QStringLiteral("Preskočeno neispravnih redova: %1").arg(load.skipped));
                LSkipped->show();
                log_.Log(QStringLiteral("Arhiva %1: preskočeno neispravnih redova: %2").arg(year).arg(load.skipped));
            }
            model_.setYear(std::move(load));
            ShowProbeColumns();
            FillArchiveChart();
        } else {
            // An empty table alone does not tell a year without lines from a file that cannot be read.
            const QString text = QStringLiteral("Arhiva %1 ne može da se pročita: %2 (%3)")
                                     .arg(year)
                                     .arg(load.why, QDir::toNativeSeparators(yearFile_(year)));
            LSkipped->setText(text);
            LSkipped->show();
            log_.Log(text);
        }
    }
    ChartArhiva->fitAll();
    QApplication::restoreOverrideCursor();
}

// A probe slot counts as used by its definition on an RF module, and by its address having been
// read on others. The user's ticks from the previous year are overwritten.
void TFArhiva::ShowProbeColumns() {
    std::array<bool, kProbeSlots + 1> used{};
    {
        const bool rf = params_.IsRFModule();
        sensors_.withLock([&](const TFSensor& store) {
            for (int n = 1; n <= kProbeSlots; ++n)
                used[size_t(n)] = rf ? store.ProbeDefined(n) : store.IsAddressRead(n);
        });
    }
    // The module not read since the start (the link may be down): the probes the file holds values of.
    if (std::none_of(used.begin(), used.end(), [](bool u) { return u; })) {
        for (int n = 1; n <= kProbeSlots; ++n)
            for (int series : SeriesOfRow(n))
                used[size_t(n)] = used[size_t(n)] || model_.year().held(series);
    }
    for (int n = 1; n <= kProbeSlots; ++n) {
        for (int series : SeriesOfRow(n)) {
            SGArhiva->setColumnHidden(series + 1, !used[size_t(n)]);
            ChartArhiva->line(series)->setVisible(used[size_t(n)]);
            // A changed tick also sets the line through itemChanged, but an unchanged one sends no
            // signal, hence the direct setVisible above.
            ChartListbox->item(series)->setCheckState(used[size_t(n)] ? Qt::Checked : Qt::Unchecked);
        }
    }
}

// Appends to data_, which ShowArchive has just emptied. Series of hidden probes are filled too, so
// ticking one in the legend shows its line without another read.
void TFArhiva::FillArchiveChart() {
    const ArchiveYear& year = model_.year();
    for (size_t r = 0; r < year.size(); ++r) {
        const double x = double(year.seconds(r));
        for (int j = 0; j < kMeasuredSeries; ++j)
            data_.append(j, x, year.value(r, j));
    }
}

void TFArhiva::SGArhivaHeaderClick(int column) {
    if (column != 0)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    model_.setAscending(!model_.ascending());
    QApplication::restoreOverrideCursor();
}

// At most one line is highlighted. With 2 highlighted, a click on 5 clears 2 and sets 5; a second
// click on 5 clears it and leaves -1.
void TFArhiva::ChartListboxItemClick(int i) {
    if (HighlightedSeries >= 0 && HighlightedSeries != i)
        ChartArhiva->setHighlighted(HighlightedSeries, false);
    const bool on = !ChartArhiva->highlighted(i);
    ChartArhiva->setHighlighted(i, on);
    HighlightedSeries = on ? i : -1;
}

void TFArhiva::MShowLegendArhClick() { ChartListbox->setVisible(MShowLegendArh->isChecked()); }

} // namespace tev
