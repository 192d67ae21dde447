#include "alarm_windows.h"

#include "base/clock.h"
#include "gui/dialog_buttons.h"
#include "gui/lamp_widget.h"
#include "session/alarm_hub.h"
#include "session/drying_batch.h"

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
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QShortcut>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace tev {

namespace {

// Sets the order in which the series are read and their faults listed. The grid row and the array
// index come from the enum value instead, so those values must stay usable as indexes from 0.
constexpr std::array<AlarmSeries, kAlarmSeriesKinds> kSeries{AlarmSeries::Emc, AlarmSeries::Temp, AlarmSeries::Drvo};

QString seriesCaption(AlarmSeries s) {
    // There is no default branch, so a compiler can warn when a series is added without a caption;
    // the empty text after the switch serves values outside the enum.
    switch (s) {
    case AlarmSeries::Emc: return QStringLiteral("EMC (%)");
    case AlarmSeries::Temp: return QStringLiteral("Temperatura (°C)");
    case AlarmSeries::Drvo: return QStringLiteral("Vlaga drveta (%)");
    }
    return {};
}

// No limit becomes an empty field, which FieldReader::number() turns back into no limit.
QString limitText(const std::optional<double>& v) { return v ? AlarmNumberText(*v) : QString(); }

QLineEdit* ruleField(QWidget* parent, const QString& name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setMaximumWidth(70);
    return e;
}

const QString kLinkLostCaption = QStringLiteral("Prekid veze duži od (min, 0 = ne)");
const QString kProbeSilentCaption = QStringLiteral("Sonda se ne javlja (min, 0 = ne)");
const QString kBatteryCaption = QStringLiteral("Baterija ispod (V)");
const QString kTargetCaption = QStringLiteral("Cilj sušenja: vlaga drveta (%)");
const QString kTargetProbesCaption = QStringLiteral("Sonde za cilj");
const QString kMailFoldCaption = QStringLiteral("Najviše jedan meil po alarmu na (min)");
// The positions are used by number: 0 upper, 1 lower, 2 hysteresis, 3 hold, standing in grid
// columns 1 to 4. The probe blocks use the first two.
const QStringList kLimitHeads{QStringLiteral("gornja"), QStringLiteral("donja"), QStringLiteral("histerezis"),
                              QStringLiteral("zadržavanje (min)")};

// Reads the fields in the order they stand on the screen; each fault is said with the caption the
// operator sees beside the field, and the field is kept to be marked.
class FieldReader {
public:
    // Both lists grow together in fault(), so a field with two faults is listed twice.
    QStringList faults;
    QList<QLineEdit*> fields;
    void fault(QLineEdit* e, const QString& what, const QString& why) {
        faults << what + QStringLiteral(": ") + why;
        fields << e;
    }
    // An empty field is "none" where the value is optional.
    bool number(QLineEdit* e, const QString& what, std::optional<double>& out) {
        // Text that does not parse leaves `out` as it was and returns false, which lets accept()
        // chain its range tests behind the call with &&.
        const QString t = e->text().trimmed();
        if (t.isEmpty()) {
            out.reset();
            return true;
        }
        if (auto v = ParseAlarmNumber(t)) {
            out = *v;
            return true;
        }
        fault(e, what, QStringLiteral("\"%1\" nije broj").arg(t));
        return false;
    }
    bool number(QLineEdit* e, const QString& what, double& out) {
        // The required form: an empty field is a fault here, where the optional form above takes
        // it as no value. With emptiness ruled out first, `v` surely holds a number once the inner
        // call succeeds.
        if (e->text().trimmed().isEmpty()) {
            fault(e, what, QStringLiteral("upišite broj"));
            return false;
        }
        std::optional<double> v;
        if (!number(e, what, v))
            return false;
        out = *v;
        return true;
    }
    bool minutes(QLineEdit* e, const QString& what, int& out) {
        const QString t = e->text().trimmed();
        bool ok = false;
        // Whole numbers only: "1.5" and an empty field both fail here.
        const int v = t.toInt(&ok);
        if (!ok) {
            fault(e, what, QStringLiteral("\"%1\" nije ceo broj minuta").arg(t));
            return false;
        }
        // Written before the range test, so `out` can hold a refused value. accept() passes fields
        // of its local copy, which is dropped when there is any fault.
        out = v;
        if (v < 0 || v > AlarmRules::kMaxMinutes) {
            fault(e, what, QStringLiteral("mora biti od 0 do %1 min").arg(AlarmRules::kMaxMinutes));
            return false;
        }
        return true;
    }
};

// "Drvo 2" before "Drvo 10", as the operator counts: runs of digits compare as numbers. (The
// collator's numeric mode needs ICU, which a build may lack.)
int naturalCompare(const QString& a, const QString& b) {
    // Returns a negative, zero or positive result. For "Drvo 2" and "Drvo 10" the first five
    // characters match one by one, then the runs 2 and 10 are compared as numbers and give -1.
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            // Equal numbers may differ in length, as "02" and "2" do, so each index moves to the
            // end of its own run and such texts compare as equal.
            const qulonglong x = a.mid(i, ei - i).toULongLong(), y = b.mid(j, ej - j).toULongLong();
            if (x != y)
                return x < y ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j] ? -1 : 1;
        ++i;
        ++j;
    }
    // One text has ended or both have. The one with something left sorts later: "Drvo" against
    // "Drvo 2" gives 0 - 1 = -1, and two texts used up together give 0.
    return int(i < a.size()) - int(j < b.size());
}

} // namespace

