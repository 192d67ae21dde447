#include "gui/dialog_buttons.h"
#include "options_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

namespace tev {

TFormOptions::TFormOptions(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Opcije"));
    auto* outer = new QVBoxLayout(this);

    auto* tip = new QGroupBox(QStringLiteral("Tip fajla"), this);
    auto* tipBox = new QVBoxLayout(tip);
    excel_ = new QRadioButton(QStringLiteral("Excel file"), tip);
    text_ = new QRadioButton(QStringLiteral("TXT file"), tip);
    tipBox->addWidget(excel_);
    tipBox->addWidget(text_);
    auto* tipGroup = new QButtonGroup(this);
    tipGroup->addButton(excel_, 0);
    tipGroup->addButton(text_, 1);
    connect(tipGroup, &QButtonGroup::idClicked, this, [this](int id) {
        if (options_)
            options_->TipFile = id;
        RGTipClick();
    });
    outer->addWidget(tip);

    auto* fileRow = new QHBoxLayout;
    EBatchFolder = new QLineEdit(this);
    ButtonPath = new QPushButton(QStringLiteral("..."), this);
    ButtonPath->setFixedWidth(30);
    fileRow->addWidget(EBatchFolder, 1);
    fileRow->addWidget(ButtonPath);
    outer->addLayout(fileRow);
    connect(EBatchFolder, &QLineEdit::textEdited, this, [this](const QString& t) {
        if (options_)
            options_->Excel = t;
    });
    connect(ButtonPath, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Selekt folder za excel tabelu"),
                                                          EBatchFolder->text(),
                                                          QStringLiteral("Tabele (*.xls *.xlsx *.ods);;Svi fajlovi (*)"));
        if (file.isEmpty())
            return;
        EBatchFolder->setText(file);
        if (options_)
            options_->Excel = file;
    });

    RGDel = new QGroupBox(QStringLiteral("Delimiter"), this);
    auto* delBox = new QHBoxLayout(RGDel);
    comma_ = new QRadioButton(QStringLiteral(" , "), RGDel);
    tab_ = new QRadioButton(QStringLiteral("TAB"), RGDel);
    delBox->addWidget(comma_);
    delBox->addWidget(tab_);
    auto* delGroup = new QButtonGroup(this);
    delGroup->addButton(comma_, 0);
    delGroup->addButton(tab_, 1);
    connect(delGroup, &QButtonGroup::idClicked, this, [this](int id) {
        if (options_)
            options_->Delimiter = id;
    });
    outer->addWidget(RGDel);

    auto* form = new QFormLayout;
    CBPeriodArhiv = new QComboBox(this);
    CBPeriodArhiv->addItems({"ne", "1 min", "2 min", "10 min", "30 min", "1 h", "2 h", "3 h", "4 h", "6 h", "12 h", "24 h"});
    connect(CBPeriodArhiv, &QComboBox::currentTextChanged, this, [this](const QString& t) {
        if (options_)
            options_->PeriodArhiv = t;
    });
    form->addRow(QStringLiteral("Period arhiv:"), CBPeriodArhiv);
    UDFS = new QSpinBox(this);
    UDFS->setRange(0, 72);
    form->addRow(QStringLiteral("Font"), UDFS);
    outer->addLayout(form);
    CBDayArhiva = new QCheckBox(QStringLiteral("Dnevna arhiva na 1 min"), this);
    CBLogFile = new QCheckBox(QStringLiteral("Enable Log file"), this);
    connect(CBDayArhiva, &QCheckBox::toggled, this, [this](bool on) {
        if (options_)
            options_->DnevnaArhiva = on;
    });
    connect(CBLogFile, &QCheckBox::toggled, this, [this](bool on) {
        if (options_)
            options_->EnableLogFile = on;
    });
    outer->addWidget(CBDayArhiva);
    outer->addWidget(CBLogFile);

    outer->addLayout(OkCancelRow(this));
    resize(360, sizeHint().height());
}

void TFormOptions::load(TOptions* options, int fontSize) {
    options_ = nullptr;  // filling the controls writes nothing
    UDFS->setValue(fontSize);
    (options->TipFile == 0 ? excel_ : text_)->setChecked(true);
    EBatchFolder->setText(options->Excel);
    (options->Delimiter == 0 ? comma_ : tab_)->setChecked(options->Delimiter == 0 || options->Delimiter == 1);
    {
        const QSignalBlocker block(CBPeriodArhiv);
        CBPeriodArhiv->setCurrentText(options->PeriodArhiv);
    }
    CBDayArhiva->setChecked(options->DnevnaArhiva);
    CBLogFile->setChecked(options->EnableLogFile);
    options_ = options;
    RGTipClick();
}

void TFormOptions::RGTipClick() {
    const bool excel = excel_->isChecked();
    EBatchFolder->setEnabled(excel);
    ButtonPath->setEnabled(excel);
    RGDel->setEnabled(!excel);
}

int TFormOptions::fontSize() const { return UDFS->value(); }

} // namespace tev
