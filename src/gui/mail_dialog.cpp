/*
 * Edits the mail recipients and the SMTP account in one dialog. load() copies both in and fills
 * the controls; the detail fields show one recipient at a time, number CurrentUser counted from 1.
 * Edits to that recipient stay in the controls until storeUser() copies them to users_, so a click
 * in the list, a deletion and OK call it first. accept() checks the account before it changes
 * host_, and the opener then reads both copies. Test mails leave through the sender set from
 * outside and report back later in the status line.
 */
#include "gui/dialog_buttons.h"
#include "mail_dialog.h"

#include "base/clock.h"
#include "base/settings_store.h"

#include <QApplication>
#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

namespace tev {

TFMail::TFMail(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Mail izveštaj"));
    auto* outer = new QVBoxLayout(this);
    // The dialog keeps to its size hint, so it grows and shrinks as the SMTP panel and the status
    // line are shown and hidden.
    outer->setSizeConstraint(QLayout::SetFixedSize);

    PSNTP = new QWidget(this);
    auto* smtp = new QFormLayout(PSNTP);
    smtp->setContentsMargins(0, 0, 0, 0);
    LEHost = new QLineEdit(PSNTP);
    LEPort = new QLineEdit(PSNTP);
    LEFrom = new QLineEdit(PSNTP);
    LEPass = new QLineEdit(PSNTP);
    LEPass->setEchoMode(QLineEdit::Password);
    smtp->addRow(QStringLiteral("Host (SMTP server)"), LEHost);
    smtp->addRow(QStringLiteral("Port"), LEPort);
    smtp->addRow(QStringLiteral("User/From"), LEFrom);
    smtp->addRow(QStringLiteral("Pass"), LEPass);
    outer->addWidget(PSNTP);
    // textEdited comes from typing and not from setText(), so the red mark lasts until the
    // operator starts to correct the field; load() has to clear it itself.
    connect(LEFrom, &QLineEdit::textEdited, this, [this] { markRed(LEFrom, false); });
    connect(LEPort, &QLineEdit::textEdited, this, [this] { markRed(LEPort, false); });

    GBUsers = new QGroupBox(QStringLiteral("Users"), this);
    auto* users = new QHBoxLayout(GBUsers);
    CLBUsers = new QListWidget(GBUsers);
    CLBUsers->setToolTip(QStringLiteral("Dozvola slanja meilova"));
    CLBUsers->setFixedWidth(170);
    users->addWidget(CLBUsers);
    auto* menu = new QMenu(this);
    menu->addAction(QStringLiteral("Send test mail"), this, &TFMail::MSendTestMailClick);
    menu->addAction(QStringLiteral("Delete user"), this, &TFMail::MDeleteUserClick);
    CLBUsers->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(CLBUsers, &QWidget::customContextMenuRequested, this,
            [this, menu](const QPoint& at) { menu->popup(CLBUsers->viewport()->mapToGlobal(at)); });
    // Ticking a box also has to select its entry, so both signals lead to the same handler. When
    // one click raises both, the second pass stores and shows the same user again. Changes made by
    // the dialog itself block the list's signals to stay out of here.
    connect(CLBUsers, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { CLBUsersClick(CLBUsers->row(item)); });
    connect(CLBUsers, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) { CLBUsersClick(CLBUsers->row(item)); });

