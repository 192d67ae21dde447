#include "param_sens_dialog.h"

#include "base/clock.h"
#include "base/event_log.h"
#include "engine/module_commands.h"
#include "engine/scan_controller.h"
#include "engine/sensor_params.h"
#include "gui/dialog_buttons.h"
#include "gui/name_column.h"

#include <QFileDialog>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace tev {

namespace {
constexpr int kNameColumnWidth = 150;
// In the order of button(i). The timer restores blinked captions from here, so these texts must
// agree with the ones given to the buttons in the constructor.
const char* kCaptions[] = {"Zahtev", "Čitanje", "Upis", "Zahtev"};

// Shows only on widgets with autoFillBackground set, as the constructor does for the three
// indicators.
void paint(QLabel* l, const QColor& c) {
    QPalette p = l->palette();
    p.setColor(QPalette::Window, c);
    l->setPalette(p);
}
} // namespace

TFParamSens::TFParamSens(ModuleCommands& commands, TFSensor& sensors, EventLog& log, QWidget* parent)
    : QDialog(parent), commands_(commands), sensors_(sensors), log_(log) {
    setWindowTitle(QStringLiteral("Parametri senzora"));
    message_ = [this](const QString& m) { QMessageBox::warning(this, windowTitle(), m); };
    auto* v = new QVBoxLayout(this);
    ParamList = new QTableWidget(kParamWords, 2, this);
    ParamList->setHorizontalHeaderLabels({QStringLiteral("Parametar"), QStringLiteral("Vrednost")});
    ParamList->verticalHeader()->hide();
    ParamList->verticalHeader()->setDefaultSectionSize(20);
    ParamList->setColumnWidth(0, kNameColumnWidth);
    ParamList->horizontalHeader()->setStretchLastSection(true);
    v->addWidget(ParamList, 1);

    auto* buttons = new QWidget(this);
    auto* g = new QGridLayout(buttons);
    g->setContentsMargins(0, 0, 0, 0);
    BReLoadP = new QPushButton(QStringLiteral("Zahtev"), buttons);
    BReLoadP->setToolTip(QStringLiteral("Pokrenuti zahtev za ponovno čitanje parametra iz senzora"));
    BLoadP = new QPushButton(QStringLiteral("Čitanje"), buttons);
    BSaveP = new QPushButton(QStringLiteral("Upis"), buttons);
    BReqSaveP = new QPushButton(QStringLiteral("Zahtev"), buttons);
    BReqSaveP->setToolTip(QStringLiteral("Pokrenuti zahtev za upis parametra u senzor"));
    BLoadF = new QPushButton(QStringLiteral("Load"), buttons);
    BLoadF->setToolTip(QStringLiteral("Učitati parametre sa diska"));
    BSaveF = new QPushButton(QStringLiteral("Save"), buttons);
    BSaveF->setToolTip(QStringLiteral("Snimiti parametre na disk"));
    g->addWidget(BReLoadP, 0, 0);
    g->addWidget(BLoadP, 0, 1);
    g->addWidget(BLoadF, 0, 2);
    g->addWidget(BReqSaveP, 1, 0);
    g->addWidget(BSaveP, 1, 1);
    g->addWidget(BSaveF, 1, 2);
    // The wait panel lies over the six buttons while a request runs.
    PanelState = new QWidget(buttons);
    auto* ph = new QHBoxLayout(PanelState);
    ph->setContentsMargins(0, 0, 0, 0);
    PSenz1 = new QLabel(PanelState);
    PSenz2 = new QLabel(PanelState);
    PSenz3 = new QLabel(PanelState);
    for (QLabel* l : {PSenz1, PSenz2, PSenz3}) {
        l->setAutoFillBackground(true);
        l->setAlignment(Qt::AlignCenter);
        l->setFrameShape(QFrame::Panel);
        ph->addWidget(l, 1);
    }
    ButtonStop = new QPushButton(QStringLiteral("Stop"), PanelState);
    ph->addWidget(ButtonStop);
    g->addWidget(PanelState, 0, 0, 2, 3);
    PanelState->hide();
    v->addWidget(buttons);

    connect(BReLoadP, &QPushButton::clicked, this, &TFParamSens::BReLoadPClick);
    connect(BLoadP, &QPushButton::clicked, this, &TFParamSens::BLoadPClick);
    connect(BSaveP, &QPushButton::clicked, this, &TFParamSens::BSavePClick);
    connect(BReqSaveP, &QPushButton::clicked, this, &TFParamSens::BReqSavePClick);
    connect(BLoadF, &QPushButton::clicked, this, &TFParamSens::BLoadFClick);
    connect(BSaveF, &QPushButton::clicked, this, &TFParamSens::BSaveFClick);
    connect(ButtonStop, &QPushButton::clicked, this, &TFParamSens::ButtonStopClick);
    TimerWaitParam = new QTimer(this);
    TimerWaitParam->setInterval(1000);
    connect(TimerWaitParam, &QTimer::timeout, this, &TFParamSens::TimerWaitParamTimer);
    resize(280, 560);

    connect(&commands_, &ModuleCommands::phaseChanged, this, &TFParamSens::updateButtons);
    connect(&commands_, &ModuleCommands::sensorParamsRead, this, [this](int n, const TParamBlock& block, bool ok) {
        if (!mine_ || !ok || n != Sensor)
            return;
        ParamBlock = block;
        readFor_[size_t(n)] = SN;
        updateButtons();
    });
    connect(&commands_, &ModuleCommands::jobStatus, this, &TFParamSens::onJobStatus);
    connect(&commands_, &ModuleCommands::sensorActionFailed, this, [this](int) {
        if (mine_)
            failed_ = true;
    });
    connect(&commands_, &ModuleCommands::finished, this, [this] {
        if (!std::exchange(mine_, false))
            return;
        if (auto then = std::exchange(then_, nullptr))
            then();
        // Told once the link is free again: a message box must not hold the action open.
        if (std::exchange(failed_, false) && !what_.isEmpty())
            message_(QStringLiteral("Neuspešno: ") + what_ + QStringLiteral(" - detalji u logu."));
    });

    pickOpen_ = [this](const QString& folder, const QString& name) {
        return QFileDialog::getOpenFileName(this, QString(), folder + QLatin1Char('/') + name,
                                            QStringLiteral("Parametri (*.par);;Svi fajlovi (*)"));
    };
    pickSave_ = [this](const QString& folder, const QString& name) {
        QString f = QFileDialog::getSaveFileName(this, QString(), folder + QLatin1Char('/') + name,
                                                 QStringLiteral("Parametri (*.par);;Svi fajlovi (*)"));
        if (!f.isEmpty() && QFileInfo(f).suffix().isEmpty())
            f += QStringLiteral(".par");
        return f;
    };
}

