#pragma once

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>

namespace tev::test {

// What the operator saw in a message box, and what he pressed.
struct SeenBox {
    bool seen = false;
    QString title, text, informative, defaultButton;
    QStringList buttons;
};

// Answers the next message box that opens within `ms` by pressing `key` on it (Return: its default
// button, Escape: its escape button), as the operator does. With TEVRF_SCREENSHOT_DIR set, the box
// is also saved there as <name>.png before the key.
inline std::shared_ptr<SeenBox> answerNextBox(int key, const QString& name = QString(), int ms = 10000) {
    auto seen = std::make_shared<SeenBox>();
    auto* timer = new QTimer(qApp);  // one that sees no box is gone with the application
    auto left = std::make_shared<int>(ms / 10);
    QObject::connect(timer, &QTimer::timeout, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) {
            if (--*left <= 0)
                timer->deleteLater();
            return;
        }
        timer->stop();
        timer->deleteLater();
        seen->seen = true;
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->informative = box->informativeText();
        for (QAbstractButton* b : box->buttons())
            seen->buttons << b->text();
        if (box->defaultButton())
            seen->defaultButton = box->defaultButton()->text();
        const QString dir = qEnvironmentVariable("TEVRF_SCREENSHOT_DIR");
        if (!dir.isEmpty() && !name.isEmpty()) {
            QDir().mkpath(dir);
            box->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
        }
        QTest::keyClick(box, Qt::Key(key));
    });
    timer->start(10);
    return seen;
}

} // namespace tev::test
