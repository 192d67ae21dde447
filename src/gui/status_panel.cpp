/*
 * Fills a status bar with two lamps, two labels and a hidden progress bar, and lets signals from
 * the scan controller and the module commands drive them. Lamp and label signals go straight into
 * widget slots, while the progress signals run lambdas, two of which also switch the wait cursor.
 * The bar is the Qt parent of the panel and its widgets, so it deletes them.
 */
#include "status_panel.h"

#include "engine/lamps.h"
#include "engine/module_commands.h"
#include "engine/scan_controller.h"
#include "gui/lamp_widget.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>

namespace tev {

StatusPanel::StatusPanel(QStatusBar* bar, ScanController& scan, ModuleCommands& commands) : QObject(bar) {
    lampTx_ = new LampWidget(QColor(0xe0, 0x20, 0x20), QStringLiteral("TX"), bar);
    lampRx_ = new LampWidget(QColor(0x20, 0xc0, 0x20), QStringLiteral("RX"), bar);
    LID = new QLabel(QStringLiteral("ID"), bar);
    LID->setMinimumWidth(120);
    LCont = new QLabel(QStringLiteral("..."), bar);
    LCont->setMinimumWidth(150);
    bar->addWidget(new QLabel(QStringLiteral("TX"), bar));
    bar->addWidget(lampTx_);
    bar->addWidget(new QLabel(QStringLiteral("RX"), bar));
    bar->addWidget(lampRx_);
    bar->addWidget(LID);
    bar->addWidget(LCont, 1);
    PBComAction = new QProgressBar(bar);
    PBComAction->setMaximumWidth(200);
    PBComAction->setTextVisible(false);
    PBComAction->hide();
    bar->addPermanentWidget(PBComAction);
    bar->setSizeGripEnabled(true);

    connect(&scan.lamps(), &Lamps::txChanged, lampTx_, &LampWidget::setLit);
    connect(&scan.lamps(), &Lamps::rxChanged, lampRx_, &LampWidget::setLit);
    connect(&scan, &ScanController::statusText, LCont, &QLabel::setText);
    connect(&scan, &ScanController::moduleLabel, LID, &QLabel::setText);
    // Qt stacks override cursors, so each begin needs one matching end or the wait cursor stays.
    connect(&commands, &ModuleCommands::progressBegin, this, [this](int maximum) {
        PBComAction->setRange(0, maximum);
        // Without this, a run that stopped at 5 would make the next one, ranged 0 to 10, start at
        // 5.
        PBComAction->setValue(0);
        PBComAction->show();
        QApplication::setOverrideCursor(Qt::WaitCursor);
    });
    connect(&commands, &ModuleCommands::progressStep, this, [this] { PBComAction->setValue(PBComAction->value() + 1); });
    connect(&commands, &ModuleCommands::progressEnd, this, [this] {
        PBComAction->hide();
        QApplication::restoreOverrideCursor();
    });
}

// Writes the same label as the controller's statusText signal, so the later text wins.
void StatusPanel::setStatusText(const QString& text) { LCont->setText(text); }

} // namespace tev
