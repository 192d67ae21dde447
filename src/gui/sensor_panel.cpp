#include "sensor_panel.h"

#include "base/records.h"
#include "engine/module_commands.h"
#include "engine/scan_controller.h"
#include "gui/dialog_buttons.h"
#include "gui/panel_parts.h"
#include "gui/param_sens_dialog.h"
#include "model/scan_tables.h"
#include "model/table_layout.h"

#include <QAction>
#include <QApplication>
#include <QDrag>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTableView>
#include <QVBoxLayout>

namespace tev {

// The references are kept, including the one to `workingDir`, so the objects behind them must
// outlive the panel. `log` is only handed on to the parameter dialog.
SensorPanel::SensorPanel(ScanTables& tables, TFSensor& sensors, ModuleCommands& commands, ScanController& scan,
                         TView& view, TOptions& options, const QString& workingDir, EventLog& log, QWidget* parent)
    : QGroupBox(QStringLiteral("Senzor"), parent), tables_(tables), sensors_(sensors), commands_(commands),
      scan_(scan), view_(view), options_(options), workingDir_(workingDir) {
    auto* box = new QVBoxLayout(this);
    SensorTabela = MakeGrid(this, &tables_.sensorModel());
    SensorTabela->setObjectName(QStringLiteral("SensorTabela"));
    box->addWidget(SensorTabela, 1);
    auto* buttons = new QHBoxLayout;
    BPeriodic = new ScanButton(scan_, this);
    BAkcije = new QPushButton(QStringLiteral("Pročitaj"), this);
    buttons->addWidget(BPeriodic);
    buttons->addWidget(BAkcije);
    buttons->addStretch(1);
    box->addLayout(buttons);
    FParamSens = new TFParamSens(commands_, sensors_, log, this);
    // Needs the table and BAkcije to exist, since it connects their signals, and must run before
    // the phase slot is connected, which uses the menus.
    buildMenus();
    SensorTabela->viewport()->installEventFilter(this);
    // The selection model belongs to the model set on the view. Setting another model later would
    // replace it and leave this connection behind. With no current row the controller is told 0.
    connect(SensorTabela->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { scan_.setCurrentSensorRow(current.row() + 1); });
    connect(&commands_, &ModuleCommands::phaseChanged, this, &SensorPanel::applyCommandPhase);
}

TextTableModel* SensorPanel::model() const { return &tables_.sensorModel(); }

void SensorPanel::buildMenus() {
    PMAkcije = new QMenu(this);
    PMAkcije->addAction(QStringLiteral("- sve -"), this, &SensorPanel::MUcitajSveClick);
    PMAkcije->addAction(QStringLiteral("stanje"), this, &SensorPanel::MUcitajStateClick);
    PMAkcije->addAction(QStringLiteral("vrednosti"), this, &SensorPanel::MUcitajValueClick);
    PMAkcije->addAction(QStringLiteral("parametre"), this, &SensorPanel::MUcitajParamClick);
    connect(BAkcije, &QPushButton::clicked, this, [this] { PMAkcije->popup(QCursor::pos()); });

    PMSenzori = new QMenu(this);
    MClearHeap = PMSenzori->addAction(QStringLiteral("Obriši tabelu"), this, &SensorPanel::MClearHeapClick);
    MSaveToExcel = PMSenzori->addAction(QStringLiteral("Save u Excel"), this, [this] {
        // Override cursors form a stack, so each set needs its matching restore.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // Empty until setExport is called, and calling an empty std::function throws.
        if (export_)
            export_();
        QApplication::restoreOverrideCursor();
    });
    MParametri = PMSenzori->addAction(QStringLiteral("Prikaži parametre"), this, &SensorPanel::MParametriClick);
    SensorTabela->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(SensorTabela, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex i = SensorTabela->indexAt(at);
        if (i.isValid())
            SensorTabela->setCurrentIndex(i);
        // Runs after the row under the pointer has become current, because it enables the entries
        // for the current row.
        SensorTabelaContextPopup();
        PMSenzori->popup(SensorTabela->viewport()->mapToGlobal(at));
    });

