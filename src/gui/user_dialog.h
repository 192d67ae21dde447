#pragma once

#include "base/records.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;

namespace tev {

// "Korisnik": company, user name and e-mail, and the start with the system (the autostart entry,
// written or removed at the click; when the system refuses, a message says why and the box goes back).
class TFSettings : public QDialog {
public:
    TFSettings(QString programPath, QWidget* parent = nullptr);
    // FormShow: the record into the edits, the box ticked when this channel's entry starts this program.
    void load(const TRegData& data, int channel);
    TRegData edited() const;
    void CBStartWindowsClick(bool on);

    QLineEdit* companyEdit() const { return LEFirma; }
    QLineEdit* userEdit() const { return LEKoris; }
    QLineEdit* mailEdit() const { return LEmeil; }
    QCheckBox* startBox() const { return CBStartWindows; }
    // Tests: where the autostart entry goes instead of the system's place (see Autostart).
    void setAutostartConfigDir(const QString& dir) { configDir_ = dir; }

private:
    QString program_;
    QString configDir_;
    int channel_ = 1;
    QLineEdit *LEFirma, *LEKoris, *LEmeil;
    QCheckBox* CBStartWindows;
};

} // namespace tev
