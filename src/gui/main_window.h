#pragma once

#include "gui/alarm_windows.h"
#include "session/session.h"

#include <QMainWindow>

#include <functional>

class QAction;
class QComboBox;
class QMenu;
class QProgressBar;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTableView;
class QTimer;

namespace tev {

class LampWidget;
class TFArhiva;
class TFMail;
class TFParamSens;
class TFParamTEV;
class TFNapomene;
class TFormAbout;
class TFormCommunications;
class TFormOptions;
class TFSettings;
class MeasureChart;
class TFSNSet;
class TextTableModel;

// The main window: menus, the "Senzor" and "Merenje" views, the probe list, the log memo and the
// status panel. It owns the session's state for the run.
class TFTEVRF : public QMainWindow {
    Q_OBJECT
public:
    explicit TFTEVRF(QWidget* parent = nullptr);  // FormCreate
    ~TFTEVRF() override;

    Session& session() { return session_; }

    // The start-up routine. Throws DocumentsFolderError when there is no documents folder.
    void StartMainWindow(int channel, const QStringList& args, const QString& programDir,
                         const QString& documentsDir = QString());
    void ApplyCaption(const QString& userName);
    void ApplyLogView();
    void ApplyProbeListView();

    // Menu handlers.
    void MExitClick();
    // The exit sequence after the confirmation (also what SIGTERM and SIGINT run): threads stopped,
    // settings saved, link closed, log written, window closed. False, with the window still open,
    // when the log file could not be written.
    bool RunExitSequence(QString* error = nullptr);
    void MLogClick();
    void MAssignSondeClick();
    void MSistemViewClick();
    void MUserViewClick();
    void MCekirajVrsteClick();
    void BPeriodicClick();
    void MUcitajSveClick();
    void MUcitajStateClick();
    void MUcitajValueClick();
    void MUcitajParamClick();
    void MClearHeapClick();

    // Settings dialogs.
    void MCommClick();
    void MSettingsClick();
    void MOptionsClick();
    void MAboutClick();
    void MNapomeneClick();
    void MMeilClick();
    void MIzvestajClick();
    TFArhiva* archiveWindow() const { return FArhiva; }
    void MParamTEVClick();
    void MParametriClick();
    void SensorTabelaContextPopup();
    TFParamTEV* paramWindow() const { return FParamTEV; }
    TFParamSens* sensorParamDialog() const { return FParamSens; }
    QAction* paramMenuAction() const { return MParamTEV; }
    QAction* showParamsAction() const { return MParametri; }
    TFMail* mailDialog() const { return FMail; }
    TFormCommunications* commDialog() const { return FormCommunications; }
    TFSettings* userDialog() const { return FSettings; }
    TFormOptions* optionsDialog() const { return FormOptions; }
    TFormAbout* aboutDialog() const { return FormAbout; }
    TFNapomene* notesWindow() const { return FNapomene; }

    // Sensor table columns and selection.
    void SensorTabelaHeaderClick(int column);
    void MHideColClick();
    void MShowAllClick();
    void MDecekirajVrsteClick();
    // Probe list.
    void SondeSensorTabelaDragDrop(int targetRow, int sourceRow);
    void MEditSClick();
    void MClearSClick();
    void MUcitajSClick();
    void MPosaljiSClick();
    void BUcitajSondeClick();
    void BPosaljiSondeClick();
    void CBTipDrvaChange(int index);
    // Chart.
    void UDLimitChangingEx(int value);
    void MColorClick();
    void MDebljinaClick();
    void UDDebljinaClick(int value);
    void ThicknessBoxTick();
    void SGMerenjeHeaderClick(int row);
    int highlightedRow() const { return HighlightedRow; }

    // Set when "Izlaz" ran the exit sequence to its end.
    bool exitedCleanly() const { return exitedCleanly_; }

