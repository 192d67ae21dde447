#include "alarm_windows.h"

#include "base/clock.h"
#include "gui/dialog_buttons.h"
#include "gui/lamp_widget.h"
#include "session/alarm_hub.h"

#include <QAction>
#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace tev {

namespace {

constexpr std::array<AlarmSeries, kAlarmSeriesKinds> kSeries{AlarmSeries::Emc, AlarmSeries::Temp, AlarmSeries::Drvo};

QString seriesCaption(AlarmSeries s) {
    switch (s) {
    case AlarmSeries::Emc: return QStringLiteral("EMC (%)");
    case AlarmSeries::Temp: return QStringLiteral("Temperatura (°C)");
    case AlarmSeries::Drvo: return QStringLiteral("Vlaga drveta (%)");
    }
    return {};
}

QString limitText(const std::optional<double>& v) { return v ? AlarmNumberText(*v) : QString(); }

QLineEdit* ruleField(QWidget* parent, const QString& name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setMaximumWidth(70);
    return e;
}

// Reads a field into `out`; an empty field is "none" where `optional`, else a fault.
class FieldReader {
public:
    QStringList faults;
    void number(QLineEdit* e, const QString& what, std::optional<double>& out) {
        const QString t = e->text().trimmed();
        if (t.isEmpty()) {
            out.reset();
            return;
        }
        if (auto v = ParseAlarmNumber(t))
            out = *v;
        else
            faults << QStringLiteral("%1: \"%2\" nije broj").arg(what, t);
    }
    void number(QLineEdit* e, const QString& what, double& out) {
        std::optional<double> v;
        number(e, what, v);
        if (v)
            out = *v;
        else if (e->text().trimmed().isEmpty())
            faults << QStringLiteral("%1: upišite broj").arg(what);
    }
    void minutes(QLineEdit* e, const QString& what, int& out) {
        const QString t = e->text().trimmed();
        bool ok = false;
        const int v = t.toInt(&ok);
        if (ok)
            out = v;
        else
            faults << QStringLiteral("%1: \"%2\" nije ceo broj minuta").arg(what, t);
    }
};

} // namespace

