#include "main_menus.h"

#include "base/secret_box.h"
#include "base/settings_store.h"
#include "gui/about_dialog.h"
#include "gui/alarm_windows.h"
#include "gui/archive_window.h"
#include "gui/comm_settings_dialog.h"
#include "gui/drying_report.h"
#include "gui/mail_dialog.h"
#include "gui/options_dialog.h"
#include "gui/param_tev_window.h"
#include "gui/user_dialog.h"
#include "plant/plant_link.h"
#include "plant/plant_settings.h"
#include "services/archive_files.h"
#include "services/archive_period.h"
#include "session/session.h"
#include "web/web_service.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>

namespace tev {

MainMenus::MainMenus(QMainWindow& window, Session& session) : QObject(&window), window_(window), session_(session) {
    // The menus come first, since the connections made afterwards use their actions.
    buildMenus();
    buildDialogs();
    ScanController& scan = session_.scan();
    // "Parametara" needs both the scan's permission and an idle command layer, so the scan's word
    // is remembered. If it permits the item during a command, the item stays off until
    // applyCommandPhase() sees Idle and combines the two again.
    connect(&scan, &ScanController::paramMenuEnabled, this, [this](bool on) {
        paramMenuAllowed_ = on;
        MParamTEV->setEnabled(paramMenuAllowed_ && !session_.commands().busy());
    });
    connect(&scan, &ScanController::rfModuleDetected, this, [this](bool rf) {
        MAssignSonde->setEnabled(rf);
        MSistemView->setEnabled(rf);
    });
    connect(&session_.commands(), &ModuleCommands::phaseChanged, this, &MainMenus::applyCommandPhase);
}

void MainMenus::buildMenus() {
    QMenuBar* bar = window_.menuBar();
    QMenu* file = bar->addMenu(QStringLiteral("File"));
    MIzvestaj = file->addAction(QStringLiteral("Izveštaj"), this, &MainMenus::MIzvestajClick);
    alarmUi_ = new AlarmUi(session_.alarms(), session_.batch(), &window_);
    AttachReports(session_);
    file->addAction(alarmUi_->batchStartAction());
    file->addAction(alarmUi_->batchReportAction());
    file->addSeparator();
    MExit = file->addAction(QStringLiteral("Izlaz"));

    QMenu* setup = bar->addMenu(QStringLiteral("Podešavanja"));
    MKomunikacija = setup->addAction(QStringLiteral("Komunikacija"), this, &MainMenus::MCommClick);
    MSettings = setup->addAction(QStringLiteral("Korisnik"), this, &MainMenus::MSettingsClick);
    MOptions = setup->addAction(QStringLiteral("Arhiviranje"), this, &MainMenus::MOptionsClick);
    MMail = setup->addAction(QStringLiteral("Meil izveštaj"), this, &MainMenus::MMeilClick);
    setup->addAction(alarmUi_->rulesAction());

    QMenu* view = bar->addMenu(QStringLiteral("Pregled"));
    MParamTEV = view->addAction(QStringLiteral("Parametara"), this, &MainMenus::MParamTEVClick);
    MParamTEV->setCheckable(true);
    MAssignSonde = view->addAction(QStringLiteral("Aktivni senzori"));
    MAssignSonde->setCheckable(true);
    MAssignSonde->setChecked(true);
    MLog = view->addAction(QStringLiteral("Log"));
    MLog->setCheckable(true);
    view->addAction(alarmUi_->listAction());
    view->addSeparator();
    MSistemView = view->addAction(QStringLiteral("Sistemski pregled"));
    MUserView = view->addAction(QStringLiteral("Korisnički pregled"));
    auto* views = new QActionGroup(this);
    for (QAction* a : {MSistemView, MUserView}) {
        a->setCheckable(true);
        views->addAction(a);
    }
    MSistemView->setEnabled(false);

    QMenu* help = bar->addMenu(QStringLiteral("Pomoć"));
    MAbout = help->addAction(QStringLiteral("O programu"), this, &MainMenus::MAboutClick);
    MNapomene = help->addAction(QStringLiteral("Napomene"), this, &MainMenus::MNapomeneClick);
    MNapomene->setCheckable(true);
}

void MainMenus::buildDialogs() {
    QWidget* parent = &window_;
    FormAbout = new TFormAbout(parent);
    FormOptions = new TFormOptions(parent);
    FormCommunications = new TFormCommunications(parent);
    FSettings = new TFSettings(QApplication::applicationFilePath(), parent);
    FNapomene = new TFNapomene(parent);
    FMail = new TFMail(parent);
    Session& s = session_;
    // The path is worked out when the archive window asks for it, from the session's directory and
    // channel at that moment. The lambda refers to the session itself, which must outlive the
    // window.
    FArhiva = new TFArhiva([&s](int year) { return YearArchivePath(s.workingDir(), s.channel(), year); }, s.view(),
                           s.options(), s.params(), s.sensors(), s.log(), parent);
    FParamTEV = new TFParamTEV(session_.commands(), session_.params(), parent);
    // The window can be closed without the menu, so the tick and the busy cursor set by
    // MParamTEVClick() are undone here. setChecked() does not raise triggered, so that handler is
    // not run again.
    connect(FParamTEV, &TFParamTEV::closed, this, [this] {
        MParamTEV->setChecked(false);
        window_.unsetCursor();
    });
    // The dialog's callback goes along with the mail, so the result returns to its status line.
    FMail->setSender([this](const TSMail& m, TFMail::Done done) {
        session_.mailSender().SendMail(m, MailSender::AtExit::Drop, std::move(done));
    });
    connect(FNapomene, &QDialog::finished, this, [this] { MNapomene->setChecked(false); });
}

void MainMenus::applyCommandPhase(CommandPhase phase) {
    const bool idle = phase == CommandPhase::Idle;
    // The link settings must not change under a running action.
    MKomunikacija->setEnabled(idle);
    MParamTEV->setEnabled(paramMenuAllowed_ && idle);
}

void MainMenus::MCommClick() {
    Session& s = session_;
    CommEngine& engine = s.scan().engine();
    // The scan may be using the settings: look and store under the link's lock, briefly.
    TCommSetup copy;
    {
        // The lock ends with this block, before the dialog opens; otherwise the link would be held
        // for as long as the operator thinks.
        const LinkHold hold(engine, ScanController::pump());
        copy = s.commSetup();
    }
    FormCommunications->load(copy, s.commSetupB(), copy.Connected);
    FormCommunications->move(window_.pos() + QPoint(20, 20));
    if (FormCommunications->exec() != QDialog::Accepted)
        return;
    TCommSetup now;
    QString linkMessage;
    {
        // The new values, their copy and the link's message are taken under one lock, so the log
        // lines below can be written without it and still agree with each other.
        const LinkHold hold(engine, ScanController::pump());
        FormCommunications->store(s.commSetup());
        now = s.commSetup();
        linkMessage = s.link().state().Message;
    }
    if (FormCommunications->linkChanged())
        s.Log(linkMessage);
    if (FormCommunications->lineChanged())
        s.Log(QStringLiteral("Setup: address unit:%1 baud:%2 timeout:%3 retrying:%4")
                  .arg(now.Address)
                  .arg(now.Baud)
                  .arg(now.TimeOut)
                  .arg(now.Retrying));
}

void MainMenus::MSettingsClick() {
    Session& s = session_;
    FSettings->load(s.regData(), s.channel());
    // Centred across the window and 30 pixels below its top: with the centre at x = 800, a dialog
    // 400 wide starts at 600.
    FSettings->move(window_.geometry().center().x() - FSettings->width() / 2, window_.y() + 30);
    if (FSettings->exec() != QDialog::Accepted)
        return;
    const TRegData edited = FSettings->edited();
    // OK without a change writes no file and leaves the caption alone.
    if (edited == s.regData())
        return;
    s.regData() = edited;
    WriteRegData(s.SharedFile(), s.channel(), s.regData());
    // Sent after an accepted change to whichever field, so the name may be the same as before.
    emit captionChanged(s.regData().Name);
}

void MainMenus::MOptionsClick() {
    Session& s = session_;
    // The dialog receives a pointer to the session's own options, and nothing is copied back after
    // OK except the font size, which it returns separately.
    FormOptions->load(&s.options(), s.view().FontSize);
    // The web and plant options are not taken from the session but read afresh from the
    // configuration file.
    TWebOptions web;
    ReadWebOptions(s.configFile(), s.channel(), web, SecretBox());
    FormOptions->loadWeb(web);
    TPlantOptions plant;
    ReadPlantOptions(s.configFile(), plant, SecretBox());
    FormOptions->loadPlant(plant, s.channel());
    FormOptions->move(window_.geometry().center().x() - FormOptions->width() / 2, window_.y() + 30);
    if (FormOptions->exec() != QDialog::Accepted)
        return;
    // PeriodMinutes is derived from PeriodArhiv and has to be recomputed whenever that may have
    // changed.
    s.options().PeriodMinutes = uint16_t(PeriodMinutesOf(s.options().PeriodArhiv));
    MLog->setEnabled(s.options().EnableLogFile);
    s.view().FontSize = FormOptions->fontSize();  // takes effect at the next start
    // The web server follows its options at once.
    QString problem;
    WriteWebOptions(s.configFile(), FormOptions->webOptions(), SecretBox(), &problem);
    if (!problem.isEmpty())
        s.log().Notice(QStringLiteral("Web: ") + problem);
    // Looked up among the session's children; without such a service the options are just saved.
    // The reload must follow the write, and happens even if a problem was reported.
    if (auto* service = s.findChild<WebService*>())
        service->reload();
    // So does the plant link.
    problem.clear();
    // The text was cleared above, or a web problem could be logged a second time as an MQTT one.
    WritePlantOptions(s.configFile(), FormOptions->plantOptions(), SecretBox(), &problem);
    if (!problem.isEmpty())
        s.log().Notice(QStringLiteral("MQTT: ") + problem);
    if (auto* plantLink = s.findChild<PlantLink*>())
        plantLink->reload();
}

void MainMenus::MMeilClick() {
    Session& s = session_;
    QString passProblem;
    // Read again from the shared file, so the dialog starts from what is stored there now. The
    // session's copies are refreshed even if the operator then cancels.
    ReadMailHost(s.SharedFile(), s.mailHost(), &passProblem);
    ReadMailUsers(s.SharedFile(), s.mailUsers());
    FMail->load(s.mailHost(), s.mailUsers(), s.regData(), s.channel(), passProblem);
    // The size hint is used because this fixed-size dialog has not received its real width before
    // it is first shown.
    FMail->move(window_.geometry().center().x() - FMail->sizeHint().width() / 2, window_.y() + 30);
    if (FMail->exec() != QDialog::Accepted)
        return;
    s.mailHost() = FMail->host();
    s.mailUsers() = FMail->users();
    // The dialog has already put the old password back, so the refusal just needs logging.
    if (!FMail->passRefusal().isEmpty())
        s.Log(QStringLiteral("Mail: ") + FMail->passRefusal());
    WriteMailHost(s.SharedFile(), s.mailHost(), &passProblem);
    if (!passProblem.isEmpty())
        s.Log(QStringLiteral("Mail: ") + passProblem);
    WriteMailUsers(s.SharedFile(), s.mailUsers());
}

void MainMenus::MParamTEVClick() {
    // The parameter table is chosen by the module's version value before the window appears.
    session_.params().useTableForVersion(session_.params().value(kParamRowVersion));
    // A checkable action has already switched when its click arrives, so checked means "open now".
    if (MParamTEV->isChecked()) {
        window_.setCursor(Qt::BusyCursor);
        FParamTEV->move(window_.geometry().center() - FParamTEV->rect().center());
        FParamTEV->show();
    } else {
        FParamTEV->hide();
        window_.unsetCursor();
    }
}

void MainMenus::MIzvestajClick() {
    FArhiva->move(window_.pos() + QPoint(20, 20));
    FArhiva->show();
    // If the window is already open, show() changes nothing and this brings it to the front.
    FArhiva->raise();
}

void MainMenus::MAboutClick() { FormAbout->showFor(session_.channel()); }

// Works as a switch on the window's real visibility, and sets the tick itself because a direct
// call does not toggle the action.
void MainMenus::MNapomeneClick() {
    if (FNapomene->isVisible()) {
        FNapomene->close();
        // Kept open when the operator chose to keep notes that have no file.
        MNapomene->setChecked(FNapomene->isVisible());
        return;
    }
    FNapomene->move(window_.geometry().center().x() - FNapomene->width() / 2, window_.y() + 30);
    FNapomene->openNotes(session_.workingDir() + QStringLiteral("/Readme.txt"));
    MNapomene->setChecked(true);
}

} // namespace tev
