#pragma once

#include <QObject>

class QAction;
class QMainWindow;

namespace tev {

class Session;
class TFArhiva;
class TFMail;
class TFNapomene;
class TFormAbout;
class TFormCommunications;
class TFormOptions;
class TFParamTEV;
class TFSettings;
enum class CommandPhase;

// The main menu and the windows it opens: "File" (the archive viewer, "Izlaz"), "Podešavanja" (the
// link, the user, the options, the mail), "Pregled" (the module parameters, the probe list, the
// log, the two views) and "Pomoć". Which items may start something on the link follows the
// command layer's phase and the scan. The window connects the items that change its own layout
// and "Izlaz".
class MainMenus : public QObject {
    Q_OBJECT
public:
    MainMenus(QMainWindow& window, Session& session);

    void MIzvestajClick();
    void MCommClick();
    void MSettingsClick();
    void MOptionsClick();
    void MMeilClick();
    void MParamTEVClick();
    void MAboutClick();
    void MNapomeneClick();

    QAction* exitAction() const { return MExit; }
    QAction* logAction() const { return MLog; }
    QAction* probeListAction() const { return MAssignSonde; }
    QAction* systemViewAction() const { return MSistemView; }
    QAction* userViewAction() const { return MUserView; }
    QAction* paramAction() const { return MParamTEV; }
    QAction* commAction() const { return MKomunikacija; }

    TFArhiva* archiveWindow() const { return FArhiva; }
    TFParamTEV* paramWindow() const { return FParamTEV; }
    TFMail* mailDialog() const { return FMail; }
    TFormCommunications* commDialog() const { return FormCommunications; }
    TFSettings* userDialog() const { return FSettings; }
    TFormOptions* optionsDialog() const { return FormOptions; }
    TFormAbout* aboutDialog() const { return FormAbout; }
    TFNapomene* notesWindow() const { return FNapomene; }

signals:
    // The user's name changed: the window's caption.
    void captionChanged(const QString& userName);

private:
    void buildMenus();
    void buildDialogs();
    void applyCommandPhase(CommandPhase phase);

    QMainWindow& window_;
    Session& session_;
    // The scan's own say on "Parametara" (off while it reads the probe list).
    bool paramMenuAllowed_ = true;

    QAction* MIzvestaj = nullptr;
    QAction* MExit = nullptr;
    QAction* MKomunikacija = nullptr;
    QAction* MSettings = nullptr;
    QAction* MOptions = nullptr;
    QAction* MMail = nullptr;
    QAction* MParamTEV = nullptr;
    QAction* MAssignSonde = nullptr;
    QAction* MLog = nullptr;
    QAction* MSistemView = nullptr;
    QAction* MUserView = nullptr;
    QAction* MAbout = nullptr;
    QAction* MNapomene = nullptr;

    TFormCommunications* FormCommunications = nullptr;
    TFSettings* FSettings = nullptr;
    TFormOptions* FormOptions = nullptr;
    TFormAbout* FormAbout = nullptr;
    TFNapomene* FNapomene = nullptr;
    TFMail* FMail = nullptr;
    TFArhiva* FArhiva = nullptr;
    TFParamTEV* FParamTEV = nullptr;
};

} // namespace tev
