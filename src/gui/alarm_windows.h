#pragma once

#include "services/alarm_rules.h"

#include <QDialog>
#include <QSize>
#include <QWidget>

#include <array>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace tev {

class AlarmHub;
class DryingBatch;
class LampWidget;

// The alarm rules dialog ("Alarmi"): limits per kind of series and per wood probe, the time rules,
// battery, module state and the drying target. It works on a copy and refuses "prihvati" while a field does not
// read or the rules contradict themselves, saying why in the dialog.
class TFAlarmRules : public QDialog {
    Q_OBJECT
public:
    explicit TFAlarmRules(QWidget* parent = nullptr);

    void load(const AlarmRules& rules);
    const AlarmRules& rules() const { return rules_; }
    // What the dialog said about the last refused "prihvati"; empty after a good one.
    QString errorText() const;

    void accept() override;

private:
    // Marks the fields that do not read (red) and puts the cursor into the first of them.
    void markFaults(const QList<QLineEdit*>& fields);
    struct KindRow {
        QLineEdit* high;
        QLineEdit* low;
        QLineEdit* hyst;
        QLineEdit* hold;
    };
    std::array<KindRow, kAlarmSeriesKinds> kinds_{};
    // A wood probe's own limits; empty: the limits for all wood probes. [0] unused.
    struct ProbeRow {
        QLineEdit* high;
        QLineEdit* low;
    };
    std::array<ProbeRow, kWoodProbes + 1> woodProbes_{};
    QLineEdit* ELinkLost;
    QLineEdit* EProbeSilent;
    QLineEdit* EBattery;
    QCheckBox* CBModuleState;
    QLineEdit* ETarget;
    QLineEdit* ETargetProbes;
    QLineEdit* EMailFold;
    QLabel* LError;
    AlarmRules rules_;
};

// The list of open alarms ("Alarmi - pregled"): "Potvrdi" for the selected ones, "Potvrdi sve";
// Esc closes it.
class TFAlarmList : public QWidget {
    Q_OBJECT
public:
    // The least size that makes sense.
    static constexpr QSize kMinSize{640, 260};
    // The column of the alarm's text: it takes the width the others leave and wraps its text.
    static constexpr int kTextColumn = 2;

    TFAlarmList(AlarmHub& hub, QWidget* parent = nullptr);
    void refresh();
    // Shows it; the first time sized to its columns and placed over `window`.
    void showOver(QWidget* window);
    QTableWidget* table() const { return SGAlarmi; }

private:
    void BPotvrdiClick();
    void BPotvrdiSveClick();
    void acknowledgeRows(const QList<int>& rows);

    AlarmHub& hub_;
    QTableWidget* SGAlarmi;
    QPushButton* BPotvrdi;
    QPushButton* BPotvrdiSve;
    bool placed_ = false;
};

// What the main window needs for the alarms: the two menu entries, the lamp of the status panel
// (lit while an alarm waits for acknowledgement) and the two windows.
class AlarmUi : public QObject {
    Q_OBJECT
public:
    AlarmUi(AlarmHub& hub, DryingBatch& batch, QWidget* window);

    QAction* rulesAction() const { return MAlarmRules; }
    QAction* listAction() const { return MAlarmList; }
    // File menu: "Početak šarže" marks the batch start, "Izveštaj o sušenju" writes its PDF.
    QAction* batchStartAction() const { return MBatchStart; }
    QAction* batchReportAction() const { return MBatchReport; }
    LampWidget* lamp() const { return lamp_; }
    TFAlarmRules* rulesDialog() const { return FAlarmRules; }
    TFAlarmList* listWindow() const { return FAlarmList; }

    void MAlarmRulesClick();
    void MAlarmListClick();
    void MBatchReportClick();

private:
    void refresh();

    AlarmHub& hub_;
    DryingBatch& batch_;
    QWidget* window_;
    QAction* MAlarmRules;
    QAction* MAlarmList;
    QAction* MBatchStart;
    QAction* MBatchReport;
    LampWidget* lamp_;
    TFAlarmRules* FAlarmRules;
    TFAlarmList* FAlarmList;
};

} // namespace tev
