#pragma once

#include "services/mail_report.h"
#include "base/records.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QSpinBox;
class QWidget;

namespace tev {

// "Mail izveštaj": the recipients and, behind Alt+F2, the SMTP account. Works on copies; the
// opener stores them on OK.
class TFMail : public QDialog {
    Q_OBJECT
public:
    explicit TFMail(QWidget* parent = nullptr);

    // `notice`: what the operator must know on opening (a stored password that must be entered again).
    void load(const TMailHost& host, const TMailUsers& users, const TRegData& reg, int channel,
              const QString& notice = QString());
    const TMailHost& host() const { return host_; }
    const TMailUsers& users() const { return users_; }
    // Where test mails go (the program's sender); `done` comes back with the result, empty when the
    // mail went out, else the reason.
    using Done = std::function<void(const QString& reason)>;
    using Send = std::function<void(const TSMail&, Done done)>;
    void setSender(Send send) { send_ = std::move(send); }

    void CLBUsersClick(int entry);  // 0-based
    void MDeleteUserClick();
    void MSendTestMailClick();
    void toggleSmtpPanel();  // Alt+F2
    void setEntryTicked(int entry, bool on);
    void accept() override;  // ButtonOKClick

    QWidget* smtpPanel() const { return PSNTP; }
    QLineEdit* fromEdit() const { return LEFrom; }
    QLineEdit* passEdit() const { return LEPass; }
    QLineEdit* nameEdit() const { return EName; }
    QLineEdit* mailEdit() const { return EMail; }
    QSpinBox* hourUpDown() const { return UDTime; }
    QLineEdit* hourText() const { return ETime; }
    QListWidget* list() const { return CLBUsers; }
    QLineEdit* portEdit() const { return LEPort; }
    QLabel* statusLabel() const { return LStatus; }
    // Set by OK when a new password was refused (the old one kept): the line for the log.
    const QString& passRefusal() const { return passRefusal_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showUser(int n);
    void storeUser(int n);
    static void markRed(QLineEdit* e, bool red);
    // OK refused: the SMTP panel shown, the field red and focused, and a message naming it.
    void refuseField(QLineEdit* field, const QString& message);
    void showStatus(const QString& text, bool error);

    TMailHost host_;
    TMailUsers users_;
    TRegData reg_;
    int Channel = 1;
    int CurrentUser = 1;
    Send send_;

    QWidget* PSNTP;
    QLineEdit *LEHost, *LEPort, *LEFrom, *LEPass;
    QGroupBox* GBUsers;
    QListWidget* CLBUsers;
    QLineEdit *EName, *EMail, *ETime;
    QCheckBox *CBPeriodic, *CBAlarm, *CBEnd, *CBShort;
    QCheckBox *CBAlarmi, *CBPrilogPNG, *CBPrilogCSV;
    QSpinBox* UDTime;
    // Under the list: the test mail's progress and result, and notices about the password.
    QLabel* LStatus;
    // Test mails answer after the dialog may have been closed and opened again: only the last counts.
    int testMailId_ = 0;
    QString passRefusal_;
};

} // namespace tev