TFAlarmRules::TFAlarmRules(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Alarmi"));
    setObjectName(QStringLiteral("FAlarmRules"));
    auto* outer = new QVBoxLayout(this);
    auto* limits = new QGroupBox(QStringLiteral("Granice (prazno: bez granice)"), this);
    auto* grid = new QGridLayout(limits);
    const QStringList heads{QStringLiteral("gornja"), QStringLiteral("donja"), QStringLiteral("histerezis"), QStringLiteral("zadržavanje (min)")};
    for (int c = 0; c < heads.size(); ++c)
        grid->addWidget(new QLabel(heads[c], limits), 0, c + 1);
    for (AlarmSeries s : kSeries) {
        const int row = int(s) + 1;
        const QString k = AlarmSeriesKey(s);
        grid->addWidget(new QLabel(seriesCaption(s), limits), row, 0);
        KindRow& r = kinds_[size_t(s)];
        r.high = ruleField(limits, QStringLiteral("E") + k + QStringLiteral("High"));
        r.low = ruleField(limits, QStringLiteral("E") + k + QStringLiteral("Low"));
        r.hyst = ruleField(limits, QStringLiteral("E") + k + QStringLiteral("Hyst"));
        r.hold = ruleField(limits, QStringLiteral("E") + k + QStringLiteral("Hold"));
        grid->addWidget(r.high, row, 1);
        grid->addWidget(r.low, row, 2);
        grid->addWidget(r.hyst, row, 3);
        grid->addWidget(r.hold, row, 4);
    }
    outer->addWidget(limits);

    // Two blocks of five beside each other, so the dialog stays low enough for a small screen.
    constexpr int kProbesPerBlock = 5;
    auto* probes = new QGroupBox(QStringLiteral("Granice po sondi drveta (prazno: granica za sve sonde drveta)"), this);
    auto* probeGrid = new QGridLayout(probes);
    for (int block = 0; block * kProbesPerBlock < kWoodProbes; ++block) {
        const int col = block * 3;
        probeGrid->addWidget(new QLabel(heads[0], probes), 0, col + 1);
        probeGrid->addWidget(new QLabel(heads[1], probes), 0, col + 2);
    }
    for (int p = 1; p <= kWoodProbes; ++p) {
        const int row = (p - 1) % kProbesPerBlock + 1;
        const int col = (p - 1) / kProbesPerBlock * 3;
        const QString base = QStringLiteral("EDrvo") + QString::number(p);
        ProbeRow& r = woodProbes_[size_t(p)];
        r.high = ruleField(probes, base + QStringLiteral("High"));
        r.low = ruleField(probes, base + QStringLiteral("Low"));
        probeGrid->addWidget(new QLabel(QStringLiteral("Drvo ") + QString::number(p), probes), row, col);
        probeGrid->addWidget(r.high, row, col + 1);
        probeGrid->addWidget(r.low, row, col + 2);
    }
    probeGrid->setColumnMinimumWidth(3, 16);
    outer->addWidget(probes);

    auto* other = new QGroupBox(QStringLiteral("Ostalo"), this);
    auto* form = new QFormLayout(other);
    ELinkLost = ruleField(other, QStringLiteral("ELinkLost"));
    EProbeSilent = ruleField(other, QStringLiteral("EProbeSilent"));
    EBattery = ruleField(other, QStringLiteral("EBattery"));
    CBModuleState = new QCheckBox(QStringLiteral("Promena stanja modula"), other);
    CBModuleState->setObjectName(QStringLiteral("CBModuleState"));
    ETarget = ruleField(other, QStringLiteral("ETarget"));
    ETargetProbes = new QLineEdit(other);
    ETargetProbes->setObjectName(QStringLiteral("ETargetProbes"));
    ETargetProbes->setToolTip(QStringLiteral("Brojevi sondi drveta, npr. 1,2,5; prazno: sve sonde"));
    EMailFold = ruleField(other, QStringLiteral("EMailFold"));
    form->addRow(QStringLiteral("Prekid veze duži od (min, 0 = ne)"), ELinkLost);
    form->addRow(QStringLiteral("Sonda se ne javlja (min, 0 = ne)"), EProbeSilent);
    form->addRow(QStringLiteral("Baterija ispod (V)"), EBattery);
    form->addRow(QString(), CBModuleState);
    form->addRow(QStringLiteral("Cilj sušenja: vlaga drveta (%)"), ETarget);
    form->addRow(QStringLiteral("Sonde za cilj"), ETargetProbes);
    form->addRow(QStringLiteral("Najviše jedan meil po alarmu na (min)"), EMailFold);
    outer->addWidget(other);

    LError = new QLabel(this);
    LError->setObjectName(QStringLiteral("LError"));
    LError->setStyleSheet(QStringLiteral("color: #c00000"));
    LError->setWordWrap(true);
    LError->hide();
    outer->addWidget(LError);
    outer->addLayout(OkCancelRow(this));
}

void TFAlarmRules::load(const AlarmRules& r) {
    rules_ = r;
    for (AlarmSeries s : kSeries) {
        const AlarmLimit& l = r.kind[size_t(s)];
        KindRow& row = kinds_[size_t(s)];
        row.high->setText(limitText(l.high));
        row.low->setText(limitText(l.low));
        row.hyst->setText(AlarmNumberText(l.hysteresis));
        row.hold->setText(QString::number(l.holdMinutes));
    }
    for (int p = 1; p <= kWoodProbes; ++p) {
        woodProbes_[size_t(p)].high->setText(limitText(r.drvoHigh[size_t(p)]));
        woodProbes_[size_t(p)].low->setText(limitText(r.drvoLow[size_t(p)]));
    }
    ELinkLost->setText(QString::number(r.linkLostMinutes));
    EProbeSilent->setText(QString::number(r.probeSilentMinutes));
    EBattery->setText(limitText(r.batteryVolts));
    CBModuleState->setChecked(r.moduleState);
    ETarget->setText(limitText(r.targetMoisture));
    QStringList probes;
    for (int p : r.targetProbes)
        probes << QString::number(p);
    ETargetProbes->setText(probes.join(QLatin1Char(',')));
    EMailFold->setText(QString::number(r.mailFoldMinutes));
    LError->clear();
    LError->hide();
}

