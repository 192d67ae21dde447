#include "gui/comm_settings_dialog.h"
#include "link/line_settings.h"
#include "link/port_list.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace tev {
namespace {

// What the window draws, with the platform's fonts.
QImage drawn(QWidget* w) {
    QApplication::processEvents();
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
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
    TFormCommunications d;
    d.setPortLister([] {
        return QList<PortListEntry>{{QStringLiteral("Communications Port"), QStringLiteral("COM1"), PortState::Free},
                                    {QStringLiteral("USB Serial Port"), QStringLiteral("COM5"), PortState::Free},
                                    {QStringLiteral("USB Serial Port"), QStringLiteral("COM6"), PortState::Used}};
    });
    TCommSetup s;
    s.Type = 0;  // "COM Port"
    s.COMPort = QStringLiteral("COM1");
    d.load(s, TCommSetupB{}, false);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    QComboBox* box = d.portBox();
    // Opened as the operator opens it: a click on the box's arrow.
    QTest::mousePress(box, Qt::LeftButton, {}, QPoint(box->width() - 6, box->height() / 2));
    QAbstractItemView* list = box->view();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible(); }, 3000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
    QTest::qWait(100);
    const QRect item = list->visualRect(list->model()->index(1, 0));
    ASSERT_TRUE(item.isValid());
    QTest::mouseMove(list->viewport(), item.center());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !list->isVisible(); }, 3000));
    EXPECT_EQ(box->currentText(), QStringLiteral("COM5"));
    d.store(s);
    EXPECT_EQ(s.COMPort, QStringLiteral("COM5"));
}

} // namespace
} // namespace tev
