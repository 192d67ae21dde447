#pragma once

#include "base/records.h"
#include "plant/plant_settings.h"
#include "web/web_settings.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QWidget;

namespace tev {

// "Opcije": export, archive and log options and the tables' font size. Every control writes into
// the options at once, so "odbaci" does not undo them; the font size is taken only on OK.
class TFormOptions : public QDialog {
public:
    explicit TFormOptions(QWidget* parent = nullptr);
    // FormShow. `options` is written by the controls from now on.
    void load(TOptions* options, int fontSize);
    int fontSize() const;
    // The web server's group: shown from `web`; webOptions() gives them back as edited, with a
    // new password (when one was typed) turned into its verifier.
    void loadWeb(const TWebOptions& web);
    TWebOptions webOptions() const;
    // The MQTT group: shown from `plant` (defaults that depend on the PC shown as hints);
    // plantOptions() gives them back as edited (an empty password field keeps the stored one).
    void loadPlant(const TPlantOptions& plant, int channel);
    TPlantOptions plantOptions() const;
    // "prihvati" closes only when the MQTT group, if on, can be used; else it says why.
    void accept() override;

    QRadioButton* excelButton() const { return excel_; }
    QRadioButton* textButton() const { return text_; }
    QLineEdit* fileEdit() const { return EBatchFolder; }
    QPushButton* fileButton() const { return ButtonPath; }
    QWidget* delimiterGroup() const { return RGDel; }
    QComboBox* periodBox() const { return CBPeriodArhiv; }
    QCheckBox* logBox() const { return CBLogFile; }
    QCheckBox* webBox() const { return CBWeb; }
    QLineEdit* webAddressEdit() const { return LEWebAddress; }
    QSpinBox* webPortBox() const { return UDWebPort; }
    QLineEdit* webPasswordEdit() const { return LEWebPass; }
    QCheckBox* webNoPasswordBox() const { return CBWebNoPass; }
    QCheckBox* mqttBox() const { return CBMqtt; }
    QLineEdit* mqttHostEdit() const { return LEMqttHost; }
    QSpinBox* mqttPortBox() const { return UDMqttPort; }
    QLineEdit* mqttUserEdit() const { return LEMqttUser; }
    QLineEdit* mqttPasswordEdit() const { return LEMqttPass; }
    QLineEdit* mqttCaEdit() const { return LEMqttCA; }
    QLineEdit* mqttCertEdit() const { return LEMqttCert; }
    QLineEdit* mqttKeyEdit() const { return LEMqttKey; }
    QLineEdit* mqttPrefixEdit() const { return LEMqttPrefix; }
    QLabel* mqttProblemLabel() const { return LMqttProblem; }
    QLabel* mqttNoteLabel() const { return LMqttNote; }

protected:
    // OK keeps the dialog open, with a message, while the web group asks for what cannot run.
    void done(int result) override;
    // Every opening starts from the height its content needs.
    void showEvent(QShowEvent* event) override;

private:
    void RGTipClick();
    // Why the web group, as edited, cannot run (in the program's language), and the field to mend;
    // empty when it can.
    QString webProblem(QWidget** field) const;
    // The MQTT group's note: a login that would cross the network readable.
    void updateMqttNote();
    // The dialog's height for what its messages show now, the same at every opening.
    void fitHeight();

    TOptions* options_ = nullptr;
    QRadioButton *excel_, *text_, *comma_, *tab_;
    QLineEdit* EBatchFolder;
    QPushButton* ButtonPath;
    QWidget* RGDel;
    QComboBox* CBPeriodArhiv;
    QSpinBox* UDFS;
    QCheckBox *CBDayArhiva, *CBLogFile;
    TWebOptions web_;
    QCheckBox *CBWeb, *CBWebNoPass;
    QLineEdit *LEWebAddress, *LEWebPass, *LEWebCert, *LEWebKey;
    QSpinBox* UDWebPort;
    TPlantOptions plant_;
    QCheckBox *CBMqtt, *CBMqttDiscovery, *CBMqttNoPass;
    QLineEdit *LEMqttHost, *LEMqttUser, *LEMqttPass, *LEMqttId, *LEMqttPrefix, *LEMqttCA, *LEMqttCert, *LEMqttKey;
    QSpinBox* UDMqttPort;
    QLabel* LMqttProblem;
    QLabel* LMqttNote;
};

} // namespace tev