    auto* detail = new QFormLayout;
    EName = new QLineEdit(GBUsers);
    EName->setToolTip(QStringLiteral("Ime korisnika"));
    EMail = new QLineEdit(GBUsers);
    EMail->setToolTip(QStringLiteral("Meil korisnika"));
    detail->addRow(EName);
    detail->addRow(EMail);
    CBPeriodic = new QCheckBox(QStringLiteral("Periodic"), GBUsers);
    CBAlarm = new QCheckBox(QStringLiteral("Alarm"), GBUsers);
    CBEnd = new QCheckBox(QStringLiteral("End report"), GBUsers);
    CBShort = new QCheckBox(QStringLiteral("Short"), GBUsers);
    // Disabled but still loaded and stored, so the flags a recipient already has survive OK.
    for (QCheckBox* c : {CBAlarm, CBEnd, CBShort})
        c->setEnabled(false);
    // The choices beside the old ones: alarm mails at once, the daily report's attachments.
    CBAlarmi = new QCheckBox(QStringLiteral("Alarmi"), GBUsers);
    CBAlarmi->setObjectName(QStringLiteral("CBAlarmi"));
    CBPrilogPNG = new QCheckBox(QStringLiteral("Grafik (PNG)"), GBUsers);
    CBPrilogPNG->setObjectName(QStringLiteral("CBPrilogPNG"));
    CBPrilogCSV = new QCheckBox(QStringLiteral("Merenja (CSV)"), GBUsers);
    CBPrilogCSV->setObjectName(QStringLiteral("CBPrilogCSV"));
    for (QCheckBox* c : {CBPeriodic, CBAlarm, CBEnd, CBShort, CBAlarmi, CBPrilogPNG, CBPrilogCSV})
        detail->addRow(c);
    auto* hour = new QHBoxLayout;
    ETime = new QLineEdit(GBUsers);
    ETime->setReadOnly(true);
    ETime->setToolTip(QStringLiteral("Vreme slanja meila"));
    ETime->setFixedWidth(60);
    UDTime = new QSpinBox(GBUsers);
    UDTime->setRange(0, 23);
    UDTime->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    UDTime->setFixedWidth(20);
    hour->addWidget(ETime);
    hour->addWidget(UDTime);
    hour->addStretch(1);
    detail->addRow(hour);
    users->addLayout(detail);
    outer->addWidget(GBUsers);
    // textChanged also fires when showUser() fills the field, so CurrentUser must already name the
    // user being shown, or another entry would be renamed. An empty list gives a null item.
    connect(EName, &QLineEdit::textChanged, this, [this](const QString& t) {
        if (QListWidgetItem* item = CLBUsers->item(CurrentUser - 1)) {
            // Renaming the item would raise itemChanged, and CLBUsersClick() would then store the
            // user while showUser() has filled just part of the fields.
            const QSignalBlocker block(CLBUsers);
            item->setText(t);
        }
    });
    connect(EMail, &QLineEdit::textEdited, this, [this] { markRed(EMail, false); });
    // The spin box is too narrow to show its number, so the hour is written beside it, padded to
    // two places: 7 becomes " 7:00".
    connect(UDTime, &QSpinBox::valueChanged, this, [this](int h) { ETime->setText(QString::asprintf("%2d:00", h)); });

    LStatus = new QLabel(this);
    LStatus->setWordWrap(true);
    LStatus->setMaximumWidth(380);
    LStatus->hide();
    outer->addWidget(LStatus);

    outer->addLayout(OkCancelRow(this));
    // Filtering at the application catches Alt+F2 whichever child has the focus. It also brings in
    // the events of other windows, which eventFilter() must sort out.
    qApp->installEventFilter(this);
}

// The normal colour comes from the style's standard palette, so the colour before the mark need
// not be remembered.
void TFMail::markRed(QLineEdit* e, bool red) {
    QPalette p = e->palette();
    p.setColor(QPalette::Text, red ? QColor(Qt::red) : e->style()->standardPalette().color(QPalette::Text));
    e->setPalette(p);
}

// An empty text hides the label, and the dialog gives its space back.
void TFMail::showStatus(const QString& text, bool error) {
    QPalette p = LStatus->palette();
    p.setColor(QPalette::WindowText, error ? QColor(Qt::red) : style()->standardPalette().color(QPalette::WindowText));
    LStatus->setPalette(p);
    LStatus->setText(text);
    LStatus->setVisible(!text.isEmpty());
}

void TFMail::load(const TMailHost& host, const TMailUsers& users, const TRegData& reg, int channel,
                  const QString& notice) {
    host_ = host;
    users_ = users;
    reg_ = reg;
    Channel = channel;
    PSNTP->hide();
    LEHost->setText(host.MailHost);
    LEPort->setText(host.MailPort);
    LEFrom->setText(host.MailUser);
    LEPass->setText(host.MailPass);
    LEPass->setEchoMode(QLineEdit::Password);
    markRed(LEFrom, false);
    markRed(LEPort, false);
    markRed(EMail, false);
    // Answers to test mails sent before this load() now carry an old number and are dropped.
    ++testMailId_;
    showStatus(notice, !notice.isEmpty());
    // Held to the end of load(): setting an item's flags or tick raises itemChanged, and
    // storeUser() would then overwrite the fresh users_ with what the controls still hold from
    // before.
    const QSignalBlocker block(CLBUsers);
    CLBUsers->clear();
    for (const TMailUser& u : users_) {
        auto* item = new QListWidgetItem(u.Name, CLBUsers);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(u.Enable ? Qt::Checked : Qt::Unchecked);
    }
    CLBUsers->setCurrentRow(0);
    // Set before showUser(), because the name field's handler uses it to find the list entry.
    CurrentUser = 1;
    showUser(1);
}

