// The line parameters in the communication dialog: the boxes keep their items, and a stored value
// that none of them shows (5 data bits, one and a half stop bits, a gateway's own spelling) is shown
// as what it means and kept as it is unless the operator picks an item.
#include "gui/comm_settings_dialog.h"
#include "link/line_settings.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QTest>

namespace tev {
namespace {

TEST(CommDialogLineWords, AValueNoItemShowsIsShownAsItsMeaningAndKept) {
    const struct {
        const char *parity, *dataBits, *stopBits;
        // What each box shows: an item's text, or (no item chosen) its placeholder.
        const char *shownParity, *shownDataBits, *shownStopBits;
    } rows[] = {
        {"EVEN", "8", "1", "EVEN", "8", "1"},
        {"NONE", "5", "1.5", "NONE", "5", "1.5"},
        {"ODD", "6", "2", "ODD", "6", "2"},
        {"e", "7", "1", "EVEN", "7", "1"},  // a gateway's spelling of even
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.parity) + "/" + r.dataBits + "/" + r.stopBits);
        TFormCommunications d;
        TCommSetup s;
        s.Parity = r.parity;
        s.DataBits = r.dataBits;
        s.StopBits = r.stopBits;
        d.load(s, TCommSetupB{}, false);
        d.show();
        const struct {
            QComboBox* box;
            const QStringList& items;
            const char* shown;
        } boxes[] = {{d.parityBox(), ParityItems(), r.shownParity},
                     {d.dataBitsBox(), DataBitsItems(), r.shownDataBits},
                     {d.stopBitsBox(), StopBitsItems(), r.shownStopBits}};
        for (const auto& b : boxes) {
            QStringList items;
            for (int i = 0; i < b.box->count(); ++i)
                items << b.box->itemText(i);
            EXPECT_EQ(items, b.items);
            const QString shown = b.box->currentIndex() >= 0 ? b.box->currentText() : b.box->placeholderText();
            EXPECT_EQ(shown, QString::fromLatin1(b.shown));
        }
        // OK without a change keeps every value's meaning: nothing is replaced, no line change.
        TCommSetup stored = s;
        d.store(stored);
        EXPECT_EQ(ParityWord(stored.Parity), ParityWord(s.Parity));
        EXPECT_EQ(stored.DataBits, s.DataBits);
        EXPECT_EQ(stored.StopBits, s.StopBits);
        EXPECT_FALSE(d.lineChanged());
    }
}

// A value shown by its meaning gives way to the item the operator picks with the keyboard.
TEST(CommDialogLineWords, PickingAnItemReplacesTheShownMeaning) {
    TFormCommunications d;
    TCommSetup s;
    s.DataBits = "5";
    s.StopBits = "1.5";
    d.load(s, TCommSetupB{}, false);
    d.show();
    d.dataBitsBox()->setFocus();
    QTest::keyClick(d.dataBitsBox(), Qt::Key_End);
    d.stopBitsBox()->setFocus();
    QTest::keyClick(d.stopBitsBox(), Qt::Key_Home);
    d.store(s);
    EXPECT_EQ(s.DataBits, "8");
    EXPECT_EQ(s.StopBits, "1");
    EXPECT_TRUE(d.lineChanged());
}

} // namespace
} // namespace tev
