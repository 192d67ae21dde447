#pragma once

#include "session/session.h"

#include <QMainWindow>

#include <functional>

class QPlainTextEdit;

namespace tev {

class MainMenus;
class MeasurePanel;
class ProbeListPanel;
class SensorPanel;
class StatusPanel;

// The main window: it owns the session's state for the run and composes its parts, the menus,
// the "Senzor" and "Merenje" views, the probe list, the log memo and the status panel; it runs the
// start-up and the exit and lays out the views.
class TFTEVRF : public QMainWindow {
    Q_OBJECT
public:
    explicit TFTEVRF(QWidget* parent = nullptr);  // FormCreate
    ~TFTEVRF() override;

    Session& session() { return session_; }
    MainMenus* menus() const { return menus_; }
    SensorPanel* sensorPanel() const { return sensors_; }
    MeasurePanel* measurePanel() const { return measure_; }
    ProbeListPanel* probeList() const { return probes_; }
    StatusPanel* statusPanel() const { return status_; }
    QPlainTextEdit* memoLog() const { return MemoLog; }

    // The start-up routine. Throws DocumentsFolderError when there is no documents folder.
    void StartMainWindow(int channel, const QStringList& args, const QString& programDir,
                         const QString& documentsDir = QString());
    void ApplyCaption(const QString& userName);
    void ApplyLogView();
    void ApplyProbeListView();

    void MExitClick();
    // The exit sequence after the confirmation (also what SIGTERM and SIGINT run): threads stopped,
    // settings saved, link closed, log written, window closed. It returns at once; `done` runs at
    // its end, `ok` false, with the window still open, when the log file could not be written.
    using ExitDone = std::function<void(bool ok, const QString& error)>;
    void RunExitSequence(ExitDone done = nullptr);
    // "Pregled": the log memo, the probe list and the two views.
    void MLogClick();
    void MAssignSondeClick();
    void MSistemViewClick();
    void MUserViewClick();

    // Set when "Izlaz" ran the exit sequence to its end.
    bool exitedCleanly() const { return exitedCleanly_; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildViews();

    Session session_;
    bool exitedCleanly_ = false;
    ExitDone exitDone_;
    bool shownOnce_ = false;

    MainMenus* menus_ = nullptr;
    SensorPanel* sensors_ = nullptr;
    MeasurePanel* measure_ = nullptr;
    ProbeListPanel* probes_ = nullptr;
    StatusPanel* status_ = nullptr;
    QPlainTextEdit* MemoLog = nullptr;
    // Lines came while the memo was hidden: it is filled from the log's tail when next shown.
    bool memoBehind_ = false;
    // The memo shows its last line: new lines keep it there (also when the horizontal scroll bar,
    // brought by a long line, comes later and takes a line of the view's height).
    bool memoFollows_ = true;
};

} // namespace tev