TFAlarmRules::TFAlarmRules(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Alarmi"));
    setObjectName(QStringLiteral("FAlarmRules"));
    auto* outer = new QVBoxLayout(this);
    auto* limits = new QGroupBox(QStringLiteral("Granice (prazno: bez granice)"), this);
    auto* grid = new QGridLayout(limits);
    for (int c = 0; c < kLimitHeads.size(); ++c)
        grid->addWidget(new QLabel(kLimitHeads[c], limits), 0, c + 1);
    for (AlarmSeries s : kSeries) {
        // Row 0 holds the column heads.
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
        // A block takes three columns: the probe's label, its upper and its lower limit.
        const int col = block * 3;
        probeGrid->addWidget(new QLabel(kLimitHeads[0], probes), 0, col + 1);
        probeGrid->addWidget(new QLabel(kLimitHeads[1], probes), 0, col + 2);
    }
    for (int p = 1; p <= kWoodProbes; ++p) {
        // Probe 7 gets row 6 % 5 + 1 = 2 and column 6 / 5 * 3 = 3, so its label stands in column 3
        // and its fields in 4 and 5. The integer division must come before the multiplication.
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
    form->addRow(kLinkLostCaption, ELinkLost);
    form->addRow(kProbeSilentCaption, EProbeSilent);
    form->addRow(kBatteryCaption, EBattery);
    form->addRow(QString(), CBModuleState);
    form->addRow(kTargetCaption, ETarget);
    form->addRow(kTargetProbesCaption, ETargetProbes);
    form->addRow(kMailFoldCaption, EMailFold);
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
    // The whole rule set is kept, not just what the fields show, because accept() starts from it
    // and so carries over the parts that have no field.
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
    // Probes 1, 2 and 5 become "1,2,5", the form accept() splits again; an empty list leaves the
    // field empty.
    QStringList probes;
    for (int p : r.targetProbes)
        probes << QString::number(p);
    ETargetProbes->setText(probes.join(QLatin1Char(',')));
    EMailFold->setText(QString::number(r.mailFoldMinutes));
    LError->clear();
    LError->hide();
    // The dialog is reused, so marks left by an earlier refused attempt have to go.
    markFaults({});
}

void TFAlarmRules::markFaults(const QList<QLineEdit*>& fields) {
    // The search goes down into the group boxes and restyles each field, so one corrected since
    // the last attempt loses its red mark.
    for (QLineEdit* e : findChildren<QLineEdit*>())
        e->setStyleSheet(fields.contains(e) ? QStringLiteral("QLineEdit { background-color: #ffd0d0; color: #c00000; }") : QString());
    if (!fields.isEmpty()) {
        // The fields were gathered in reading order, so this is the topmost fault; selecting its
        // text lets typing replace it.
        fields.first()->setFocus(Qt::OtherFocusReason);
        fields.first()->selectAll();
    }
}

QString TFAlarmRules::errorText() const { return LError->text(); }

void TFAlarmRules::accept() {
    // Works on a copy, so a refused OK, or a Cancel after it, leaves rules_ as loaded. Reading
    // goes on after a fault, to show the operator all field faults at once.
    AlarmRules r = rules_;
    FieldReader rd;
    for (AlarmSeries s : kSeries) {
        const QString caption = seriesCaption(s) + QStringLiteral(", ");
        AlarmLimit& l = r.kind[size_t(s)];
        const KindRow& row = kinds_[size_t(s)];
        rd.number(row.high, caption + kLimitHeads[0], l.high);
        // The lower limit is read after the upper one because it is compared with it. Equal limits
        // pass; with an upper limit of 12, a lower one of 14 is reported on the lower field. If
        // either is empty there is nothing to compare.
        if (rd.number(row.low, caption + kLimitHeads[1], l.low) && l.high && l.low && *l.low > *l.high)
            rd.fault(row.low, caption + kLimitHeads[1],
                     QStringLiteral("%1 je iznad gornje (%2)").arg(AlarmNumberText(*l.low), AlarmNumberText(*l.high)));
        // Zero is accepted; only a negative hysteresis is a fault.
        if (rd.number(row.hyst, caption + kLimitHeads[2], l.hysteresis) && l.hysteresis < 0)
            rd.fault(row.hyst, caption + kLimitHeads[2], QStringLiteral("ne može biti negativan"));
        rd.minutes(row.hold, caption + kLimitHeads[3], l.holdMinutes);
    }
    for (int p = 1; p <= kWoodProbes; ++p) {
        const QString caption = QStringLiteral("Drvo ") + QString::number(p) + QStringLiteral(", ");
        // This loop checks only that each text is a number or empty; the finished rule set goes to
        // CheckAlarmRules() below.
        rd.number(woodProbes_[size_t(p)].high, caption + kLimitHeads[0], r.drvoHigh[size_t(p)]);
        rd.number(woodProbes_[size_t(p)].low, caption + kLimitHeads[1], r.drvoLow[size_t(p)]);
    }
    rd.minutes(ELinkLost, kLinkLostCaption, r.linkLostMinutes);
    rd.minutes(EProbeSilent, kProbeSilentCaption, r.probeSilentMinutes);
    if (rd.number(EBattery, kBatteryCaption, r.batteryVolts) && r.batteryVolts && *r.batteryVolts < 0)
        rd.fault(EBattery, kBatteryCaption, QStringLiteral("napon ne može biti negativan"));
    r.moduleState = CBModuleState->isChecked();
    // Both ends are allowed, so 0 and 100 pass, and an empty field means no target.
    if (rd.number(ETarget, kTargetCaption, r.targetMoisture) && r.targetMoisture &&
        (*r.targetMoisture < 0 || *r.targetMoisture > 100))
        rd.fault(ETarget, kTargetCaption, QStringLiteral("mora biti od 0 do 100 %"));
    // `r` began as a copy of the loaded rules; without clearing, the typed probes would be added
    // to the old ones.
    r.targetProbes.clear();
    // Empty parts are skipped and blanks around a number are trimmed, so "1,,2, 5," gives 1, 2 and
    // 5. A part of blanks alone is not empty and is reported as no number. A probe typed twice is
    // kept twice.
    for (const QString& part : ETargetProbes->text().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int n = part.trimmed().toInt(&ok);
        if (!ok)
            rd.fault(ETargetProbes, kTargetProbesCaption, QStringLiteral("\"%1\" nije broj sonde").arg(part.trimmed()));
        else if (n < 1 || n > kWoodProbes)
            rd.fault(ETargetProbes, kTargetProbesCaption,
                     QStringLiteral("sonda %1 ne postoji (Drvo 1 do Drvo %2)").arg(n).arg(kWoodProbes));
        else
            r.targetProbes << n;
    }
    rd.minutes(EMailFold, kMailFoldCaption, r.mailFoldMinutes);
    QStringList faults = rd.faults;
    // What the fields cannot show (per-probe limits of the file) is still checked as a whole.
    if (faults.isEmpty())
        faults = CheckAlarmRules(r);
    // When only the whole-set check failed, this list is empty: the marks are cleared and the
    // message stands without a red field.
    markFaults(rd.fields);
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
    SGAlarmi->setSelectionMode(QAbstractItemView::ExtendedSelection);
    SGAlarmi->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Every column in sight whatever the fonts and the screen: the others as wide as their contents,
    // the alarm's text in the rest, wrapped, its rows as tall as it needs.
    QHeaderView* header = SGAlarmi->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(kTextColumn, QHeaderView::Stretch);
    SGAlarmi->setWordWrap(true);
    connect(header, &QHeaderView::sectionResized, this, [this](int column) {
        if (column == kTextColumn)
            SGAlarmi->resizeRowsToContents();
    });
    SGAlarmi->verticalHeader()->hide();
    layout->addWidget(SGAlarmi);
    BPotvrdi = new QPushButton(QStringLiteral("Potvrdi"), this);
    BPotvrdi->setObjectName(QStringLiteral("BPotvrdi"));
    BPotvrdi->setToolTip(QStringLiteral("Potvrđuje izabrane alarme"));
    connect(BPotvrdi, &QPushButton::clicked, this, &TFAlarmList::BPotvrdiClick);
    BPotvrdiSve = new QPushButton(QStringLiteral("Potvrdi sve"), this);
    BPotvrdiSve->setObjectName(QStringLiteral("BPotvrdiSve"));
    connect(BPotvrdiSve, &QPushButton::clicked, this, &TFAlarmList::BPotvrdiSveClick);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(BPotvrdi);
    row->addWidget(BPotvrdiSve);
    layout->addLayout(row);
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(esc, &QShortcut::activated, this, &QWidget::close);
    connect(&hub_.engine(), &AlarmEngine::alarmChanged, this, &TFAlarmList::refresh);
    refresh();
}

void TFAlarmList::refresh() {
    QList<OpenAlarm> open = hub_.engine().openAlarms();
    std::stable_sort(open.begin(), open.end(), [&](const OpenAlarm& a, const OpenAlarm& b) {
        const int bySource = naturalCompare(a.raised.source, b.raised.source);
        return bySource != 0 ? bySource < 0 : a.raised.rule < b.raised.rule;
    });
    QSet<QString> selected;
    for (const QModelIndex& i : SGAlarmi->selectionModel()->selectedRows())
        selected << SGAlarmi->item(i.row(), 0)->data(Qt::UserRole).toString() + QChar(0x1f) + SGAlarmi->item(i.row(), 1)->text();
    SGAlarmi->clearSelection();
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
        if (selected.contains(a.raised.rule + QChar(0x1f) + a.raised.source))
            SGAlarmi->selectionModel()->select(SGAlarmi->model()->index(i, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    SGAlarmi->resizeRowsToContents();
}

void TFAlarmList::showOver(QWidget* window) {
    refresh();
    if (!placed_ && window) {
        // The first time: wide enough for every column's contents in the table's font, with its
        // frame and room for the vertical scroll bar that more alarms bring, as far as the screen
        // allows (the alarm's text wraps in what is left); over the middle of the main window.
        // After that the window stays where and as large as the operator left it.
        placed_ = true;
        int width = 2 * SGAlarmi->frameWidth() + layout()->contentsMargins().left() + layout()->contentsMargins().right() +
                    SGAlarmi->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, SGAlarmi->verticalScrollBar());
        const QAbstractItemView* view = SGAlarmi;  // (the table hides the view's public hint)
        for (int c = 0; c < SGAlarmi->columnCount(); ++c)
            width += std::max(view->sizeHintForColumn(c), SGAlarmi->horizontalHeader()->sectionSizeHint(c));
        const QRect room = window->screen() ? window->screen()->availableGeometry() : QRect(0, 0, 1280, 800);
        resize(std::clamp(width, kMinSize.width(), room.width()), std::max(kMinSize.height(), window->height() / 2));
        QRect g(QPoint(), size());
        g.moveCenter(window->geometry().center());
        move(std::clamp(g.left(), room.left(), std::max(room.left(), room.right() - g.width())),
             std::clamp(g.top(), room.top(), std::max(room.top(), room.bottom() - g.height())));
    }
    show();
    raise();
    activateWindow();
}

void TFAlarmList::acknowledgeRows(const QList<int>& rows) {
    // Rules and sources are copied out before the first acknowledgement: a refresh set off by the
    // engine's signal meanwhile would rebuild the table, and the row numbers could then mean other
    // alarms.
    QList<std::pair<QString, QString>> alarms;
    for (int row : rows)
        if (SGAlarmi->item(row, 1))
            alarms.append({SGAlarmi->item(row, 0)->data(Qt::UserRole).toString(), SGAlarmi->item(row, 1)->text()});
    for (const auto& [rule, source] : alarms)
        hub_.Acknowledge(rule, source);
    refresh();
}

void TFAlarmList::BPotvrdiClick() {
    QList<int> rows;
    for (const QModelIndex& i : SGAlarmi->selectionModel()->selectedRows())
        rows << i.row();
    // With nothing selected, the row holding the cursor is taken. currentRow() is -1 when there is
    // none, and the empty list then leads to a plain refresh.
    if (rows.isEmpty() && SGAlarmi->currentRow() >= 0)
        rows << SGAlarmi->currentRow();
    acknowledgeRows(rows);
}

void TFAlarmList::BPotvrdiSveClick() {
    QList<int> rows;
    // Takes the rows as listed now, those already acknowledged included.
    for (int r = 0; r < SGAlarmi->rowCount(); ++r)
        rows << r;
    acknowledgeRows(rows);
}

AlarmUi::AlarmUi(AlarmHub& hub, DryingBatch& batch, QWidget* window)
    : QObject(window), hub_(hub), batch_(batch), window_(window) {
    MAlarmRules = new QAction(QStringLiteral("Alarmi"), this);
    MAlarmRules->setObjectName(QStringLiteral("MAlarmRules"));
    connect(MAlarmRules, &QAction::triggered, this, &AlarmUi::MAlarmRulesClick);
    MAlarmList = new QAction(QStringLiteral("Alarmi"), this);
    MAlarmList->setObjectName(QStringLiteral("MAlarmList"));
    connect(MAlarmList, &QAction::triggered, this, &AlarmUi::MAlarmListClick);
    MBatchStart = new QAction(QStringLiteral("Početak šarže"), this);
    MBatchStart->setObjectName(QStringLiteral("MBatchStart"));
    connect(MBatchStart, &QAction::triggered, this, [this] { batch_.MarkStart(); });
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
    // The lamp follows unacknowledged alarms, while the tooltip counts the open ones: with three
    // open and all acknowledged, the lamp is dark and the tooltip still says 3.
    lamp_->setLit(hub_.engine().hasUnacknowledged());
    lamp_->setToolTip(hub_.engine().hasOpen()
                          ? QStringLiteral("Alarmi: %1 otvoren(ih)").arg(hub_.engine().openAlarms().size())
                          : QStringLiteral("Nema alarma"));
}

void AlarmUi::MAlarmRulesClick() {
    FAlarmRules->load(hub_.rules());
    if (FAlarmRules->exec() != QDialog::Accepted)
        return;
    if (const Result<> kept = hub_.SetRules(FAlarmRules->rules()); !kept.ok())
        QMessageBox::warning(window_, QStringLiteral("Alarmi"), QStringLiteral("Pravila važe, ali nisu upisana: ") + kept.reason());
}

void AlarmUi::MBatchReportClick() {
    const Result<QString> written = batch_.WriteReport();
    if (!written.ok())
        QMessageBox::warning(window_, QStringLiteral("Izveštaj o sušenju"), written.reason());
    else
        QMessageBox::information(window_, QStringLiteral("Izveštaj o sušenju"), QStringLiteral("Izveštaj je upisan: ") + written.value());
}

void AlarmUi::MAlarmListClick() { FAlarmList->showOver(window_); }

} // namespace tev
