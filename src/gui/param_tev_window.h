#pragma once

#include <QDialog>

#include <functional>

class QLabel;
class QMenu;
class QTableWidget;

namespace tev {

class Link;
class ModuleParamStore;
class ScanController;

// "Param TEV": the module's nineteen parameters, read, compared, edited within their limits and
// sent. Every command pauses the scan and uses the link in the frame of the parameter table.
class TFParamTEV : public QDialog {
    Q_OBJECT
public:
    TFParamTEV(ScanController& scan, Link& link, ModuleParamStore& params, QWidget* parent = nullptr);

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
    void selectRow(int row);  // 1-based
    int currentRow() const;
    QString valueText(int row) const;

signals:
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Frame steps 2 to 5 around `work`; false (and the link's message shown when `loud`) when the link was not ready.
    bool inFrame(int answerChars, int requestChars, bool loud, const std::function<void()>& work);
    bool readRow(int row, int16_t& value);
    // Enter on the value column: the cell's text is applied and the row sent.
    void enterPressed();
    void showValue(int row);

    ScanController& scan_;
    Link& link_;
    ModuleParamStore& params_;
    std::function<void(const QString&)> message_;
    int HintRow = 0;
    QTableWidget* ValueListEditorTEV;
    QMenu* PopupMenuParam;
};

} // namespace tev
