#include "panel_parts.h"

#include "engine/scan_controller.h"

#include <QHeaderView>
#include <QTableView>
#include <QWheelEvent>

namespace tev {

namespace {

constexpr int kRowHeight = 20;

} // namespace

QTableView* MakeGrid(QWidget* parent, QAbstractItemModel* model) {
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

ScanButton::ScanButton(ScanController& scan, QWidget* parent) : QPushButton(parent) {
    showRunning(scan.running());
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

} // namespace tev