QString TFAlarmRules::errorText() const { return LError->text(); }

void TFAlarmRules::accept() {
    AlarmRules r = rules_;
    FieldReader rd;
    for (AlarmSeries s : kSeries) {
        const QString k = AlarmSeriesKey(s);
        AlarmLimit& l = r.kind[size_t(s)];
        const KindRow& row = kinds_[size_t(s)];
        rd.number(row.high, k + QStringLiteral(" gornja granica"), l.high);
        rd.number(row.low, k + QStringLiteral(" donja granica"), l.low);
        rd.number(row.hyst, k + QStringLiteral(" histerezis"), l.hysteresis);
        rd.minutes(row.hold, k + QStringLiteral(" zadržavanje"), l.holdMinutes);
    }
    for (int p = 1; p <= kWoodProbes; ++p) {
        const QString name = QStringLiteral("Drvo ") + QString::number(p);
        rd.number(woodProbes_[size_t(p)].high, name + QStringLiteral(" gornja granica"), r.drvoHigh[size_t(p)]);
        rd.number(woodProbes_[size_t(p)].low, name + QStringLiteral(" donja granica"), r.drvoLow[size_t(p)]);
    }
    rd.minutes(ELinkLost, QStringLiteral("Prekid veze"), r.linkLostMinutes);
    rd.minutes(EProbeSilent, QStringLiteral("Sonda se ne javlja"), r.probeSilentMinutes);
    rd.number(EBattery, QStringLiteral("Baterija"), r.batteryVolts);
    r.moduleState = CBModuleState->isChecked();
    rd.number(ETarget, QStringLiteral("Cilj sušenja"), r.targetMoisture);
    r.targetProbes.clear();
    for (const QString& part : ETargetProbes->text().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int n = part.trimmed().toInt(&ok);
        if (ok)
            r.targetProbes << n;
        else
            rd.faults << QStringLiteral("Sonde za cilj: \"%1\" nije broj sonde").arg(part.trimmed());
    }
    rd.minutes(EMailFold, QStringLiteral("Razmak alarmnih meilova"), r.mailFoldMinutes);
    QStringList faults = rd.faults;
    if (faults.isEmpty())
        faults = CheckAlarmRules(r);
    if (!faults.isEmpty()) {
        LError->setText(faults.join(QLatin1Char('\n')));
        LError->show();
        return;
    }
    LError->clear();
    LError->hide();
    rules_ = r;
    QDialog::accept();
}

TFAlarmList::TFAlarmList(AlarmHub& hub, QWidget* parent) : QWidget(parent, Qt::Window), hub_(hub) {
    setWindowTitle(QStringLiteral("Alarmi - pregled"));
    setObjectName(QStringLiteral("FAlarmList"));
    auto* layout = new QVBoxLayout(this);
    SGAlarmi = new QTableWidget(0, 4, this);
    SGAlarmi->setObjectName(QStringLiteral("SGAlarmi"));
    SGAlarmi->setHorizontalHeaderLabels({QStringLiteral("od"), QStringLiteral("izvor"), QStringLiteral("alarm"), QStringLiteral("potvrđen")});
    SGAlarmi->setSelectionBehavior(QAbstractItemView::SelectRows);
    SGAlarmi->setSelectionMode(QAbstractItemView::SingleSelection);
    SGAlarmi->setEditTriggers(QAbstractItemView::NoEditTriggers);
    SGAlarmi->horizontalHeader()->setStretchLastSection(true);
    SGAlarmi->verticalHeader()->hide();
    layout->addWidget(SGAlarmi);
    BPotvrdi = new QPushButton(QStringLiteral("Potvrdi"), this);
    BPotvrdi->setObjectName(QStringLiteral("BPotvrdi"));
    connect(BPotvrdi, &QPushButton::clicked, this, &TFAlarmList::BPotvrdiClick);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(BPotvrdi);
    layout->addLayout(row);
    resize(640, 260);
    connect(&hub_.engine(), &AlarmEngine::alarmChanged, this, &TFAlarmList::refresh);
    refresh();
}