// n counts from 1, while users_ and the list rows count from 0; the list must already hold the
// entry.
void TFMail::showUser(int n) {
    const TMailUser& u = users_[size_t(n - 1)];
    {
        const QSignalBlocker block(CLBUsers);
        CLBUsers->item(n - 1)->setCheckState(u.Enable ? Qt::Checked : Qt::Unchecked);
    }
    EName->setText(u.Name);
    EMail->setText(u.Mail);
    CBPeriodic->setChecked(u.EPeriodic);
    CBAlarm->setChecked(u.EAlarm);
    CBEnd->setChecked(u.EReport);
    CBShort->setChecked(u.EShort);
    CBAlarmi->setChecked(u.Alarmi);
    CBPrilogPNG->setChecked(u.PrilogPNG);
    CBPrilogCSV->setChecked(u.PrilogCSV);
    UDTime->setValue(u.EPTime);
    // Written directly as well, since valueChanged stays silent when the value is the same: a
    // first user with hour 0 would otherwise leave the text empty.
    ETime->setText(QString::asprintf("%2d:00", u.EPTime));
}

// The controls hold one user's data, so n has to be the user they show; another number would copy
// that data over a different recipient.
void TFMail::storeUser(int n) {
    TMailUser& u = users_[size_t(n - 1)];
    u.Enable = CLBUsers->item(n - 1)->checkState() == Qt::Checked;
    u.Name = EName->text();
    u.Mail = EMail->text();
    u.EPeriodic = CBPeriodic->isChecked();
    u.EAlarm = CBAlarm->isChecked();
    u.EReport = CBEnd->isChecked();
    u.EShort = CBShort->isChecked();
    u.Alarmi = CBAlarmi->isChecked();
    u.PrilogPNG = CBPrilogPNG->isChecked();
    u.PrilogCSV = CBPrilogCSV->isChecked();
    u.EPTime = uint16_t(UDTime->value());
}

void TFMail::CLBUsersClick(int entry) {
    if (entry < 0 || entry >= kMailUserCount)
        return;
    // Must come before CurrentUser moves, while the controls still belong to the previous user. If
    // the shown entry itself was clicked, this also brings its record up to date for the check
    // below.
    storeUser(CurrentUser);
    CurrentUser = entry + 1;
    TMailUser& u = users_[size_t(entry)];
    QListWidgetItem* item = CLBUsers->item(entry);
    // An entry without a name or a valid address cannot stay ticked: ticking a blank one stores
    // Enable as true, the box is cleared here, and Enable is read back as false.
    if (u.Name.isEmpty() || !IsValidMail(u.Mail)) {
        const QSignalBlocker block(CLBUsers);
        item->setCheckState(Qt::Unchecked);
    }
    u.Enable = item->checkState() == Qt::Checked;
    showUser(CurrentUser);
    const QSignalBlocker block(CLBUsers);
    CLBUsers->setCurrentRow(entry);
}

