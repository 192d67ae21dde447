#pragma once

#include "link/port_list.h"
#include "base/records.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QWidget;

namespace tev {

class PortComboBox;

// "Podešavanje": the communication settings. Works on a copy shown in its controls; the record is
// changed only by OK. Groups hidden by TCommSetupB appear with a double click on the window.
class TFormCommunications : public QDialog {
    Q_OBJECT
public:
    using PortLister = std::function<QList<PortListEntry>()>;
    explicit TFormCommunications(QWidget* parent = nullptr);

    // Fills the controls (FormShow). `linkHeld`: the scan holds the link, so its kind and address stay.
    void load(const TCommSetup& setup, const TCommSetupB& visible, bool linkHeld);
    // After OK: sets the change flags and stores the controls into `setup`.
    void store(TCommSetup& setup);
    bool linkChanged() const { return linkChanged_; }
    bool lineChanged() const { return lineChanged_; }

    void setPortLister(PortLister lister) { portLister_ = std::move(lister); }
    void FormDblClick();
    void ECOMDropDown();
    void ECOMSelect(int index);
    bool panelShown(const QString& name) const;

    QComboBox* portBox() const;
    QSpinBox* timeOutBox() const { return UDTimeOut; }
    QComboBox* baudBox() const { return EBaud; }
    QLineEdit* maskEdit() const { return EMAdresa; }
    QLineEdit* hostEdit() const { return ETCPHost; }
    QRadioButton* tcpButton() const { return tcpButton_; }
    QLineEdit* tcpPortEdit() const { return ETCPort; }
    QSpinBox* scanPeriodBox() const { return UDScan; }

    // OK is refused (with a message) while a mask is not a number from 0 to 255.
    bool masksValid() const;
    // OK is refused likewise while the baud is not a number.
    bool baudValid() const;
    QComboBox* parityBox() const { return EParity; }
    QComboBox* dataBitsBox() const { return EDataB; }
    QComboBox* stopBitsBox() const { return EStopB; }
    void done(int result) override;

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void applyVisibility();
    void RGTipClick();
    void CBRedirectClick();

    TCommSetupB visible_;
    bool showAll_ = false;
    bool linkHeld_ = false;
    bool linkChanged_ = false;
    bool lineChanged_ = false;
    QString currentPort_;
    QList<PortListEntry> ports_;
    PortLister portLister_;

    QWidget* RGTip = nullptr;
    QRadioButton* comButton_ = nullptr;
    QRadioButton* tcpButton_ = nullptr;
    QWidget *PCom, *PTcp, *PAdresa, *PMAdresa, *PBaud, *PData, *PTimeOut, *PRetrying, *PWait, *PScanPer, *PRedir,
        *PSimple;
    PortComboBox* ECOM = nullptr;
    QLineEdit *ETCPHost, *ETCPort, *EMAdresa, *ERMAdresa;
    QSpinBox *UDAdresa, *UDTimeOut, *UDRetrying, *UDWRec, *UDWTrans, *UDRWR, *UDScan, *UDRAdresa;
    QComboBox *EBaud, *EParity, *EDataB, *EStopB;
    QCheckBox *CBRedirect, *CBSimple;
    QWidget* rmaskRow_ = nullptr;
};

} // namespace tev
