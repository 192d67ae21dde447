#include "probe_list_panel.h"

#include "engine/module_commands.h"
#include "engine/scan_view.h"
#include "gui/dialog_buttons.h"
#include "gui/panel_parts.h"
#include "gui/sn_set_dialog.h"
#include "model/text_table_model.h"
#include "protocol/sensor_store.h"

#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace tev {

namespace {

constexpr int kPanelWidth = 220;

} // namespace

// The four references are kept, not copied, so their objects must outlive the panel. Child widgets
// are parented here and are deleted with it.
ProbeListPanel::ProbeListPanel(TextTableModel& model, ScanView& tables, TFSensor& sensors, ModuleCommands& commands,
                               QWidget* parent)
    : QGroupBox(QStringLiteral("Sonde"), parent), model_(model), tables_(tables), sensors_(sensors),
      commands_(commands) {
    auto* box = new QVBoxLayout(this);
    SondeSensorTabela = MakeGrid(this, &model_);
    SondeSensorTabela->setObjectName(QStringLiteral("SondeSensorTabela"));
    SondeSensorTabela->verticalHeader()->hide();
    SondeSensorTabela->horizontalHeader()->setDefaultSectionSize(70);
    SondeSensorTabela->horizontalHeader()->setStretchLastSection(true);
    box->addWidget(SondeSensorTabela, 1);
    auto* buttons = new QHBoxLayout;
    BUcitajSonde = new QPushButton(QStringLiteral("Učitaj"), this);
    BUcitajSonde->setToolTip(QStringLiteral("Učitaj definisane adrese iz TEV-a"));
    BPosaljiSonde = new QPushButton(QStringLiteral("Pošalji"), this);
    BPosaljiSonde->setToolTip(QStringLiteral("Pošalji adrese u TEV"));
    buttons->addWidget(BUcitajSonde);
    buttons->addWidget(BPosaljiSonde);
    box->addLayout(buttons);
    setFixedWidth(kPanelWidth);

    PMSonde = new QMenu(this);
    PMSonde->addAction(QStringLiteral("Clear"), this, &ProbeListPanel::MClearSClick);
    PMSonde->addAction(QStringLiteral("Edit"), this, &ProbeListPanel::MEditSClick);
    MUcitajS = PMSonde->addAction(QStringLiteral("Učitaj"), this, &ProbeListPanel::MUcitajSClick);
    MPosaljiS = PMSonde->addAction(QStringLiteral("Pošalji"), this, &ProbeListPanel::MPosaljiSClick);
    SondeSensorTabela->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(SondeSensorTabela, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // The row under the pointer becomes current before the menu opens, since the menu handlers
        // act on the current row. A click below the rows leaves the earlier choice in place.
        const QModelIndex i = SondeSensorTabela->indexAt(at);
        if (i.isValid())
            SondeSensorTabela->setCurrentIndex(i);
        PMSonde->popup(SondeSensorTabela->viewport()->mapToGlobal(at));
    });
    connect(BUcitajSonde, &QPushButton::clicked, this, &ProbeListPanel::BUcitajSondeClick);
    connect(BPosaljiSonde, &QPushButton::clicked, this, &ProbeListPanel::BPosaljiSondeClick);
    // Mouse and drag events of a table view arrive at its viewport, so both the filter and the
    // drop permission belong there and not on the view.
    SondeSensorTabela->viewport()->installEventFilter(this);
    SondeSensorTabela->viewport()->setAcceptDrops(true);
    FSNSet = new TFSNSet(this);
    // Connected last, because the slot dereferences the buttons and actions made above.
    connect(&commands_, &ModuleCommands::phaseChanged, this, &ProbeListPanel::applyCommandPhase);
}

// Edit and Clear stay enabled while a command runs, as they change only the local store; the four
// controls here start commands.
void ProbeListPanel::applyCommandPhase(CommandPhase phase) {
    const bool idle = phase == CommandPhase::Idle;
    BUcitajSonde->setEnabled(idle);
    BPosaljiSonde->setEnabled(idle);
    MUcitajS->setEnabled(idle);
    MPosaljiS->setEnabled(idle);
}

// With a viewport 200 wide the columns get 88 and 108.
void ProbeListPanel::applyColumnWidths() {
    const int w = SondeSensorTabela->viewport()->width();
    SondeSensorTabela->setColumnWidth(0, w / 2 - 12);
    SondeSensorTabela->setColumnWidth(1, w / 2 + 8);
}

// Without a current index row() is -1, which becomes 0 here. A row beyond kProbeSlots gives 0 too,
// so callers need to test only for 0.
int ProbeListPanel::probeRow() const {
    const int r = SondeSensorTabela->currentIndex().row() + 1;
    return (r >= 1 && r <= kProbeSlots) ? r : 0;
}

void ProbeListPanel::SondeSensorTabelaDragDrop(int t, int s) {
    if (t < 1 || t > kProbeSlots || s < 1 || s > kSensorSlots)
        return;
    sensors_.withLock([&](TFSensor& store) {
        store.Probes(t).Address = store.State(s).SN;
        store.MarkAddressKnown(t);
    });
    tables_.ShowProbeRow(t);
}

