#pragma once

#include <QGroupBox>
#include <QPoint>

#include <functional>

class QAction;
class QMenu;
class QPushButton;
class QTableView;

namespace tev {

class EventLog;
class ModuleCommands;
class ScanController;
class ScanTables;
class TextTableModel;
class TFParamSens;
class TFSensor;
struct TOptions;
struct TView;
enum class CommandPhase;

// "Senzor", the system view: the sensor table with its column and row choices, "Start", the one-shot
// reads ("Pročitaj"), and the table's pop-up (clear the module's table, the export, one sensor's
// parameters). A sensor row dragged from here carries its slot to the probe list.
class SensorPanel : public QGroupBox {
    Q_OBJECT
public:
    // `view` holds the column flags and the font size; `options` the parameter files' last folders;
    // `workingDir` is read when the parameter dialog opens.
    SensorPanel(ScanTables& tables, TFSensor& sensors, ModuleCommands& commands, ScanController& scan, TView& view,
                TOptions& options, const QString& workingDir, EventLog& log, QWidget* parent = nullptr);

    // "Save u Excel": the export of the selected rows.
    void setExport(std::function<void()> exportTable) { export_ = std::move(exportTable); }

    // The start-up's width rule, and the columns shown as the view flags say.
    void ScaleSensorColumns(int fontSize);
    void applyColumnVisibility();

    void SensorTabelaHeaderClick(int column);
    void SensorTabelaContextPopup();
    void MHideColClick();
    void MShowAllClick();
    void MCekirajVrsteClick();
    void MDecekirajVrsteClick();
    void MUcitajSveClick();
    void MUcitajStateClick();
    void MUcitajValueClick();
    void MUcitajParamClick();
    void MClearHeapClick();
    void MParametriClick();

    QTableView* table() const { return SensorTabela; }
    TextTableModel* model() const;
    QPushButton* startButton() const { return BPeriodic; }
    QPushButton* readButton() const { return BAkcije; }
    QMenu* readMenu() const { return PMAkcije; }
    QMenu* sensorMenu() const { return PMSenzori; }
    QAction* showParamsAction() const { return MParametri; }
    QMenu* columnMenu() const { return PMCols; }
    QAction* hideColumnAction() const { return MHideCol; }
    QAction* showAllAction() const { return MShowAll; }
    QAction* selectAllAction() const { return MCekirajVrste; }
    QAction* selectNoneAction() const { return MDecekirajVrste; }
    TFParamSens* sensorParamDialog() const { return FParamSens; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMenus();
    void applyCommandPhase(CommandPhase phase);

    ScanTables& tables_;
    TFSensor& sensors_;
    ModuleCommands& commands_;
    ScanController& scan_;
    TView& view_;
    TOptions& options_;
    const QString& workingDir_;
    std::function<void()> export_;
    int hideColumn_ = -1;
    QPoint dragStart_;

    QTableView* SensorTabela = nullptr;
    QPushButton* BPeriodic = nullptr;
    QPushButton* BAkcije = nullptr;
    QMenu* PMAkcije = nullptr;
    QMenu* PMSenzori = nullptr;
    QAction* MClearHeap = nullptr;
    QAction* MSaveToExcel = nullptr;
    QAction* MParametri = nullptr;
    QMenu* PMCols = nullptr;
    QAction* MHideCol = nullptr;
    QAction* MShowAll = nullptr;
    QAction* MCekirajVrste = nullptr;
    QAction* MDecekirajVrste = nullptr;
    TFParamSens* FParamSens = nullptr;
};

} // namespace tev
