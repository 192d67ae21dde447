#pragma once

#include <QGroupBox>

class QAction;
class QMenu;
class QPushButton;
class QTableView;

namespace tev {

class ModuleCommands;
class ScanView;
class TextTableModel;
class TFSensor;
class TFSNSet;
enum class CommandPhase;

// "Sonde": the list of probe addresses the module polls. Edited here (the serial-number dialog, a
// sensor row dropped on a probe row, clearing) and read from or sent to the module.
class ProbeListPanel : public QGroupBox {
    Q_OBJECT
public:
    ProbeListPanel(TextTableModel& model, ScanView& tables, TFSensor& sensors, ModuleCommands& commands,
                   QWidget* parent = nullptr);

    // The serial-number dialog opens with its top at `table`'s and its right edge on `group`'s.
    void placeEditorBy(QWidget* group, QWidget* table) {
        editorGroup_ = group;
        editorTable_ = table;
    }
    // Column 0 takes half the width less 12, column 1 the rest.
    void applyColumnWidths();

    void SondeSensorTabelaDragDrop(int targetRow, int sourceRow);
    void MEditSClick();
    void MClearSClick();
    void MUcitajSClick();
    void MPosaljiSClick();
    void BUcitajSondeClick();
    void BPosaljiSondeClick();

    QTableView* table() const { return SondeSensorTabela; }
    TextTableModel* model() const { return &model_; }
    QMenu* menu() const { return PMSonde; }
    QPushButton* readButton() const { return BUcitajSonde; }
    QPushButton* sendButton() const { return BPosaljiSonde; }
    TFSNSet* snDialog() const { return FSNSet; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int probeRow() const;  // the list's current row, 1..14, or 0
    // Whether slot n's address may be sent (read from the module or entered here).
    bool addressKnown(int n) const;
    // "Drvo 1: 10 25 5 16", as a confirmation names it.
    QString probeLine(int n) const;
    // "Drvo 1: nije pročitana iz modula", as a confirmation names a slot it does not send.
    QString unreadLine(int n) const;
    // Nothing sent: `text` says why, in a message box.
    void refuse(const QString& text);
    void applyCommandPhase(CommandPhase phase);

    TextTableModel& model_;
    ScanView& tables_;
    TFSensor& sensors_;
    ModuleCommands& commands_;
    QWidget* editorGroup_ = nullptr;
    QWidget* editorTable_ = nullptr;

    QTableView* SondeSensorTabela = nullptr;
    QPushButton* BUcitajSonde = nullptr;
    QPushButton* BPosaljiSonde = nullptr;
    QMenu* PMSonde = nullptr;
    QAction* MUcitajS = nullptr;
    QAction* MPosaljiS = nullptr;
    TFSNSet* FSNSet = nullptr;
};

} // namespace tev
