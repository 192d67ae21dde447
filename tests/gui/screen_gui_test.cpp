#include "gui/comm_settings_dialog.h"
#include "link/line_settings.h"
#include "link/port_list.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace tev {
namespace {

// What the window draws, with the platform's fonts.
QImage drawn(QWidget* w) {
    QApplication::processEvents();
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// A left click at `at` of `w`: on Windows through the system's own input, as the mouse gives it
// (under Wine from the X server), elsewhere Qt's test events.
void click(QWidget* w, QPoint at) {
#ifdef Q_OS_WIN
    const QPoint screen = w->mapToGlobal(at) * w->devicePixelRatioF();
    SetCursorPos(screen.x(), screen.y());
    QTest::qWait(50);
    INPUT in[2] = {};
    in[0].type = in[1].type = INPUT_MOUSE;
    in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(1, &in[0], sizeof(INPUT));
    QTest::qWait(50);
    SendInput(1, &in[1], sizeof(INPUT));
    QTest::qWait(50);
#else
    QTest::mouseMove(w, at);
    QTest::mouseClick(w, Qt::LeftButton, {}, at);
#endif
}

// Pixels of `area` that differ between two images of the same window.
int changedPixels(const QImage& a, const QImage& b, const QRect& area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

// The text of a line edit (and so of a spin box or an editable combo box) is drawn: what the
// communication dialog shows with the stored host differs from what it shows with the field empty.
TEST(ScreenTest, ALineEditsTextReachesTheScreen) {
    TFormCommunications d;
    TCommSetup s;
    s.Type = 1;  // "TCP server"
    s.TCPHost = QStringLiteral("localhost");
    d.load(s, TCommSetupB{}, false);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    QTest::qWait(200);
    QLineEdit* host = d.hostEdit();
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(host->text(), QStringLiteral("localhost"));
    const QImage filled = drawn(&d);
    host->clear();
    QTest::qWait(200);
    const QImage empty = drawn(&d);
    ASSERT_FALSE(filled.isNull());
    const QRect area = QRect(host->mapTo(&d, QPoint(0, 0)), host->size()) & filled.rect();
    // Nine glyphs of the dialog's font cover far more than this.
    EXPECT_GT(changedPixels(empty, filled, area), 40);
}

// The port box's list takes a click: the port clicked becomes the box's text and is stored.
TEST(ScreenTest, AClickOnAFreePortInTheListChoosesIt) {
    QWidget owner;  // the main window the dialog belongs to
    owner.resize(600, 400);
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    TFormCommunications d(&owner);
    d.setPortLister([] {
        // Friendly names as Windows gives them: wider than the box, so the list is wider too.
        return QList<PortListEntry>{
            {QStringLiteral("Communications Port (COM1)"), QStringLiteral("COM1"), PortState::Free},
            {QStringLiteral("Prolific USB-to-Serial Comm Port (COM5)"), QStringLiteral("COM5"), PortState::Free},
            {QStringLiteral("USB Serial Port (COM6)"), QStringLiteral("COM6"), PortState::Used}};
    });
    TCommSetup s;
    s.Type = 0;  // "COM Port"
    s.COMPort = QStringLiteral("COM6");
    // Twice, as the operator opens the dialog again: the list is made anew each time it drops down.
    for (const int row : {1, 0}) {
        d.load(s, TCommSetupB{}, false);
        QString chosen;
        QTimer::singleShot(0, &d, [&] {
            const auto done = qScopeGuard([&] { d.accept(); });
            if (!QTest::qWaitForWindowExposed(&d))
                return;
            QComboBox* box = d.portBox();
            // Opened as the operator opens it: a click on the box's arrow.
            click(box, QPoint(box->width() - 6, box->height() / 2));
            QAbstractItemView* list = box->view();
            if (!QTest::qWaitFor([&] { return list->isVisible(); }, 3000) || !QTest::qWaitForWindowExposed(list->window()))
                return;
            QTest::qWait(100);
            const QRect item = list->visualRect(list->model()->index(row, 0));
            click(list->viewport(), item.center());
            (void)QTest::qWaitFor([&] { return !list->isVisible(); }, 3000);
            chosen = box->currentText();
        });
        ASSERT_EQ(d.exec(), QDialog::Accepted);
        EXPECT_EQ(chosen, row == 1 ? QStringLiteral("COM5") : QStringLiteral("COM1"));
        d.store(s);
        EXPECT_EQ(s.COMPort, chosen);
    }
}

} // namespace
} // namespace tev
