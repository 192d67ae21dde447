#pragma once

#include "model/archive_table_model.h"
#include "model/chart_data.h"

#include <QDialog>

#include <functional>

class QAction;
class QComboBox;
class QLabel;
class QListWidget;
class QTableView;

namespace tev {

class EventLog;
class MeasureChart;
class ModuleParamStore;
class TFSensor;
struct TOptions;
struct TView;

// "Arhiva": one year of the hourly archive as a table and a chart.
class TFArhiva : public QDialog {
    Q_OBJECT
public:
    // `yearFile` names the archive file of a year; the view gives the lines' styles, the options the
    // delimiter; the module's kind and the sensor store tell which probes are in use.
    TFArhiva(std::function<QString(int year)> yearFile, const TView& view, const TOptions& options,
             const ModuleParamStore& params, const TFSensor& sensors, EventLog& log, QWidget* parent = nullptr);

    void FormListGod();
    void ShowArchive();
    void SGArhivaHeaderClick(int column);
    void ChartListboxItemClick(int series);
    void MShowLegendArhClick();

    QComboBox* yearBox() const { return CBGod; }
    QTableView* grid() const { return SGArhiva; }
    ArchiveTableModel& model() { return model_; }
    MeasureChart* chart() const { return ChartArhiva; }
    const ChartData& chartData() const { return data_; }
    QListWidget* legend() const { return ChartListbox; }
    int highlightedSeries() const { return HighlightedSeries; }
    bool truncated() const { return truncated_; }
    QLabel* skippedLabel() const { return LSkipped; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ShowProbeColumns();
    void FillArchiveChart();

    std::function<QString(int)> yearFile_;
    const TView& view_;
    const TOptions& options_;
    const ModuleParamStore& params_;
    const TFSensor& sensors_;
    EventLog& log_;
    ArchiveTableModel model_;
    ChartData data_{false};
    int HighlightedSeries = -1;
    bool truncated_ = false;
    QComboBox* CBGod;
    QLabel* LSkipped;
    QTableView* SGArhiva;
    MeasureChart* ChartArhiva;
    QListWidget* ChartListbox;
    QAction* MShowLegendArh;
};

} // namespace tev