void TFAlarmList::refresh() {
    const QList<OpenAlarm> open = hub_.engine().openAlarms();
    const int current = SGAlarmi->currentRow();
    SGAlarmi->setRowCount(int(open.size()));
    for (int i = 0; i < open.size(); ++i) {
        const OpenAlarm& a = open[i];
        const QStringList cells{DateText(a.raised.raisedAt) + QLatin1Char(' ') + TimeText(a.raised.raisedAt),
                                a.raised.source, a.raised.text,
                                a.acknowledged ? a.by + QStringLiteral(", ") + TimeText(a.acknowledgedAt) : QString()};
        for (int c = 0; c < cells.size(); ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            item->setData(Qt::UserRole, a.raised.rule);
            if (!a.acknowledged)
                item->setForeground(QColor(0xc0, 0, 0));
            SGAlarmi->setItem(i, c, item);
        }
    }
    SGAlarmi->resizeColumnsToContents();
    if (current >= 0 && current < SGAlarmi->rowCount())
        SGAlarmi->selectRow(current);
}

void TFAlarmList::BPotvrdiClick() {
    const int row = SGAlarmi->currentRow();
    if (row < 0 || !SGAlarmi->item(row, 1))
        return;
    hub_.Acknowledge(SGAlarmi->item(row, 0)->data(Qt::UserRole).toString(), SGAlarmi->item(row, 1)->text());
    refresh();
}

AlarmUi::AlarmUi(AlarmHub& hub, QWidget* window) : QObject(window), hub_(hub), window_(window) {
    MAlarmRules = new QAction(QStringLiteral("Alarmi"), this);
    MAlarmRules->setObjectName(QStringLiteral("MAlarmRules"));
    connect(MAlarmRules, &QAction::triggered, this, &AlarmUi::MAlarmRulesClick);
    MAlarmList = new QAction(QStringLiteral("Alarmi"), this);
    MAlarmList->setObjectName(QStringLiteral("MAlarmList"));
    connect(MAlarmList, &QAction::triggered, this, &AlarmUi::MAlarmListClick);
    MBatchStart = new QAction(QStringLiteral("Početak šarže"), this);
    MBatchStart->setObjectName(QStringLiteral("MBatchStart"));
    connect(MBatchStart, &QAction::triggered, this, [this] { hub_.MarkBatchStart(); });
    MBatchReport = new QAction(QStringLiteral("Izveštaj o sušenju"), this);
    MBatchReport->setObjectName(QStringLiteral("MBatchReport"));
    connect(MBatchReport, &QAction::triggered, this, &AlarmUi::MBatchReportClick);
    lamp_ = new LampWidget(QColor(0xff, 0x30, 0x00), QStringLiteral("Alarm"), window);
    lamp_->setObjectName(QStringLiteral("LampAlarm"));
    FAlarmRules = new TFAlarmRules(window);
    FAlarmList = new TFAlarmList(hub, window);
    connect(&hub_.engine(), &AlarmEngine::alarmChanged, this, &AlarmUi::refresh);
    refresh();
}

void AlarmUi::refresh() {
    lamp_->setLit(hub_.engine().hasUnacknowledged());
    lamp_->setToolTip(hub_.engine().hasOpen()
                          ? QStringLiteral("Alarmi: %1 otvoren(ih)").arg(hub_.engine().openAlarms().size())
                          : QStringLiteral("Nema alarma"));
}

void AlarmUi::MAlarmRulesClick() {
    FAlarmRules->load(hub_.rules());
    if (FAlarmRules->exec() != QDialog::Accepted)
        return;
    QString error;
    if (!hub_.SetRules(FAlarmRules->rules(), &error))
        QMessageBox::warning(window_, QStringLiteral("Alarmi"), QStringLiteral("Pravila važe, ali nisu upisana: ") + error);
}

void AlarmUi::MBatchReportClick() {
    QString error;
    const QString path = hub_.WriteBatchReport(&error);
    if (path.isEmpty())
        QMessageBox::warning(window_, QStringLiteral("Izveštaj o sušenju"), error);
    else
        QMessageBox::information(window_, QStringLiteral("Izveštaj o sušenju"), QStringLiteral("Izveštaj je upisan: ") + path);
}

void AlarmUi::MAlarmListClick() {
    FAlarmList->refresh();
    FAlarmList->show();
    FAlarmList->raise();
}

} // namespace tev