void ProbeListPanel::MEditSClick() {
    const int n = probeRow();
    if (n == 0)
        return;
    FSNSet->setAddress(sensors_.withLock([n](const TFSensor& store) { return store.Probes(n).Address; }));
    if (editorGroup_ && editorTable_) {
        const QPoint topRight = editorGroup_->mapToGlobal(QPoint(editorGroup_->width(), editorTable_->y()));
        FSNSet->move(topRight.x() - FSNSet->width(), topRight.y());
    }
    if (FSNSet->exec() != QDialog::Accepted)
        return;
    const std::array<uint8_t, 4> address = FSNSet->address();
    sensors_.withLock([&](TFSensor& store) {
        store.Probes(n).Address = address;
        store.MarkAddressKnown(n);
    });
    tables_.ShowProbeRow(n);
}

void ProbeListPanel::MClearSClick() {
    const int n = probeRow();
    if (n == 0)
        return;
    sensors_.withLock([n](TFSensor& store) {
        store.Probes(n).Address = {0, 0, 0, 0};
        store.MarkAddressKnown(n);
    });
    tables_.ShowProbeRow(n);
}

void ProbeListPanel::MUcitajSClick() {
    if (const int n = probeRow())
        commands_.readProbe(n);
}

bool ProbeListPanel::addressKnown(int n) const {
    return sensors_.withLock([n](const TFSensor& store) { return store.IsAddressKnown(n); });
}

QString ProbeListPanel::probeLine(int n) const {
    const QString address = sensors_.withLock([n](const TFSensor& store) { return store.ProbeText(n); });
    return model_.cell(n - 1, 0) + QStringLiteral(": ") +
           (address.isEmpty() ? QStringLiteral("nije definisana (0 0 0 0)") : address);
}

QString ProbeListPanel::unreadLine(int n) const {
    return model_.cell(n - 1, 0) + QStringLiteral(": nije pročitana iz modula");
}

void ProbeListPanel::refuse(const QString& text) {
    QMessageBox::information(window(), QStringLiteral("Sonde"), text);
}

void ProbeListPanel::MPosaljiSClick() {
    const int n = probeRow();
    if (n == 0 || commands_.busy())
        return;
    if (!addressKnown(n)) {
        refuse(QStringLiteral("Adresa sonde %1 nije pročitana iz modula niti uneta: ništa nije poslato. "
                              "Prvo je učitati iz modula (\"Učitaj\") ili uneti.")
                   .arg(model_.cell(n - 1, 0)));
        return;
    }
    if (!ConfirmWrite(window(), QStringLiteral("Sonde"), QStringLiteral("Poslati u TEV adresu sonde %1?").arg(probeLine(n)),
                      QString(), QStringLiteral("Pošalji")))
        return;
    commands_.writeProbe(n);
}

void ProbeListPanel::BUcitajSondeClick() { commands_.readAllProbes(); }

void ProbeListPanel::BPosaljiSondeClick() {
    if (commands_.busy())
        return;
    // Only what was read from this module or entered here goes out: an address nobody read would
    // overwrite the module's own (zeros, at start).
    QList<int> targets;
    QStringList sent, skipped;
    for (int n = 1; n <= kProbeSlots; ++n) {
        if (addressKnown(n)) {
            targets << n;
            sent << probeLine(n);
        } else {
            skipped << unreadLine(n);
        }
    }
    if (targets.isEmpty()) {
        refuse(QStringLiteral("Nijedna adresa sonde nije pročitana iz modula niti uneta: ništa nije poslato. "
                              "Prvo pritisnuti \"Učitaj\" ili pokrenuti komunikaciju."));
        return;
    }
    const QString question =
        targets.size() == kProbeSlots
            ? QStringLiteral("Poslati u TEV adrese svih %1 sondi? Adrese u modulu biće zamenjene ovima:").arg(kProbeSlots)
            : QStringLiteral("Poslati u TEV adrese %1 od %2 sondi? Adrese u modulu biće zamenjene ovima:")
                  .arg(targets.size())
                  .arg(kProbeSlots);
    QString details = sent.join(QLatin1Char('\n'));
    if (!skipped.isEmpty())
        details += QStringLiteral("\n\nNe šalju se (ostaju u modulu kakve jesu):\n") + skipped.join(QLatin1Char('\n'));
    if (!ConfirmWrite(window(), QStringLiteral("Sonde"), question, details, QStringLiteral("Pošalji")))
        return;
    commands_.writeAllProbes(targets);
}

bool ProbeListPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched != SondeSensorTabela->viewport())
        return QGroupBox::eventFilter(watched, event);
    // Enter and move events derive from QDropEvent, so one cast serves both. Each move is judged
    // anew, so the pointer shows whether the row below it accepts the drop; returning true keeps
    // the view's own drag handling out.
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
        auto* e = static_cast<QDropEvent*>(event);
        const bool ok = e->mimeData()->hasFormat(kSlotMimeType) &&
                        SondeSensorTabela->rowAt(e->position().toPoint().y()) >= 0;
        if (ok)
            e->acceptProposedAction();
        else
            e->ignore();
        return true;
    }
    if (event->type() == QEvent::Drop) {
        auto* e = static_cast<QDropEvent*>(event);
        // rowAt gives -1 outside the rows, hence target 0. The source text already counts from 1,
        // so "5" means slot 5 and gets no offset.
        const int target = SondeSensorTabela->rowAt(e->position().toPoint().y()) + 1;
        const int source = e->mimeData()->data(kSlotMimeType).toInt();
        SondeSensorTabela->setCurrentIndex(model_.index(target - 1, 1));
        SondeSensorTabelaDragDrop(target, source);
        e->acceptProposedAction();
        return true;
    }
    return QGroupBox::eventFilter(watched, event);
}

} // namespace tev
