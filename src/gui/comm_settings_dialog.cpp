#include "gui/dialog_buttons.h"
#include "comm_settings_dialog.h"

#include "link/line_settings.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace tev {

namespace {

// Holds the PortState as an int; ECOMDropDown sets it and PortDelegate reads it.
constexpr int PortStateRole = Qt::UserRole + 1;
constexpr int PortNameRole = Qt::UserRole + 2;

// Ports that are used or disabled are drawn italic and struck out, and cannot be chosen.
class PortDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // The base call fills the option, font included, so the changes come after it. This is only
    // the look; the item flags set in ECOMDropDown are what prevents choosing.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const int state = index.data(PortStateRole).toInt();
        if (state == int(PortState::Used) || state == int(PortState::Disabled)) {
            option->font.setItalic(true);
            option->font.setStrikeOut(true);
        }
    }
};

QSpinBox* spin(QWidget* parent, int lo, int hi) {
    auto* s = new QSpinBox(parent);
    s->setRange(lo, hi);
    return s;
}

QComboBox* combo(QWidget* parent, const QStringList& items, bool editable = true) {
    auto* c = new QComboBox(parent);
    c->addItems(items);
    c->setEditable(editable);
    return c;
}

// A line parameter's box shows what the stored value means: that item, or, when the meaning is
// none of the items (5 data bits, one and a half stop bits), no item and the meaning as the box's
// text. Such a value is kept until the operator picks an item.
void showLineWord(QComboBox* box, const QString& word) {
    const int i = box->findText(word);
    box->setCurrentIndex(i);
    box->setPlaceholderText(i < 0 ? word : QString());
}
QString lineWord(const QComboBox* box, const QString& stored) {
    return box->currentIndex() < 0 ? stored : box->currentText();
}

// One group of controls, the unit that TCommSetupB hides.
QWidget* panel(QVBoxLayout* into, const QString& name, const QList<QPair<QString, QWidget*>>& rows) {
    // Made without a parent; into->addWidget gives it one. The object name is what panelShown
    // searches by.
    auto* p = new QWidget;
    p->setObjectName(name);
    auto* form = new QFormLayout(p);
    form->setContentsMargins(0, 0, 0, 0);
    for (const auto& [label, w] : rows)
        form->addRow(label, w);
    into->addWidget(p);
    return p;
}

} // namespace

// The port box: its list is rebuilt from the system each time it drops down.
class PortComboBox : public QComboBox {
public:
    // NoInsert keeps typed text out of the list, so its rows go on matching ports_. The delegate
    // gets this box as parent because setItemDelegate takes no ownership.
    PortComboBox(TFormCommunications* owner, QWidget* parent) : QComboBox(parent), owner_(owner) {
        setEditable(true);
        setItemDelegate(new PortDelegate(this));
        setInsertPolicy(QComboBox::NoInsert);
    }
    // The list has to be rebuilt before the base class opens the popup, or the popup would show
    // the previous ports.
    void showPopup() override {
        owner_->ECOMDropDown();
        QComboBox::showPopup();
    }

private:
    TFormCommunications* owner_;
};