void TFParamSens::prepare(int n, const QString& openFolder, const QString& saveFolder, const QString& workingDir) {
    auto usable = [&](const QString& folder) {
        return QDir::toNativeSeparators(!folder.isEmpty() && QFileInfo(folder).isDir() ? folder : workingDir);
    };
    OpenFolder = usable(openFolder);
    SaveFolder = usable(saveFolder);
    sensors_.withLock([&](const TFSensor& store) {
        Kind = KindIndex(store.State(n).Kind);
        ParamBlock = store.Params(n);
        SN = store.State(n).SN;
    });
    Sensor = n;
    updateButtons();
}

bool TFParamSens::blockRead() const {
    const auto& read = readFor_[size_t(std::clamp(Sensor, 1, kSensorSlots))];
    return read && *read == SN;
}

void TFParamSens::updateButtons() {
    const bool idle = !commands_.busy();
    for (QPushButton* b : {BReLoadP, BLoadP, BReqSaveP})
        b->setEnabled(idle);
    BSaveP->setEnabled(idle && blockRead());
    BSaveP->setToolTip(blockRead() ? QString()
                                   : QStringLiteral("Prvo pročitati parametre senzora iz modula (Čitanje)"));
}

// An index outside the range goes to the nearest end, so 7 gives BReqSaveP.
QPushButton* TFParamSens::button(int i) const {
    QPushButton* b[] = {BReLoadP, BLoadP, BSaveP, BReqSaveP};
    return b[std::clamp(i, 0, 3)];
}

