#include "about_dialog.h"
#include "base/regular_file.h"

#include "base/version_info.h"
#include "base/atomic_file.h"

#include <QCloseEvent>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace tev {

TFormAbout::TFormAbout(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("O programu"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* g = new QGridLayout(this);
    LabelName = new QLabel(this);
    QFont big = LabelName->font();
    big.setBold(true);
    big.setPointSize(big.pointSize() + 3);
    LabelName->setFont(big);
    LabelVerzija = new QLabel(this);
    LabelProizvodjac = new QLabel(this);
    LabelAutorskoPravo = new QLabel(this);
    LabelZastitniZnak = new QLabel(this);
    LKanal = new QLabel(this);
    LKanal->setAlignment(Qt::AlignRight | Qt::AlignTop);
    g->addWidget(LabelName, 0, 0);
    g->addWidget(LKanal, 0, 1);
    g->addWidget(LabelVerzija, 1, 0, 1, 2);
    g->addWidget(LabelProizvodjac, 2, 0, 1, 2);
    g->addWidget(LabelAutorskoPravo, 3, 0, 1, 2);
    g->addWidget(LabelZastitniZnak, 4, 0, 1, 2);
}

void TFormAbout::showFor(int channel) {
    LabelName->setText(VersionString(QStringLiteral("FileDescription")));
    LabelVerzija->setText(QStringLiteral("Verzija: ") + VersionString(QStringLiteral("FileVersion")));
    LabelProizvodjac->setText(VersionString(QStringLiteral("CompanyName")));
    LabelAutorskoPravo->setText(VersionString(QStringLiteral("LegalCopyright")));
    LabelZastitniZnak->setText(VersionString(QStringLiteral("LegalTrademarks")));
    LKanal->setText(QString::number(channel));
    // The new size must be settled before the move, which centres by it: a parent centred on (500,
    // 400) and a dialog of 300 by 200 give a corner at (351, 301).
    adjustSize();
    if (parentWidget())
        move(parentWidget()->geometry().center() - rect().center());
    show();
    raise();
}

QString TFormAbout::text() const {
    return QStringList{LabelName->text(), LabelVerzija->text(), LabelProizvodjac->text(), LKanal->text()}.join('\n');
}

TFNapomene::TFNapomene(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Napomene"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    MemoNapomene = new QPlainTextEdit(this);
    MemoNapomene->setPlainText(QStringLiteral("Napomene"));
    v->addWidget(MemoNapomene);
    resize(320, 240);
    connect(MemoNapomene, &QPlainTextEdit::textChanged, this, [this] { modified_ = true; });
}

void TFNapomene::openNotes(const QString& file) {
    file_ = file;
    QByteArray text;
    if (ReadRegularFile(file, &text))
        MemoNapomene->setPlainText(QString::fromUtf8(text));
    modified_ = false;
    show();
    raise();
}

bool TFNapomene::finishEditing() {
    if (!modified_)
        return true;
    if (!QFile::exists(file_)) {
        // The file is never created here; say so before the typed notes are gone.
        const auto answer = QMessageBox::question(
            this, windowTitle(),
            QStringLiteral("Fajl \"Readme.txt\" ne postoji, pa napomene ne mogu da se sačuvaju.\n"
                           "Odbaciti upisane napomene?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        // Esc on the question also ends here, and the typed text stays in the open window.
        if (answer != QMessageBox::Yes)
            return false;
        modified_ = false;
        return true;
    }
    QString error;
    QByteArray text = MemoNapomene->toPlainText().toUtf8();
    // toPlainText() separates lines with a bare "\n", so each line end gets exactly one "\r".
    text.replace("\n", "\r\n");
    if (!writeFileAtomically(file_, text, &error))
        QMessageBox::warning(this, windowTitle(), error);
    else
        modified_ = false;
    return true;
}

void TFNapomene::closeEvent(QCloseEvent* event) {
    if (!finishEditing()) {
        event->ignore();
        return;
    }
    // QDialog::closeEvent() calls reject() on a visible dialog, which runs finishEditing() again.
    // With modified_ cleared by a save or an agreed discard, that second pass returns at once.
    QDialog::closeEvent(event);
}

void TFNapomene::reject() {
    // Esc closes the window too: the same save or warning as its close button.
    if (finishEditing())
        QDialog::reject();
}

} // namespace tev