    // The column pop-up of the header.
    PMCols = new QMenu(this);
    MHideCol = PMCols->addAction(QStringLiteral("Sakrij kolonu"), this, &SensorPanel::MHideColClick);
    MShowAll = PMCols->addAction(QStringLiteral("Prikaži sve kolone"), this, &SensorPanel::MShowAllClick);
    MCekirajVrste = PMCols->addAction(QStringLiteral("Izaberi sve senzore"), this, &SensorPanel::MCekirajVrsteClick);
    MDecekirajVrste =
        PMCols->addAction(QStringLiteral("Iskljuci sve senzore"), this, &SensorPanel::MDecekirajVrsteClick);
    // The entries are switched to suit the clicked column before the menu is shown.
    connect(SensorTabela->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
        SensorTabelaHeaderClick(column);
        PMCols->popup(QCursor::pos());
    });
}

void SensorPanel::applyCommandPhase(CommandPhase phase) {
    const bool idle = phase == CommandPhase::Idle;
    BAkcije->setEnabled(idle);
    BPeriodic->setEnabled(idle);
    for (QAction* a : PMAkcije->actions())
        a->setEnabled(idle);
    MClearHeap->setEnabled(idle);
    // This can only switch the entry off. Once disabled it stays so when the phase returns to
    // idle, until SensorTabelaContextPopup decides again from the slot's data.
    MParametri->setEnabled(MParametri->isEnabled() && idle);
}

void SensorPanel::ScaleSensorColumns(int fontSize) {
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
    // The row numbers (up to 42) whole in this font, with the header's margins.
    QHeaderView* rows = SensorTabela->verticalHeader();
    rows->setFixedWidth(std::max(SensorFixedColumnWidth(), rows->sizeHint().width()));
}

// Column 0 has no flag and is left alone, so the flags are shifted by one: column 3 follows
// ViewCol[2].
void SensorPanel::applyColumnVisibility() {
    for (int i = 1; i < kSensorDataColumns; ++i)
        SensorTabela->setColumnHidden(i, !view_.ViewCol[size_t(i - 1)]);
}

// Column 0 offers selecting all or none, the other columns hiding and showing. The clicked column
// is remembered because the menu's handler runs later and gets no column number.
void SensorPanel::SensorTabelaHeaderClick(int column) {
    const bool sel = column == 0;
    MCekirajVrste->setVisible(sel);
    MDecekirajVrste->setVisible(sel);
    MHideCol->setVisible(!sel);
    MShowAll->setVisible(!sel);
    if (!sel) {
        hideColumn_ = column;
        // Keeps the current row and moves only the column; with no current row (-1) row 0 is used.
        SensorTabela->setCurrentIndex(model()->index(std::max(0, SensorTabela->currentIndex().row()), column));
        MHideCol->setText(QStringLiteral("Sakrij kolonu -") + model()->columnTitle(column));
    }
}

void SensorPanel::MHideColClick() {
    // hideColumn_ is -1 until a data column's header is clicked. The limits also keep the flag
    // index below valid, as column 0 would give -1.
    if (hideColumn_ < 1 || hideColumn_ >= kSensorDataColumns)
        return;
    SensorTabela->setColumnHidden(hideColumn_, true);
    view_.ViewCol[size_t(hideColumn_ - 1)] = false;
}

void SensorPanel::MShowAllClick() {
    // The flags are set first, since applyColumnVisibility copies them to the table.
    view_.ViewCol.fill(true);
    applyColumnVisibility();
}

void SensorPanel::MCekirajVrsteClick() { tables_.SelectAll(true); }
void SensorPanel::MDecekirajVrsteClick() { tables_.SelectAll(false); }

