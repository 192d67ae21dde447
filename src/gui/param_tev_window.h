#pragma once

#include "engine/module_params.h"

#include <QDialog>

#include <array>

#include <functional>

class QLabel;
class QMenu;
class QTableWidget;

namespace tev {

class ModuleCommands;
enum class CommandPhase;

// "Param TEV": the module's nineteen parameters, read, compared, edited within their limits and
// sent. The commands run in the command layer; this window starts them and shows what they report.
class TFParamTEV : public QDialog {
    Q_OBJECT
public:
    TFParamTEV(ModuleCommands& commands, ModuleParamStore& params, QWidget* parent = nullptr);

    // Message boxes go through here (tests collect them).
    void setMessageSink(std::function<void(const QString&)> sink) { message_ = std::move(sink); }

    void FormShow();
    void MPSveClick();
    void MPTrenutniClick();
    void MUTrenutniClick();
    void MUSveClick();
    void MSTrenutniClick();
    void MSSveClick();
    void stepValue(int delta);     // Shift+Up / Shift+Down
    void applyEditedText(const QString& text);  // Enter
    QString hintFor(int row) const;

    QTableWidget* grid() const { return ValueListEditorTEV; }
    QMenu* popupMenu() const { return PopupMenuParam; }
    void selectRow(int row);  // 1-based
    int currentRow() const;
    QString valueText(int row) const;

signals:
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // What this window asked the command layer for, so that it shows the right results.
    enum class Pending { None, ReadAll, ReadOne, CompareOne, CompareAll, SendOne, SendAll };
    void startPending(Pending what, bool started);
    void applyCommandPhase(CommandPhase phase);
    void onParamRead(int row, bool ok);
    void onParamCompared(int row, bool ok, int moduleValue);
    // Esc: stops a running action, or shows the module's value of the current row again.
    void escapePressed();
    // Enter on the value column: the cell's text is applied and the row sent.
    void enterPressed();
    void showValue(int row);
    // The names of the store's table, values empty.
    void fillNames();
    // Whether row's shown value is the module's (read in this window) or the operator's, under the
    // module and table now in the store: only such rows are sent.
    bool rowKnown(int row) const;
    void markKnown(int row);

    ModuleCommands& commands_;
    ModuleParamStore& params_;
    Pending pending_ = Pending::None;
    std::function<void(const QString&)> message_;
    int HintRow = 0;
    const TParamTable* shownTable_ = nullptr;
    std::array<bool, kParamRows + 1> known_{};
    int knownDetection_ = -1;
    const TParamTable* knownTable_ = nullptr;
    QTableWidget* ValueListEditorTEV;
    QMenu* PopupMenuParam;
};

} // namespace tev
