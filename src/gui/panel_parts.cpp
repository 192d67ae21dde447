#include "panel_parts.h"

#include "engine/scan_controller.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QTableView>
#include <QWheelEvent>

namespace tev {

namespace {

constexpr int kRowHeight = 20;

} // namespace

// The view does not take ownership of the model, so the caller keeps it alive.
QTableView* MakeGrid(QWidget* parent, QAbstractItemModel* model) {
    auto* t = new QTableView(parent);
    t->setModel(model);
    t->verticalHeader()->setDefaultSectionSize(kRowHeight);
    t->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    t->horizontalHeader()->setHighlightSections(false);
    // Lets a column be dragged or set narrower than the style's usual minimum.
    t->horizontalHeader()->setMinimumSectionSize(1);
    t->verticalHeader()->setHighlightSections(false);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setWordWrap(false);
    return t;
}

ScanButton::ScanButton(ScanController& scan, QWidget* parent) : QPushButton(parent) {
    showRunning(scan.running());
    // The lambda holds the controller by reference, so it must outlive the button.
    connect(this, &QPushButton::clicked, this, [&scan] {
        if (scan.running())
            scan.StopScan();
        else
            scan.StartScan();
    });
    connect(&scan, &ScanController::runningChanged, this, [this](bool running) { showRunning(running); });
}

void ScanButton::showRunning(bool running) {
    setText(running ? QStringLiteral("Stop") : QStringLiteral("Start"));
    setToolTip(running ? QStringLiteral("Stopiranje komunikacije") : QStringLiteral("Startovanje komunikacije"));
}

void ModuleComboBox::wheelEvent(QWheelEvent* event) { event->ignore(); }

void ModuleComboBox::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool opens = (key == Qt::Key_Down && (event->modifiers() & Qt::AltModifier)) || key == Qt::Key_F4 ||
                       key == Qt::Key_Space;
    // The keys by which the box itself moves its choice: the arrows, the page keys, Home and End,
    // and a typed character (it jumps to the item that begins with it, "1" .. "4").
    const bool steps = key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp || key == Qt::Key_PageDown ||
                       key == Qt::Key_Home || key == Qt::Key_End ||
                       (!event->text().isEmpty() && event->text().at(0).isPrint());
    if (steps && !opens) {
        event->accept();
        return;
    }
    QComboBox::keyPressEvent(event);
}

} // namespace tev