QLabel* TFParamSens::indicator(int i) const {
    QLabel* l[] = {PSenz1, PSenz2, PSenz3};
    return l[std::clamp(i, 0, 2)];
}

// isVisibleTo() tells whether the panel would show within the dialog, so the answer holds even
// while the dialog itself is hidden.
bool TFParamSens::waitPanelShown() const { return PanelState->isVisibleTo(this); }

QStringList TFParamSens::labels() const {
    QStringList l;
    for (int r = 0; r < kParamWords; ++r)
        l << (ParamList->item(r, 0) ? ParamList->item(r, 0)->text() : QString());
    return l;
}

QStringList TFParamSens::values() const {
    QStringList l;
    for (int r = 0; r < kParamWords; ++r)
        l << (ParamList->item(r, 1) ? ParamList->item(r, 1)->text() : QString());
    return l;
}

// The cells are created by fill(), so this needs a dialog that has been filled. Rows outside 1 to
// kParamWords are ignored.
void TFParamSens::setValue(int row, const QString& text) {
    if (row >= 1 && row <= kParamWords)
        ParamList->item(row - 1, 1)->setText(text);
}

// Can be repeated: setItem() deletes the item it replaces. Text typed but not yet taken into
// ParamBlock is lost.
void TFParamSens::fill() {
    const QStringList labels = SensorParamLabels(Kind);
    const QStringList rows = BlockToRows(ParamBlock);
    for (int r = 0; r < kParamWords; ++r) {
        auto* label = new QTableWidgetItem(labels[r]);
        // The labels are read back from this column and handed to the file functions, so they must
        // not be edited.
        label->setFlags(label->flags() & ~Qt::ItemIsEditable);
        ParamList->setItem(r, 0, label);
        ParamList->setItem(r, 1, new QTableWidgetItem(rows.value(r)));
    }
    FitNameColumn(ParamList, kNameColumnWidth);
}

void TFParamSens::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

// Prompt is 1-based over the buttons: 1 blinks BReLoadP, 4 blinks BReqSaveP, and 0 blinks none.
void TFParamSens::FormShow() {
    fill();
    TimerWaitParam->start();
    Prompt = 1;
}

void TFParamSens::closeEvent(QCloseEvent* event) {
    TimerWaitParam->stop();
    QDialog::closeEvent(event);
}

// Puts the panel back to its starting state. The caption has to return to "Stop", because
// ButtonStopClick() decides by that text and a "Zatvori" left from the previous request would
// count as success. The table stays locked until that button is pressed.
void TFParamSens::showWaitPanel() {
    PollCount = 0;
    StopRequested = false;
    ParamList->setEnabled(false);
    ButtonStop->setText(QStringLiteral("Stop"));
    for (QLabel* l : {PSenz1, PSenz2, PSenz3}) {
        l->clear();
        paint(l, palette().color(QPalette::Button));
    }
    PanelState->show();
    PanelState->raise();
}

void TFParamSens::started(bool ok, const QString& what, std::function<void()> then) {
    if (!ok)
        return;
    mine_ = true;
    what_ = what;
    failed_ = false;
    then_ = std::move(then);
}

