#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;

namespace tev {

// "O programu": the version strings and the channel in the corner. Stays on top, not modal.
class TFormAbout : public QDialog {
public:
    explicit TFormAbout(QWidget* parent = nullptr);
    void showFor(int channel);
    QString text() const;

private:
    QLabel *LabelName, *LabelVerzija, *LabelProizvodjac, *LabelAutorskoPravo, *LabelZastitniZnak, *LKanal;
};

// "Napomene": the working folder's "Readme.txt", saved on closing when edited. Never creates it:
// notes typed while it is missing are discarded only after the operator agreed.
class TFNapomene : public QDialog {
public:
    explicit TFNapomene(QWidget* parent = nullptr);
    void openNotes(const QString& file);
    bool modified() const { return modified_; }
    QPlainTextEdit* memo() const { return MemoNapomene; }

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Saves edited notes; false when the operator chose to keep notes that have no file.
    bool finishEditing();
    QString file_;
    bool modified_ = false;
    QPlainTextEdit* MemoNapomene;
};

} // namespace tev
