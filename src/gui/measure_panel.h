#pragma once

#include <QColor>
#include <QGroupBox>

#include <functional>

class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QSpinBox;
class QTableView;
class QTimer;

namespace tev {

class ChartData;
class MeasureChart;
class MeasureGridModel;
class ModuleCommands;
class ModuleParamStore;
class ScanController;
struct TView;
enum class CommandPhase;

// "Merenje", the user view: the measurement grid with its lines' colours and widths and the row
// highlight, the wood type, the wood-moisture limit, "Start" and the chart.
class MeasurePanel : public QGroupBox {
    Q_OBJECT
public:
    // `view` holds the lines' colours and widths.
    MeasurePanel(MeasureGridModel& model, const ChartData& chart, TView& view, const ModuleParamStore& params,
                 ModuleCommands& commands, ScanController& scan, QWidget* parent = nullptr);

    // Shows the limit without announcing it (the start-up sets the option itself).
    void showLimit(int tenths);
    // The grid exactly as wide as its columns.
    void fitGridWidth();
    // Picks colours instead of the colour dialog (tests).
    void setColorPicker(std::function<QColor(const QColor&, const QString&)> picker) { colorPicker_ = std::move(picker); }

    void CBTipDrvaChange(int index);
    void MColorClick();
    void MDebljinaClick();
    void UDDebljinaClick(int value);
    void ThicknessBoxTick();
    void SGMerenjeHeaderClick(int row);
    int highlightedRow() const { return HighlightedRow; }

    QTableView* grid() const { return SGMerenje; }
    MeasureGridModel* model() const { return &model_; }
    MeasureChart* chart() const { return Chart1; }
    QComboBox* woodTypeBox() const { return CBTipDrva; }
    QSpinBox* limitUpDown() const { return UDLimit; }
    QPushButton* startButton() const { return BPeriodic1; }
    QMenu* lineMenu() const { return PMSetKrive; }
    QGroupBox* thicknessBox() const { return GBDebljina; }
    QLabel* thicknessLabel() const { return LDebljina; }
    QSpinBox* thicknessUpDown() const { return UDDebljina; }

signals:
    // The operator moved the wood-moisture limit (tenths of a percent).
    void limitChanged(int tenths);
    // A text for the status panel (empty: clear it).
    void statusText(const QString& text);

private:
    void buildLineMenu();
    void applyCommandPhase(CommandPhase phase);

    MeasureGridModel& model_;
    TView& view_;
    const ModuleParamStore& params_;
    ModuleCommands& commands_;
    ScanController& scan_;
    int HighlightedRow = -1;
    int ThicknessBoxCountdown = 0;
    QColor lastColor_ = Qt::black;
    std::function<QColor(const QColor&, const QString&)> colorPicker_;

    QTableView* SGMerenje = nullptr;
    QComboBox* CBTipDrva = nullptr;
    QSpinBox* UDLimit = nullptr;
    QPushButton* BPeriodic1 = nullptr;
    MeasureChart* Chart1 = nullptr;
    QMenu* PMSetKrive = nullptr;
    QGroupBox* GBDebljina = nullptr;
    QSpinBox* UDDebljina = nullptr;
    QLabel* LDebljina = nullptr;
    QTimer* thicknessTimer_ = nullptr;
};

} // namespace tev