void TFParamSens::keyPressEvent(QKeyEvent* event) {
    // Esc stops the running action here; otherwise it closes the dialog as in every dialog.
    if (event->key() == Qt::Key_Escape && commands_.busy()) {
        commands_.cancel();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TFParamSens::BReLoadPClick() {
    started(commands_.paramReload(Sensor), QStringLiteral("zahtev za ponovno čitanje iz senzora"), [this] {
        showWaitPanel();
        Prompt = 2;
    });
}

void TFParamSens::BLoadPClick() {
    started(commands_.readSensorParams(Sensor), QStringLiteral("čitanje parametara iz modula"), [this] {
        fill();
        Prompt = 0;
    });
}

void TFParamSens::BSavePClick() {
    // Without the module's block the hidden word 20 is not known: nothing is sent.
    if (!blockRead() || commands_.busy())
        return;
    TParamBlock block = ParamBlock;
    int bad = 0;
    if (const QList<int> outside = RowsOutOfRange(values()); !outside.isEmpty()) {
        const QString m = QStringLiteral("Vrednosti van opsega, ništa nije poslato: ") +
                          DescribeRowsOutOfRange(labels(), values(), outside) + QLatin1Char('.');
        log_.Log(m);
        message_(m);
        return;
    }
    if (!RowsToBlock(values(), block, &bad)) {
        message_(QStringLiteral("Vrednost u redu %1 (%2) nije ceo broj: \"%3\". Ništa nije poslato.")
                     .arg(bad)
                     .arg(labels().value(bad - 1), values().value(bad - 1)));
        return;
    }
    // What changes against the block read from the module, named row by row.
    const QStringList now = values(), read = BlockToRows(ParamBlock), names = labels();
    QStringList changed;
    for (int r = 0; r < kParamWords; ++r)
        if (now.value(r).trimmed() != read.value(r))
            changed << names.value(r) + QStringLiteral(": ") + read.value(r) + QStringLiteral(" → ") + now.value(r).trimmed();
    const QString details = changed.isEmpty()
                                ? QStringLiteral("Vrednosti su iste kao pročitane iz modula.")
                                : QStringLiteral("Izmenjeno u odnosu na pročitano iz modula:\n") +
                                      changed.join(QLatin1Char('\n'));
    if (!ConfirmWrite(this, windowTitle(),
                      QStringLiteral("Poslati u modul parametre senzora %1 (red %2 tabele senzora)?")
                          .arg(SerialText(SN))
                          .arg(Sensor),
                      details, QStringLiteral("Pošalji")))
        return;
    ParamBlock = block;
    sensors_.withLock([&](TFSensor& store) { store.Params(Sensor) = ParamBlock; });
    started(commands_.writeSensorParams(Sensor), QStringLiteral("upis parametara u modul"), [this] { Prompt = 4; });
}

void TFParamSens::BReqSavePClick() {
    started(commands_.paramRewrite(Sensor), QStringLiteral("zahtev za upis u senzor"), [this] {
        showWaitPanel();
        Prompt = 1;
    });
}

void TFParamSens::BLoadFClick() {
    const QString file = pickOpen_(OpenFolder, QStringLiteral("RFS_") + SerialText(SN) + QStringLiteral("*.par"));
    if (file.isEmpty()) {
        Prompt = 3;
        return;
    }
    if (!QFileInfo::exists(file)) {
        log_.Log(QStringLiteral("Ne može da se otvori fajl: ") + file);
        return;
    }
    OpenFolder = QDir::toNativeSeparators(QFileInfo(file).absolutePath());
    const ParFileLoad load = LoadParFile(file, labels());
    if (!load.loaded()) {
        // Nothing is loaded and "Upis" is not offered: zeros must never reach the sensor from a file
        // that did not hold its parameters.
        const QString held = load.sections.isEmpty()
                                 ? QStringLiteral("Fajl nema nijednu sekciju.")
                                 : QStringLiteral("Sekcije u fajlu: ") + load.sections.join(QStringLiteral(", ")) +
                                       QLatin1Char('.');
        const QString why = load.section.isEmpty()
                                ? QStringLiteral("nije nađena jedna sekcija sa parametrima senzora")
                                : QStringLiteral("sekcija ") + load.section + QStringLiteral(" nema nijedan parametar");
        const QString message = QStringLiteral("Parametri nisu učitani iz fajla: ") + file + QStringLiteral(" (") +
                                why + QStringLiteral("). ") + held;
        log_.Log(message);
        message_(message);
        return;
    }
    // A number that does not fit its field would be wrapped into another value on the way to the
    // sensor: the file is refused whole, with its rows named.
    if (const QList<int> outside = RowsOutOfRange(load.values); !outside.isEmpty()) {
        const QString message = QStringLiteral("Parametri nisu učitani iz fajla: ") + file +
                                QStringLiteral(" (vrednosti van opsega: ") +
                                DescribeRowsOutOfRange(labels(), load.values, outside) + QStringLiteral(").");
        log_.Log(message);
        message_(message);
        return;
    }
    for (int r = 0; r < kParamWords; ++r)
        ParamList->item(r, 1)->setText(load.values.value(r));
    log_.Log(QStringLiteral("Parametri su učitani iz fajla: ") + file);
    Prompt = 3;
}

void TFParamSens::BSaveFClick() {
    const QString file = pickSave_(SaveFolder, DefaultParFileName(SN, Clock::instance().now().date()));
    if (file.isEmpty())
        return;
    QString error;
    if (!SaveParFile(file, SerialText(SN), labels(), values(), &error)) {
        QMessageBox::critical(this, windowTitle(), error);
        return;
    }
    SaveFolder = QDir::toNativeSeparators(QFileInfo(file).absolutePath());
    log_.Log(QStringLiteral("Parametri su snimljeni u fajl: ") + file);
}

// The button's caption is the state: "Zatvori" means a finished job was reported. Otherwise only a
// flag is set, and the panel goes away at the next tick, up to a second later.
void TFParamSens::ButtonStopClick() {
    ParamList->setEnabled(true);
    if (ButtonStop->text() == QLatin1String("Zatvori")) {
        PanelState->hide();
        log_.Log(QStringLiteral("Zahtev uspešno obrađen !!!"));
    } else {
        StopRequested = true;
    }
}

void TFParamSens::TimerWaitParamTimer() {
    if (!PanelState->isVisibleTo(this)) {
        if (values() != BlockToRows(ParamBlock))
            Prompt = 3;
        blinkOn_ = !blinkOn_;
        for (int i = 0; i < 4; ++i) {
            // A button not offered (Upis before the block was read) is not the one to press.
            const bool prompted = Prompt == i + 1 && button(i)->isEnabled();
            button(i)->setText(prompted && !blinkOn_ ? QString() : QString::fromUtf8(kCaptions[i]));
        }
        return;
    }
    if (StopRequested) {
        PanelState->hide();
        log_.Log(QStringLiteral("Korisnik prekinuo čekanje na zahtev !!!"));
        return;
    }
    // One poll at a time: a tick that finds the link busy waits for the next one.
    started(commands_.readJobStatus(Sensor), QString(), nullptr);
}

// Two status codes share each branch. For the sequence 80, 80, C0, 40 (hex) the counter shows 1,
// 2, 3, 3, and the coloured indicator goes from the first to the second to the third.
void TFParamSens::onJobStatus(bool ok, int status, int progress) {
    // A failed poll changes nothing on the panel.
    if (!mine_ || !ok)
        return;
    PSenz1->setText(QString::number(status, 16).toUpper());
    PSenz2->setText(QString::number(progress));
    const QColor face = palette().color(QPalette::Button);
    if (status == 0x80 || status == 0x20) {
        ++PollCount;
        paint(PSenz1, Qt::red);
        paint(PSenz2, face);
        paint(PSenz3, face);
    } else if (status == 0xC0 || status == 0x30) {
        ++PollCount;
        paint(PSenz1, face);
        paint(PSenz2, QColor(0x80, 0x80, 0x00));
        paint(PSenz3, face);
    } else if (status == 0x40 || status == 0x10) {
        // This caption is what lets the next click in ButtonStopClick() count as success.
        ButtonStop->setText(QStringLiteral("Zatvori"));
        paint(PSenz1, face);
        paint(PSenz2, face);
        paint(PSenz3, QColor(0x00, 0x80, 0x00));
    } else {
        // An unlisted status is counted, and the colours of the previous poll stay.
        ++PollCount;
    }
    PSenz3->setText(QString::number(PollCount));
}

} // namespace tev