TFormCommunications::TFormCommunications(QWidget* parent)
    : QDialog(parent), portLister_([] { return ListSerialPorts(); }) {
    setWindowTitle(QStringLiteral("Podešavanje"));
    auto* outer = new QVBoxLayout(this);
    auto* group = new QGroupBox(QStringLiteral("Komunikacija"), this);
    group->setObjectName(QStringLiteral("GBKomunikacija"));
    auto* v = new QVBoxLayout(group);
    outer->addWidget(group);

    RGTip = new QWidget(group);
    RGTip->setObjectName(QStringLiteral("RGTip"));
    auto* tipBox = new QHBoxLayout(RGTip);
    tipBox->setContentsMargins(0, 0, 0, 0);
    comButton_ = new QRadioButton(QStringLiteral("COM Port"), RGTip);
    tcpButton_ = new QRadioButton(QStringLiteral("TCP server"), RGTip);
    tipBox->addWidget(comButton_);
    tipBox->addWidget(tcpButton_);
    // idClicked reports the user's clicks only, not setChecked, which is why load calls RGTipClick
    // itself.
    auto* tip = new QButtonGroup(this);
    tip->addButton(comButton_, 0);
    tip->addButton(tcpButton_, 1);
    connect(tip, &QButtonGroup::idClicked, this, [this] { RGTipClick(); });
    v->addWidget(RGTip);

    ECOM = new PortComboBox(this, this);
    // activated comes for a user's choice even when the same row is picked again, so ECOMSelect
    // can put the plain port name back each time.
    connect(ECOM, qOverload<int>(&QComboBox::activated), this, &TFormCommunications::ECOMSelect);
    PCom = panel(v, QStringLiteral("PCom"), {{QStringLiteral("COM Port"), ECOM}});
    ETCPHost = new QLineEdit(this);
    ETCPort = new QLineEdit(this);
    PTcp = panel(v, QStringLiteral("PTcp"), {{QStringLiteral("TCP Adresa"), ETCPHost}, {QStringLiteral("TCP Port"), ETCPort}});
    UDAdresa = spin(this, 1, 64);
    PAdresa = panel(v, QStringLiteral("PAdresa"), {{QStringLiteral("Adresa"), UDAdresa}});
    EMAdresa = new QLineEdit(this);
    PMAdresa = panel(v, QStringLiteral("PMAdresa"), {{QStringLiteral("Maska"), EMAdresa}});
    // The baud may be typed ("user"), digits only; the other line parameters are chosen from their
    // lists. All four go word for word into the gateway's set-up line.
    EBaud = combo(this, BaudItems());
    EBaud->setInsertPolicy(QComboBox::NoInsert);
    // Limits typing to at most seven digits, but still lets an empty field or a 0 through; the
    // value itself is judged by baudValid on OK.
    EBaud->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,7}")), EBaud));
    // "user" is no rate but an invitation to type one: the word is cleared and the cursor put into
    // the field.
    connect(EBaud, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        if (EBaud->itemText(index) == QLatin1String("user")) {
            EBaud->clearEditText();
            EBaud->setFocus();
        }
    });
    PBaud = panel(v, QStringLiteral("PBaud"), {{QStringLiteral("Baud"), EBaud}});
    EParity = combo(this, ParityItems(), false);
    EDataB = combo(this, DataBitsItems(), false);
    EStopB = combo(this, StopBitsItems(), false);
    PData = panel(v, QStringLiteral("PData"),
                  {{QStringLiteral("Parity"), EParity}, {QStringLiteral("Data bits"), EDataB}, {QStringLiteral("Stop bits"), EStopB}});
    // The upper limits of the spin boxes fit the integer types store casts to, for example 32000
    // in uint16_t and 64 in uint8_t. Keep that so when widening a range.
    UDTimeOut = spin(this, 0, 1000);
    PTimeOut = panel(v, QStringLiteral("PTimeOut"), {{QStringLiteral("Time out"), UDTimeOut}});
    UDRetrying = spin(this, 1, 10);
    PRetrying = panel(v, QStringLiteral("PRetrying"), {{QStringLiteral("Retrying"), UDRetrying}});
    UDWRec = spin(this, 0, 1000);
    UDWTrans = spin(this, 0, 1000);
    UDRWR = spin(this, 0, 100);
    PWait = panel(v, QStringLiteral("PWait"),
                  {{QStringLiteral("Wait receive"), UDWRec}, {QStringLiteral("Wait transmit"), UDWTrans},
                   {QStringLiteral("Repeat wait rec"), UDRWR}});
    UDScan = spin(this, 0, 32000);
    PScanPer = panel(v, QStringLiteral("PScanPer"), {{QStringLiteral("Scan period"), UDScan}});
    CBRedirect = new QCheckBox(QStringLiteral("Redirect"), this);
    UDRAdresa = spin(this, 1, 64);
    ERMAdresa = new QLineEdit(this);
    PRedir = panel(v, QStringLiteral("PRedir"),
                   {{QString(), CBRedirect}, {QStringLiteral("Redirect adresa"), UDRAdresa}, {QStringLiteral("R maska"), ERMAdresa}});
    connect(CBRedirect, &QCheckBox::clicked, this, &TFormCommunications::CBRedirectClick);
    CBSimple = new QCheckBox(QStringLiteral("Simple"), this);
    PSimple = panel(v, QStringLiteral("PSimple"), {{QString(), CBSimple}});
    connect(CBSimple, &QCheckBox::clicked, this, &TFormCommunications::CBRedirectClick);

    outer->addLayout(OkCancelRow(this));
    // Ties the window to its size hint: it shrinks and grows with the panels shown, and the user
    // cannot resize it.
    outer->setSizeConstraint(QLayout::SetFixedSize);
}

QComboBox* TFormCommunications::portBox() const { return ECOM; }