// The list's signals are not blocked, so a real change of the tick runs CLBUsersClick() as the
// operator's own tick would: the entry becomes the shown one, and is unticked again if incomplete.
void TFMail::setEntryTicked(int entry, bool on) {
    CLBUsers->item(entry)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

void TFMail::MDeleteUserClick() {
    storeUser(CurrentUser);
    // The list's current row can differ from the user shown, as an arrow key moves it without a
    // click, so the shown user's edits are stored first. With no current row (-1) this picks user
    // 1.
    CurrentUser = std::max(0, CLBUsers->currentRow()) + 1;
    // The record is reset but its row stays, which keeps rows and users_ in step.
    users_[size_t(CurrentUser - 1)] = TMailUser{};
    showUser(CurrentUser);
}

void TFMail::MSendTestMailClick() {
    if (!IsValidMail(EMail->text())) {
        EMail->setFocus();
        markRed(EMail, true);
        QMessageBox::warning(this, windowTitle(), QStringLiteral("Meil nije korektan !"));
        return;
    }
    // Built from the controls, so an account or address can be tried before OK stores it.
    TSMail mail;
    mail.From = mail.User = LEFrom->text().trimmed();
    mail.To = EMail->text().trimmed();
    mail.Host = LEHost->text().trimmed();
    mail.Port = LEPort->text().trimmed();
    mail.Pass = LEPass->text();
    BuildTestMail(mail, reg_, Channel, Clock::instance().now());
    if (!send_)
        return;
    // Numbers this test. If the first load() made the counter 1, two tests take 2 and 3, and a
    // late answer to 2 no longer matches and is ignored.
    const int id = ++testMailId_;
    showStatus(QStringLiteral("Test meil za %1 se šalje ...").arg(mail.To), false);
    // The answer may arrive after the dialog is destroyed; the guarded pointer is then null.
    QPointer<TFMail> self(this);
    send_(mail, [self, id, to = mail.To](const QString& reason) {
        if (!self || id != self->testMailId_)
            return;
        if (reason.isEmpty()) {
            self->showStatus(QStringLiteral("Test meil za %1 je poslat.").arg(to), false);
        } else {
            markRed(self->EMail, true);
            self->showStatus(QStringLiteral("Test meil za %1 nije poslat: %2").arg(to, reason), true);
        }
    });
}

// A password made readable earlier is masked again when the panel opens.
void TFMail::toggleSmtpPanel() {
    const bool show = !PSNTP->isVisible();
    if (show)
        LEPass->setEchoMode(QLineEdit::Password);
    PSNTP->setVisible(show);
}

void TFMail::refuseField(QLineEdit* field, const QString& message) {
    // The panel has to be visible for its field to take the focus; toggling it when already open
    // would hide it.
    if (!PSNTP->isVisible())
        toggleSmtpPanel();
    markRed(field, true);
    field->setFocus();
    QMessageBox::warning(this, windowTitle(), message);
}

// A refused address or port returns before host_ is touched and leaves the dialog open. A refused
// password does not: the dialog still closes with OK.
void TFMail::accept() {
    if (!IsValidMail(LEFrom->text())) {
        refuseField(LEFrom, QStringLiteral("\"User/From\": adresa pošiljaoca nije korektna !"));
        return;
    }
    if (!MailPortNumber(LEPort->text())) {
        refuseField(LEPort, QStringLiteral("\"Port\": mora biti broj od 1 do 65535 !"));
        return;
    }
    // A new password that cannot be kept protected is not taken: the old one stays.
    passRefusal_.clear();
    // host_ still holds the loaded password here, so this finds a real change. An empty password
    // has nothing to protect and skips the check.
    if (LEPass->text() != host_.MailPass && !LEPass->text().isEmpty()) {
        passRefusal_ = MailPassStoreProblem();
        if (!passRefusal_.isEmpty()) {
            QMessageBox::warning(this, windowTitle(), passRefusal_);
            // Put back in the field, because the field is what gets copied to host_ below.
            LEPass->setText(host_.MailPass);
        }
    }
    host_.MailHost = LEHost->text();
    host_.MailPort = LEPort->text().trimmed();
    host_.MailUser = LEFrom->text();
    host_.MailPass = LEPass->text();
    storeUser(CurrentUser);
    QDialog::accept();
}

bool TFMail::eventFilter(QObject* watched, QEvent* event) {
    // The click is not consumed, so it still places the cursor in the field.
    if (watched == LEPass && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        LEPass->setEchoMode(LEPass->echoMode() == QLineEdit::Password ? QLineEdit::Normal : QLineEdit::Password);
    // Alt+F2 from any control of the dialog.
    if (event->type() == QEvent::KeyPress && isVisible()) {
        auto* k = static_cast<QKeyEvent*>(event);
        auto* w = qobject_cast<QWidget*>(watched);
        // Keys pressed in other windows also pass through here; only those sent to a widget of
        // this dialog may toggle the panel. Returning true stops the key, otherwise
        // keyPressEvent() could toggle the panel straight back.
        if (w && w->window() == this && k->key() == Qt::Key_F2 && (k->modifiers() & Qt::AltModifier)) {
            toggleSmtpPanel();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TFMail::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F2 && (event->modifiers() & Qt::AltModifier)) {
        toggleSmtpPanel();
        return;
    }
    // QDialog handles Esc and Enter here.
    QDialog::keyPressEvent(event);
}

} // namespace tev
