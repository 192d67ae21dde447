#include "param_tev_window.h"

#include "engine/module_commands.h"
#include "engine/module_params.h"
#include "engine/scan_controller.h"
#include "gui/dialog_buttons.h"
#include "gui/name_column.h"
#include "link/link_control.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QToolTip>
#include <QVBoxLayout>

namespace tev {

namespace {

constexpr int kNameColumnWidth = 150;

// Return and Esc inside the cell editor. The stock editor queues its commit and lets the key travel
// on to the grid, whose handler would then see the old text (once from the viewport, once from the
// grid). Here the typed text is committed and the editor closed first, then the window acts, and
// the key goes no further.
class ValueCellDelegate : public QStyledItemDelegate {
public:
    ValueCellDelegate(std::function<void()> onReturn, std::function<void()> onEscape, QObject* parent)
        : QStyledItemDelegate(parent), onReturn_(std::move(onReturn)), onEscape_(std::move(onEscape)) {}

protected:
    // The view installs its delegate as an event filter on each editor it opens, so keys typed in
    // the cell come here first.
    bool eventFilter(QObject* object, QEvent* event) override {
        auto* editor = qobject_cast<QWidget*>(object);
        if (editor && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                // The commit must come before the callback, because enterPressed() reads the text
                // from the table item and not from the editor.
                emit commitData(editor);
                emit closeEditor(editor, QAbstractItemDelegate::NoHint);
                onReturn_();
                return true;
            }
            if (key == Qt::Key_Escape) {
                // Without a commit the typed text is dropped, and the callback then decides
                // between cancelling and reading the row again.
                emit closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
                onEscape_();
                return true;
            }
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    std::function<void()> onReturn_, onEscape_;
};

} // namespace

TFParamTEV::TFParamTEV(ModuleCommands& commands, ModuleParamStore& params, QWidget* parent)
    : QDialog(parent), commands_(commands), params_(params) {
    setWindowTitle(QStringLiteral("Param TEV"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setModal(false);
    message_ = [this](const QString& m) { QMessageBox::information(this, windowTitle(), m); };
    auto* v = new QVBoxLayout(this);
    auto* help = new QHBoxLayout;
    auto* label1 = new QLabel(QStringLiteral("          ▲ / ▼\nshift + ▲ / ▼\ndesni klik\nEnter"), this);
    label1->setAlignment(Qt::AlignRight);
    auto* label2 = new QLabel(QStringLiteral("- izbor parametra\n- promena vrednosti\n- menu\n- šalje parametar u TEV"), this);
    help->addWidget(label1);
    help->addWidget(label2);
    v->addLayout(help);
    ValueListEditorTEV = new QTableWidget(0, 2, this);
    ValueListEditorTEV->setHorizontalHeaderLabels({QStringLiteral("Parametar"), QStringLiteral("Vrednost")});
    ValueListEditorTEV->verticalHeader()->hide();
    ValueListEditorTEV->verticalHeader()->setDefaultSectionSize(20);
    ValueListEditorTEV->setColumnWidth(0, kNameColumnWidth);
    ValueListEditorTEV->horizontalHeader()->setStretchLastSection(true);
    ValueListEditorTEV->setSelectionMode(QAbstractItemView::SingleSelection);
    // Without tracking, mouse moves arrive only while a button is held, and HintRow would not
    // follow the pointer.
    ValueListEditorTEV->setMouseTracking(true);
    // Keys go to the table while mouse, wheel and tooltip events go to its viewport, so both are
    // watched.
    ValueListEditorTEV->installEventFilter(this);
    ValueListEditorTEV->viewport()->installEventFilter(this);
    // The table does not take ownership of a column delegate, so the delegate gets the table as
    // its parent.
    ValueListEditorTEV->setItemDelegateForColumn(
        1, new ValueCellDelegate([this] { enterPressed(); }, [this] { escapePressed(); }, ValueListEditorTEV));
    v->addWidget(ValueListEditorTEV, 1);

    PopupMenuParam = new QMenu(this);
    QMenu* read = PopupMenuParam->addMenu(QStringLiteral("Pročitaj"));
    read->addAction(QStringLiteral("Trenutni parametar"), this, &TFParamTEV::MPTrenutniClick);
    read->addAction(QStringLiteral("Sve parametre"), this, &TFParamTEV::MPSveClick);
    QMenu* compare = PopupMenuParam->addMenu(QStringLiteral("Uporedi"));
    compare->addAction(QStringLiteral("Trenutni parametar"), this, &TFParamTEV::MUTrenutniClick);
    compare->addAction(QStringLiteral("Sve parametre"), this, &TFParamTEV::MUSveClick);
    QMenu* send = PopupMenuParam->addMenu(QStringLiteral("Pošalji"));
    send->addAction(QStringLiteral("Trenutni parametar"), this, &TFParamTEV::MSTrenutniClick);
    send->addAction(QStringLiteral("Sve parametre"), this, &TFParamTEV::MSSveClick);
    PopupMenuParam->addAction(QStringLiteral("Close"), this, &QDialog::close);
    ValueListEditorTEV->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ValueListEditorTEV, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenuParam->popup(ValueListEditorTEV->viewport()->mapToGlobal(at)); });
    resize(280, 560);

    connect(&commands_, &ModuleCommands::phaseChanged, this, &TFParamTEV::applyCommandPhase);
    // The selection follows the row being worked on, but only for an action started from this
    // window.
    connect(&commands_, &ModuleCommands::rowStarted, this, [this](int row) {
        if (pending_ != Pending::None)
            selectRow(row);
    });
    connect(&commands_, &ModuleCommands::paramRead, this, &TFParamTEV::onParamRead);
    connect(&commands_, &ModuleCommands::paramCompared, this, &TFParamTEV::onParamCompared);
    connect(&commands_, &ModuleCommands::paramWritten, this, [this](int, bool ok) {
        if (pending_ == Pending::SendAll && !ok)
            message_(QStringLiteral("Greška u postavljanju parametra !!!"));
    });
    // Reading one row and sending one row say nothing when the link is not there.
    connect(&commands_, &ModuleCommands::linkNotReady, this, [this](const QString& m) {
        if (pending_ == Pending::ReadAll || pending_ == Pending::CompareOne || pending_ == Pending::CompareAll ||
            pending_ == Pending::SendAll)
            message_(m);
    });
    connect(&commands_, &ModuleCommands::finished, this, [this] { pending_ = Pending::None; });
}

// A refused start leaves the record alone, so results of an action still running are handled as
// what they are.
void TFParamTEV::startPending(Pending what, bool started) {
    if (started)
        pending_ = what;
}

// Only the entries with a submenu start commands, so "Close" stays available. Cell editing is
// switched off too, so that no value changes under a running command.
void TFParamTEV::applyCommandPhase(CommandPhase phase) {
    const bool idle = phase == CommandPhase::Idle;
    for (QAction* a : PopupMenuParam->actions())
        if (a->menu())
            a->setEnabled(idle);
    ValueListEditorTEV->setEditTriggers(idle ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                                   QAbstractItemView::AnyKeyPressed
                                             : QAbstractItemView::NoEditTriggers);
}

void TFParamTEV::onParamRead(int r, bool ok) {
    if (pending_ != Pending::ReadAll && pending_ != Pending::ReadOne)
        return;
    if (ok) {
        // Rows 1 and 2 told the module: its table (the other generation's, perhaps) is shown now.
        if (&params_.table() != shownTable_) {
            fillNames();
            showValue(kParamRowId);
        }
        markKnown(r);
        showValue(r);
    } else {
        const QSignalBlocker block(ValueListEditorTEV);
        ValueListEditorTEV->item(r - 1, 1)->setText(QString());
    }
}

void TFParamTEV::onParamCompared(int r, bool ok, int moduleValue) {
    if (pending_ != Pending::CompareOne && pending_ != Pending::CompareAll)
        return;
    // Narrowed to the signed 16-bit form used by the store before comparing: 65535 becomes -1.
    // Without it a negative parameter could look different when it is equal.
    const int16_t v = int16_t(moduleValue);
    if (!ok)
        message_(QStringLiteral("Neuspelo čitanje !!!"));
    else if (v != params_.value(r))
        message_(QStringLiteral("Parametar u TEV-u ima drugu vrednost: ") + QString::fromUtf8(params_.row(r).Name) +
                 QStringLiteral(" = ") + FormatParamValue(params_.row(r), v));
    else if (pending_ == Pending::CompareOne)
        message_(QStringLiteral("Isti su"));
}

void TFParamTEV::selectRow(int row) {
    if (row >= 1 && row <= ValueListEditorTEV->rowCount())
        ValueListEditorTEV->setCurrentCell(row - 1, 1);
}

// The table gives -1 when nothing is selected, which becomes 0 here, and callers treat anything
// below 1 as no row.
int TFParamTEV::currentRow() const { return ValueListEditorTEV->currentRow() + 1; }

QString TFParamTEV::valueText(int row) const {
    const QTableWidgetItem* i = ValueListEditorTEV->item(row - 1, 1);
    return i ? i->text() : QString();
}

void TFParamTEV::showValue(int row) {
    const QSignalBlocker block(ValueListEditorTEV);
    ValueListEditorTEV->item(row - 1, 1)->setText(FormatParamValue(params_.row(row), params_.value(row)));
}

void TFParamTEV::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TFParamTEV::closeEvent(QCloseEvent* event) {
    QDialog::closeEvent(event);
    emit closed();
}

void TFParamTEV::FormShow() {
    QApplication::setOverrideCursor(Qt::BusyCursor);
    known_.fill(false);
    fillNames();
    QApplication::restoreOverrideCursor();
    MPSveClick();
}

bool TFParamTEV::rowKnown(int row) const {
    return row >= 1 && row <= kParamRows && known_[size_t(row)] && knownDetection_ == params_.detections() &&
           knownTable_ == &params_.table();
}

void TFParamTEV::markKnown(int row) {
    if (knownDetection_ != params_.detections() || knownTable_ != &params_.table()) {
        known_.fill(false);
        knownDetection_ = params_.detections();
        knownTable_ = &params_.table();
    }
    if (row >= 1 && row <= kParamRows)
        known_[size_t(row)] = true;
}

void TFParamTEV::fillNames() {
    shownTable_ = &params_.table();
    const QSignalBlocker block(ValueListEditorTEV);
    ValueListEditorTEV->setRowCount(kParamRows);
    for (int r = 1; r <= kParamRows; ++r) {
        auto* name = new QTableWidgetItem(QString::fromUtf8(params_.row(r).Name));
        name->setFlags(name->flags() & ~Qt::ItemIsEditable);
        ValueListEditorTEV->setItem(r - 1, 0, name);
        auto* value = new QTableWidgetItem(QString());
        if (params_.row(r).Unconfirmed)
            value->setFlags(value->flags() & ~Qt::ItemIsEditable);
        ValueListEditorTEV->setItem(r - 1, 1, value);
    }
    FitNameColumn(ValueListEditorTEV, kNameColumnWidth);
}

void TFParamTEV::MPSveClick() { startPending(Pending::ReadAll, commands_.readAllParams()); }

void TFParamTEV::MPTrenutniClick() {
    const int r = currentRow();
    if (r < 1)
        return;
    startPending(Pending::ReadOne, commands_.readParamRow(r));
}

void TFParamTEV::MUTrenutniClick() {
    const int r = currentRow();
    if (r < 1)
        return;
    // Unconfirmed is null for ordinary rows. Otherwise it holds the explanation to show, and the
    // module is not asked.
    if (const char* why = params_.row(r).Unconfirmed) {
        message_(QString::fromUtf8(why).replace(QLatin1Char('\r'), QLatin1Char('\n')));
        return;
    }
    startPending(Pending::CompareOne, commands_.compareParamRow(r));
}

void TFParamTEV::MUSveClick() { startPending(Pending::CompareAll, commands_.compareAllParams()); }

void TFParamTEV::MSTrenutniClick() {
    const int r = currentRow();
    if (r < 1 || commands_.busy())
        return;
    const TTabParam& p = params_.row(r);
    if (p.Editable && !p.Unconfirmed && (params_.detections() == 0 || !rowKnown(r))) {
        message_(params_.detections() == 0
                     ? QStringLiteral("Modul nije prepoznat: ništa nije poslato. Prvo pročitati parametre iz modula.")
                     : QStringLiteral("Parametar \"%1\" nije pročitan iz modula niti unet: nije poslat.")
                           .arg(QString::fromUtf8(p.Name).trimmed()));
        return;
    }
    startPending(Pending::SendOne, commands_.writeParamRow(r, params_.value(r)));
}

void TFParamTEV::MSSveClick() {
    if (commands_.busy())
        return;
    // Without a module recognised in this run the table may be the other generation's: its numbers
    // would reach other parameters.
    if (params_.detections() == 0) {
        message_(QStringLiteral("Modul nije prepoznat: ništa nije poslato. Prvo pročitati parametre iz modula "
                                "(Pročitaj → Sve parametre) ili pokrenuti komunikaciju."));
        return;
    }
    if (&params_.table() != shownTable_)
        fillNames();
    QList<int> rows;
    QStringList sent, skipped;
    for (int r = 1; r <= kParamRows; ++r) {
        const TTabParam& p = params_.row(r);
        if (!p.Editable || p.Unconfirmed)
            continue;
        const QString name = QString::fromUtf8(p.Name).trimmed();
        if (rowKnown(r)) {
            rows << r;
            sent << name + QStringLiteral(" = ") + FormatParamValue(p, params_.value(r)).trimmed();
        } else {
            skipped << name;
        }
    }
    if (rows.isEmpty()) {
        message_(QStringLiteral("Nijedan parametar nije pročitan iz modula niti unet: ništa nije poslato."));
        return;
    }
    QString details = sent.join(QLatin1Char('\n'));
    if (!skipped.isEmpty())
        details += QStringLiteral("\n\nNe šalju se (nisu pročitani iz modula niti uneti): ") +
                   skipped.join(QStringLiteral(", ")) + QLatin1Char('.');
    if (!ConfirmWrite(this, windowTitle(), QStringLiteral("Poslati u TEV ove parametre (%1)?").arg(rows.size()), details,
                      QStringLiteral("Pošalji")))
        return;
    startPending(Pending::SendAll, commands_.writeAllParams(rows));
}

// In the value column Esc does not close the window. It cancels a running action, or else reads
// the current row again, so a successful read replaces what was shown.
void TFParamTEV::escapePressed() {
    if (commands_.busy())
        commands_.cancel();
    else
        MPTrenutniClick();
}

void TFParamTEV::keyPressEvent(QKeyEvent* event) {
    // Esc stops the running action here; otherwise it closes the window as in every dialog.
    if (event->key() == Qt::Key_Escape && commands_.busy()) {
        commands_.cancel();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TFParamTEV::stepValue(int delta) {
    const int r = currentRow();
    if (r < 1 || commands_.busy())
        return;
    const TTabParam& p = params_.row(r);
    const int v = params_.value(r);
    // A row never read shows nothing to step from: the step would start from a value nobody saw.
    if (!p.Editable || !rowKnown(r) || (delta > 0 && v >= p.Max) || (delta < 0 && v <= p.Min))
        return;
    if (QTableWidgetItem* item = ValueListEditorTEV->currentItem())
        ValueListEditorTEV->closePersistentEditor(item);
    params_.setValue(r, int16_t(v + delta));
    markKnown(r);
    showValue(r);
}

void TFParamTEV::applyEditedText(const QString& text) {
    const int r = currentRow();
    if (r < 1 || commands_.busy())
        return;
    const TTabParam& p = params_.row(r);
    int16_t raw = 0;
    if (p.Editable && ParseParamValue(p, text, raw) && raw >= p.Min && raw <= p.Max) {
        params_.setValue(r, raw);
        markKnown(r);
        showValue(r);
        MSTrenutniClick();
    } else {
        MPTrenutniClick();
    }
}

void TFParamTEV::enterPressed() {
    if (QTableWidgetItem* item = ValueListEditorTEV->currentItem(); item && item->column() == 1)
        applyEditedText(item->text());
}

QString TFParamTEV::hintFor(int row) const {
    // Row 0 comes from a pointer below the last row, where rowAt() gives -1, and yields no hint.
    if (row < 1 || row > kParamRows)
        return QString();
    const TTabParam& p = params_.row(row);
    const QString hint = QString::fromUtf8(p.Hint);
    if (p.Unconfirmed)
        return hint + QLatin1Char('\r') + QString::fromUtf8(p.Unconfirmed);
    // From version value 600 on, the hints of rows 4 and 9 leave out the limits.
    if (params_.value(kParamRowVersion) >= 600 && (row == 4 || row == 9))
        return hint;
    // Lines are joined with a carriage return here, which the tooltip code turns into line feeds.
    return hint + QStringLiteral("\rMin=") + FormatParamValue(p, p.Min) + QStringLiteral("\rMax=") +
           FormatParamValue(p, p.Max);
}

bool TFParamTEV::eventFilter(QObject* watched, QEvent* event) {
    const bool fromGrid = watched == ValueListEditorTEV || watched == ValueListEditorTEV->viewport();
    if (fromGrid && event->type() == QEvent::MouseMove) {
        HintRow = ValueListEditorTEV->rowAt(static_cast<QMouseEvent*>(event)->position().toPoint().y()) + 1;
    } else if (fromGrid && event->type() == QEvent::ToolTip) {
        const QString hint = hintFor(HintRow);
        if (!hint.isEmpty())
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), QString(hint).replace('\r', '\n'),
                               ValueListEditorTEV);
        // Taken even when there is no hint, so the table does not show a tooltip of its own.
        return true;
    } else if (fromGrid && event->type() == QEvent::Wheel) {
        auto* w = static_cast<QWheelEvent*>(event);
        if ((w->modifiers() & Qt::ShiftModifier) && ValueListEditorTEV->currentColumn() == 1) {
            // Both axes are added because some platforms report a wheel turned with a modifier key
            // as horizontal. Each event is one step whatever its size: a sum of 120 or 240 both
            // give +1.
            stepValue(w->angleDelta().y() + w->angleDelta().x() > 0 ? 1 : -1);
            return true;
        }
    } else if (fromGrid && event->type() == QEvent::KeyPress && ValueListEditorTEV->currentColumn() == 1) {
        auto* k = static_cast<QKeyEvent*>(event);
        if (k->key() == Qt::Key_Escape) {
            // Taking the key here keeps it from the dialog, which would close on Esc.
            escapePressed();
            return true;
        }
        // Arrows without Shift are left to the table, which moves the selection.
        if ((k->key() == Qt::Key_Up || k->key() == Qt::Key_Down) && (k->modifiers() & Qt::ShiftModifier)) {
            stepValue(k->key() == Qt::Key_Up ? 1 : -1);
            return true;
        }
        // Return inside the cell editor is taken by the editor's delegate; here only Return on the
        // grid itself counts, so that one key press sends once.
        if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && watched == ValueListEditorTEV) {
            enterPressed();
            // The key is not taken, so the table still sees it. The test on the watched object
            // above is what limits sending to one per press.
            return false;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace tev