void TFormCommunications::load(const TCommSetup& s, const TCommSetupB& visible, bool linkHeld) {
    visible_ = visible;
    linkHeld_ = linkHeld;
    linkChanged_ = lineChanged_ = false;
    (s.Type == 0 ? comButton_ : tcpButton_)->setChecked(true);
    currentPort_ = s.COMPort;
    ECOM->clear();
    ECOM->setEditText(s.COMPort);
    ETCPHost->setText(s.TCPHost);
    ETCPort->setText(s.TCPPort);
    UDAdresa->setValue(s.Address);
    EMAdresa->setText(QString::number(s.MAddress));
    EBaud->setEditText(s.Baud);
    showLineWord(EParity, ParityWord(s.Parity));
    showLineWord(EDataB, DataBitsWord(s.DataBits));
    showLineWord(EStopB, StopBitsWord(s.StopBits));
    UDTimeOut->setValue(s.TimeOut);
    UDRetrying->setValue(s.Retrying);
    UDWRec->setValue(s.WaitBeforeReceive);
    UDWTrans->setValue(s.WaitBeforeSend);
    UDRWR->setValue(s.RepeatWait);
    UDScan->setValue(s.ScanPeriod);
    CBRedirect->setChecked(s.EnableRedirect);
    UDRAdresa->setValue(s.RedirectAddress);
    ERMAdresa->setText(QString::number(s.MRedirectAddress));
    CBSimple->setChecked(s.SimplCom);
    RGTipClick();
    CBRedirectClick();
    showAll_ = false;
    applyVisibility();
}

// While the link is held all four controls are locked whatever the type; otherwise only the fields
// of the chosen type can be edited.
void TFormCommunications::RGTipClick() {
    if (linkHeld_) {
        for (QWidget* w : {static_cast<QWidget*>(RGTip), static_cast<QWidget*>(ECOM), static_cast<QWidget*>(ETCPHost),
                           static_cast<QWidget*>(ETCPort)})
            w->setEnabled(false);
        return;
    }
    const bool com = comButton_->isChecked();
    ECOM->setEnabled(com);
    ETCPHost->setEnabled(!com);
    ETCPort->setEnabled(!com);
}

// Disabling only stops editing: the redirect address is still stored, and the R mask still checked
// and stored, with the box unticked.
void TFormCommunications::CBRedirectClick() {
    const bool on = CBRedirect->isChecked();
    UDRAdresa->setEnabled(on);
    ERMAdresa->setEnabled(on);
}

// A panel is seen if its flag is set or showAll_ is on. Hidden fields keep their values and still
// count in done and store.
void TFormCommunications::applyVisibility() {
    const TCommSetupB& b = visible_;
    const bool all = showAll_;
    RGTip->setVisible(all || b.TypeComE);
    PCom->setVisible(all || b.COMPortE);
    PTcp->setVisible(all || b.TCPHostE);
    PAdresa->setVisible(all || b.AddressE);
    PMAdresa->setVisible(all || b.MAddressE);
    PBaud->setVisible(all || b.BaudRateE);
    PData->setVisible(all || b.PDS);
    PTimeOut->setVisible(all || b.TimeOutE);
    PRetrying->setVisible(all || b.RetryingE);
    PWait->setVisible(all || b.WaitTimeE);
    PScanPer->setVisible(all || b.ScanPerE);
    PRedir->setVisible(all || b.RedirectE);
    PSimple->setVisible(all || b.SimplComE);
    // The redirect mask has no flag of its own; its row, label included, follows the flag of the
    // main mask.
    const bool mask = all || b.MAddressE;
    if (auto* form = qobject_cast<QFormLayout*>(PRedir->layout()))
        form->setRowVisible(ERMAdresa, mask);
    findChild<QGroupBox*>(QStringLiteral("GBKomunikacija"))->setVisible(true);
    adjustSize();
}

// isVisibleTo tells whether the panel would be seen once the dialog is shown, so the answer holds
// before that as well. An unknown name gives false.
bool TFormCommunications::panelShown(const QString& name) const {
    const QWidget* w = findChild<QWidget*>(name);
    return w && w->isVisibleTo(this);
}

void TFormCommunications::FormDblClick() {
    showAll_ = !showAll_;
    applyVisibility();
}

// Gets the double clicks that no control inside the dialog has taken for itself; a second one
// hides the extra panels again.
void TFormCommunications::mouseDoubleClickEvent(QMouseEvent*) { FormDblClick(); }

