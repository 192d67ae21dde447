#include "status_panel.h"

#include "engine/lamps.h"
#include "engine/module_commands.h"
#include "engine/scan_controller.h"
#include "gui/lamp_widget.h"
#include "model/table_layout.h"
#include "protocol/sensor_store.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>

namespace tev {

StatusPanel::StatusPanel(QStatusBar* bar, ScanController& scan, ModuleCommands& commands, QWidget* alarmLamp)
    : QObject(bar) {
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
    if (alarmLamp) {
        bar->addWidget(new QLabel(QStringLiteral("Alarm"), bar));
        bar->addWidget(alarmLamp);
    }
    LNotice = new QLabel(bar);
    LNotice->setObjectName(QStringLiteral("LNotice"));
    LNotice->setStyleSheet(QStringLiteral("QLabel { color: #b00000; font-weight: bold; }"));
    // A long notice takes the bar's free width and is cut there; its tool tip holds it whole.
    LNotice->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    LNotice->hide();
    bar->addWidget(LID);
    bar->addWidget(LCont, 1);
    bar->addWidget(LNotice, 3);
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
    connect(&commands, &ModuleCommands::progressBegin, this, [this](int maximum) {
        PBComAction->setRange(0, maximum);
        PBComAction->setValue(0);
        PBComAction->show();
        QApplication::setOverrideCursor(Qt::WaitCursor);
    });
    connect(&commands, &ModuleCommands::phaseChanged, this, [this](CommandPhase phase) {
        if (phase == CommandPhase::Running)
            showNotice(QString());
    });
    // A failure told about an earlier action is no news once the operator starts the scan.
    connect(&scan, &ScanController::runningChanged, this, [this](bool running) {
        if (running)
            showNotice(QString());
    });
    connect(&commands, &ModuleCommands::probeTransferFailed, this,
            [this](bool sending, const QString& linkMessage, const QList<int>& failedSlots) {
                const QString head = QStringLiteral("Sonde - ") +
                                     (sending ? QStringLiteral("Pošalji") : QStringLiteral("Učitaj")) +
                                     QStringLiteral(" nije uspelo");
                if (!linkMessage.isEmpty()) {
                    showNotice(head + QStringLiteral(": ") + linkMessage);
                    return;
                }
                if (failedSlots.size() >= kProbeSlots) {
                    showNotice(head + QStringLiteral(" ni za jednu od %1 sondi (detalji u logu)").arg(kProbeSlots));
                    return;
                }
                const QStringList names = ProbeSlotNames();
                QStringList failed;
                for (int n : failedSlots)
                    failed << names.value(n - 1, QString::number(n));
                showNotice(head + QStringLiteral(" za: ") + failed.join(QStringLiteral(", ")) +
                           QStringLiteral(" (detalji u logu)"));
            });
    connect(&commands, &ModuleCommands::progressStep, this, [this] { PBComAction->setValue(PBComAction->value() + 1); });
    connect(&commands, &ModuleCommands::progressEnd, this, [this] {
        PBComAction->hide();
        QApplication::restoreOverrideCursor();
    });
}

// Writes the same label as the controller's statusText signal, so the later text wins.
void StatusPanel::setStatusText(const QString& text) { LCont->setText(text); }

void StatusPanel::showNotice(const QString& text) {
    LNotice->setText(text);
    LNotice->setToolTip(text);
    LNotice->setVisible(!text.isEmpty());
}

} // namespace tev