void SensorPanel::MUcitajSveClick() { commands_.readOnce(ModuleCommands::OneShot::All); }
void SensorPanel::MUcitajStateClick() { commands_.readOnce(ModuleCommands::OneShot::States); }
void SensorPanel::MUcitajValueClick() { commands_.readOnce(ModuleCommands::OneShot::Values); }
void SensorPanel::MUcitajParamClick() { commands_.readOnce(ModuleCommands::OneShot::Params); }
void SensorPanel::MClearHeapClick() {
    if (commands_.busy() ||
        !ConfirmWrite(window(), QStringLiteral("Obriši tabelu"), QStringLiteral("Obrisati tabelu senzora u modulu?"),
                      QStringLiteral("Modul će zaboraviti stanja svih %1 senzora.").arg(kSensorSlots),
                      QStringLiteral("Obriši")))
        return;
    commands_.clearHeap();
}

// Without a current row both entries end up disabled. The export needs only a non-zero ValState;
// the parameters also need bit 0 of Mode clear (Mode 2 passes, Mode 3 doesn't) and no running
// command.
void SensorPanel::SensorTabelaContextPopup() {
    const int n = SensorTabela->currentIndex().row() + 1;
    bool values = false, sensorParams = false;
    if (n >= 1) {
        const auto [state, slotValues] = sensors_.snapshot(n);
        values = slotValues.ValState != 0;
        sensorParams = values && (state.Mode & 1) == 0;
    }
    MParametri->setEnabled(sensorParams && !commands_.busy());
    MSaveToExcel->setEnabled(values);
}

void SensorPanel::MParametriClick() {
    const int n = SensorTabela->currentIndex().row() + 1;
    if (n < 1)
        return;
    FParamSens->prepare(n, options_.LastOpenFolder, options_.LastSaveFolder, workingDir_);
    scan_.setCurrentSensorRow(n);
    // exec() runs its own event loop, so scanning signals can still be handled while the dialog is
    // open. The controller must therefore know the row and the open window beforehand, and is told
    // of the closing right afterwards.
    scan_.setParamWindowShown(true);
    QWidget* over = window();
    // move() sets the top left corner, so half the dialog's size is taken off the window's centre.
    // For a centre of (500, 400) and a dialog of 300 by 200 that gives (351, 301).
    FParamSens->move(over->geometry().center() - FParamSens->rect().center());
    FParamSens->exec();
    scan_.setParamWindowShown(false);
    // The result of exec() isn't looked at, so the folders are taken over after a cancel too.
    options_.LastOpenFolder = FParamSens->openFolder();
    options_.LastSaveFolder = FParamSens->saveFolder();
}

bool SensorPanel::eventFilter(QObject* watched, QEvent* event) {
    // Dragging a sensor row onto a probe row (the usual drag distance, so clicks still work).
    if (watched != SensorTabela->viewport())
        return QGroupBox::eventFilter(watched, event);
    if (event->type() == QEvent::MouseButtonPress) {
        auto* e = static_cast<QMouseEvent*>(event);
        // Only noted here; the event goes on to the view, which still selects the row.
        if (e->button() == Qt::LeftButton)
            dragStart_ = e->position().toPoint();
    } else if (event->type() == QEvent::MouseMove) {
        auto* e = static_cast<QMouseEvent*>(event);
        // The length is the horizontal plus the vertical way: with a start distance of 10, moving
        // 6 across and 5 down is enough.
        if ((e->buttons() & Qt::LeftButton) &&
            (e->position().toPoint() - dragStart_).manhattanLength() >= QApplication::startDragDistance()) {
            // Taken from where the button went down, since the pointer may already be over a
            // neighbouring row.
            const int row = SensorTabela->rowAt(dragStart_.y());
            if (row >= 0) {
                auto* mime = new QMimeData;
                // Sent as decimal text counting from 1, so the first row travels as "1", the form
                // the probe list reads.
                mime->setData(kSlotMimeType, QByteArray::number(row + 1));
                auto* drag = new QDrag(SensorTabela);
                drag->setMimeData(mime);
                // exec() returns when the drag ends. Qt then disposes of the drag object, which
                // owns the mime data. The move is consumed so that the view doesn't also treat it
                // as a selection.
                drag->exec(Qt::CopyAction);
                return true;
            }
        }
    }
    return QGroupBox::eventFilter(watched, event);
}

} // namespace tev