// Row k of the new list is ports_[k], which ECOMSelect relies on, so no entry may be left out or
// sorted here alone.
void TFormCommunications::ECOMDropDown() {
    ports_ = portLister_ ? portLister_() : QList<PortListEntry>{};
    const QString text = ECOM->currentText();
    // The box is the model's parent, so Qt deletes the old model when setModel puts in the next
    // one.
    auto* model = new QStandardItemModel(ECOM);
    // Starting from the box's own width keeps the popup from being narrower than the box.
    int widest = ECOM->width();
    const QFontMetrics fm(ECOM->font());
    for (const PortListEntry& p : ports_) {
        auto* item = new QStandardItem(p.displayName.trimmed() + QStringLiteral(" (") + PortStateText(p.state) +
                                       QLatin1Char(')'));
        item->setData(int(p.state), PortStateRole);
        item->setData(p.portName.trimmed(), PortNameRole);
        // Without these flags the row can be seen but not picked.
        if (p.state != PortState::Free)
            item->setFlags(item->flags() & ~(Qt::ItemIsSelectable | Qt::ItemIsEnabled));
        model->appendRow(item);
        widest = std::max(widest, fm.horizontalAdvance(item->text()) + 8 + 20);
    }
    ECOM->setModel(model);
    // setModel selects a row and overwrites the edit text, so the text saved above is put back, or
    // the current port if it was empty.
    ECOM->setEditText(text.isEmpty() ? currentPort_ : text);
    ECOM->view()->setMinimumWidth(widest);
}

// By now Qt has put the whole row text, name and state in brackets, into the field. It is replaced
// by the bare port name, which is what store reads; a row that is not free brings back the
// previous port.
void TFormCommunications::ECOMSelect(int index) {
    if (index >= 0 && index < ports_.size() && ports_[index].state == PortState::Free)
        currentPort_ = ports_[index].portName.trimmed();
    ECOM->setEditText(currentPort_);
}

namespace {
// Gives the mask as a decimal number, or -1 if it does not read or will not fit a uint8_t: " 12 "
// gives 12, while "", "256" and "0x10" give -1.
int maskValue(const QLineEdit* e) {
    bool ok = false;
    const int v = e->text().trimmed().toInt(&ok);
    return (ok && v >= 0 && v <= 255) ? v : -1;
}
} // namespace

bool TFormCommunications::masksValid() const { return maskValue(EMAdresa) >= 0 && maskValue(ERMAdresa) >= 0; }

bool TFormCommunications::baudValid() const { return IsBaudNumber(EBaud->currentText()); }

// QDialog passes both OK and Cancel through here. Returning without the base call keeps the dialog
// open with the entries as typed; Cancel skips the checks.
void TFormCommunications::done(int result) {
    if (result == QDialog::Accepted && !masksValid()) {
        QMessageBox::warning(this, windowTitle(), QStringLiteral("Maska mora biti broj od 0 do 255."));
        return;
    }
    if (result == QDialog::Accepted && !baudValid()) {
        QMessageBox::warning(this, windowTitle(), QStringLiteral("Baud mora biti broj od 1 do %1.").arg(kMaxBaud));
        return;
    }
    QDialog::done(result);
}

void TFormCommunications::store(TCommSetup& s) {
    const int mask = maskValue(EMAdresa);
    const int rmask = maskValue(ERMAdresa);
    if (mask < 0 || rmask < 0 || !baudValid())
        return;
    const int type = comButton_->isChecked() ? 0 : 1;
    const QString port = ECOM->currentText();
    linkChanged_ = type != s.Type || port != s.COMPort || ETCPHost->text() != s.TCPHost || ETCPort->text() != s.TCPPort;
    const QString parity = lineWord(EParity, s.Parity);
    const QString dataBits = lineWord(EDataB, s.DataBits);
    const QString stopBits = lineWord(EStopB, s.StopBits);
    lineChanged_ = EBaud->currentText() != s.Baud || ParityWord(parity) != ParityWord(s.Parity) ||
                   DataBitsWord(dataBits) != DataBitsWord(s.DataBits) ||
                   StopBitsWord(stopBits) != StopBitsWord(s.StopBits) || UDTimeOut->value() != s.TimeOut ||
                   UDRetrying->value() != s.Retrying;
    s.Type = type;
    s.COMPort = port;
    s.TCPHost = ETCPHost->text();
    s.TCPPort = ETCPort->text();
    s.Address = uint8_t(UDAdresa->value());
    s.MAddress = uint8_t(mask);
    s.Baud = EBaud->currentText();
    s.Parity = parity;
    s.DataBits = dataBits;
    s.StopBits = stopBits;
    s.TimeOut = uint16_t(UDTimeOut->value());
    s.Retrying = uint8_t(UDRetrying->value());
    s.WaitBeforeReceive = uint16_t(UDWRec->value());
    s.WaitBeforeSend = uint16_t(UDWTrans->value());
    s.RepeatWait = uint8_t(UDRWR->value());
    s.ScanPeriod = uint16_t(UDScan->value());
    s.EnableRedirect = CBRedirect->isChecked();
    s.RedirectAddress = uint8_t(UDRAdresa->value());
    s.MRedirectAddress = uint8_t(rmask);
    s.SimplCom = CBSimple->isChecked();
}

} // namespace tev