    TextTableModel* sensorModel() { return &session_.tables.sensorModel(); }
    TextTableModel* probeModel() { return &session_.tables.probeModel(); }
    TextTableModel* measureModel() { return &session_.tables.measureModel(); }
    QPushButton* startButton() const { return BPeriodic; }
    QPushButton* startButtonUserView() const { return BPeriodic1; }
    QLabel* moduleLabel() const { return LID; }
    QLabel* statusLabel() const { return LCont; }
    QMenu* readMenu() const { return PMAkcije; }
    QPushButton* readButton() const { return BAkcije; }
    QMenu* sensorMenu() const { return PMSenzori; }
    QComboBox* woodTypeBox() const { return CBTipDrva; }
    MeasureChart* chart() const { return Chart1; }
    QMenu* columnMenu() const { return PMCols; }
    QAction* hideColumnAction() const { return MHideCol; }
    QAction* showAllAction() const { return MShowAll; }
    QAction* selectAllAction() const { return MCekirajVrste; }
    QAction* selectNoneAction() const { return MDecekirajVrste; }
    QMenu* probeMenu() const { return PMSonde; }
    QGroupBox* thicknessBox() const { return GBDebljina; }
    QLabel* thicknessLabel() const { return LDebljina; }
    QSpinBox* thicknessUpDown() const { return UDDebljina; }
    QSpinBox* limitUpDown() const { return UDLimit; }
    TFSNSet* snDialog() const { return FSNSet; }
    // Picks colours instead of the colour dialog (tests).
    void setColorPicker(std::function<QColor(const QColor&, const QString&)> picker) { colorPicker_ = std::move(picker); }
    LampWidget* txLamp() const { return lampTx_; }
    LampWidget* rxLamp() const { return lampRx_; }
    QTableView* sensorTable() const { return SensorTabela; }
    QTableView* probeTable() const { return SondeSensorTabela; }
    QTableView* measureGrid() const { return SGMerenje; }
    QPlainTextEdit* memoLog() const { return MemoLog; }
    QGroupBox* groupSensor() const { return GBSensor; }
    QGroupBox* groupMereno() const { return GBMereno; }
    QGroupBox* groupSonde() const { return GBSonde; }
    QAction* actionExit() const { return MExit; }
    QAction* actionLog() const { return MLog; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMenus();
    void buildViews();
    void buildStatusPanel();
    void ScaleSensorColumns(int fontSize);
    void applySensorColumnVisibility();
    void applyProbeColumnWidths();
    void connectScan();
    void buildViewMenus();
    int probeRow() const;  // the probe list's current row, 1..14, or 0
    // The one state that decides which controls may start an action on the link.
    void applyCommandPhase(CommandPhase phase);

    Session session_;
    AlarmUi* alarmUi_ = nullptr;
    bool exitedCleanly_ = false;
    bool shownOnce_ = false;

    // The scan's own say on "Parametara" (off while it reads the probe list).
    bool paramMenuAllowed_ = true;
    int hideColumn_ = -1;
    QPoint dragStart_;
    int HighlightedRow = -1;
    int ThicknessBoxCountdown = 0;
    QColor lastColor_ = Qt::black;
    std::function<QColor(const QColor&, const QString&)> colorPicker_;

    // File
    QAction* MIzvestaj = nullptr;
    QAction* MExit = nullptr;
    // Podešavanja
    QAction* MKomunikacija = nullptr;
    QAction* MSettings = nullptr;
    QAction* MOptions = nullptr;
    QAction* MMail = nullptr;
    // Pregled
    QAction* MParamTEV = nullptr;
    QAction* MAssignSonde = nullptr;
    QAction* MLog = nullptr;
    QAction* MSistemView = nullptr;
    QAction* MUserView = nullptr;
    // Pomoć
    QAction* MAbout = nullptr;
    QAction* MNapomene = nullptr;

    QGroupBox* GBSensor = nullptr;
    QGroupBox* GBMereno = nullptr;
    QGroupBox* GBSonde = nullptr;
    QTableView* SensorTabela = nullptr;
    QTableView* SondeSensorTabela = nullptr;
    QTableView* SGMerenje = nullptr;
    QPushButton* BPeriodic = nullptr;
    QPushButton* BPeriodic1 = nullptr;
    QPushButton* BAkcije = nullptr;
    QPushButton* BUcitajSonde = nullptr;
    QPushButton* BPosaljiSonde = nullptr;
    QMenu* PMAkcije = nullptr;
    QMenu* PMSenzori = nullptr;
    QAction* MClearHeap = nullptr;
    QAction* MUcitajS = nullptr;
    QAction* MPosaljiS = nullptr;
    QAction* MSaveToExcel = nullptr;
    QAction* MParametri = nullptr;
    QProgressBar* PBComAction = nullptr;
    QComboBox* CBTipDrva = nullptr;
    QSpinBox* UDLimit = nullptr;
    MeasureChart* Chart1 = nullptr;
    QMenu* PMCols = nullptr;
    QAction* MHideCol = nullptr;
    QAction* MShowAll = nullptr;
    QAction* MCekirajVrste = nullptr;
    QAction* MDecekirajVrste = nullptr;
    QMenu* PMSonde = nullptr;
    QMenu* PMSetKrive = nullptr;
    QGroupBox* GBDebljina = nullptr;
    QSpinBox* UDDebljina = nullptr;
    QLabel* LDebljina = nullptr;
    QTimer* thicknessTimer_ = nullptr;
    TFSNSet* FSNSet = nullptr;
    TFormCommunications* FormCommunications = nullptr;
    TFSettings* FSettings = nullptr;
    TFormOptions* FormOptions = nullptr;
    TFormAbout* FormAbout = nullptr;
    TFNapomene* FNapomene = nullptr;
    TFMail* FMail = nullptr;
    TFArhiva* FArhiva = nullptr;
    TFParamTEV* FParamTEV = nullptr;
    TFParamSens* FParamSens = nullptr;
    QPlainTextEdit* MemoLog = nullptr;
    QLabel* LCont = nullptr;
    QLabel* LID = nullptr;
    LampWidget* lampTx_ = nullptr;
    LampWidget* lampRx_ = nullptr;
};

} // namespace tev
