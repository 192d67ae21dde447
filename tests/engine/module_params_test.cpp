/*
 * Pins the two module parameter tables and the rules built on them: which table a version selects,
 * which device name the stored values give, and how raw values become text and back. The first
 * test reads the tables directly, then goes through a ModuleParamStore. The second uses rows of
 * table A with explicit locales, so the machine's own settings don't matter.
 */
#include "engine/module_params.h"
#include "link/link_control.h"
#include "protocol/transactions.h"
#include "support/sim_process.h"

#include <gtest/gtest.h>

namespace tev {
namespace {

TEST(ModuleParams, TablesAsGiven) {
    const TParamTable& a = ParamTableA();
    const TParamTable& b = ParamTableB();
    EXPECT_STREQ(a[8].Name, " MC kompenzacija");
    EXPECT_STREQ(a[10].Name, " MC offset");
    EXPECT_STREQ(a[3].Hint, "0 - 9600, 1 - 19200, 2 - 57600\r3 - 115200, 4 - 230400");
    EXPECT_EQ(a[0].ReadCmd, 0);
    EXPECT_EQ(a[0].ParNo, 0);
    // Row 0 is left out because its read command is 0, as checked above.
    for (const TParamTable* t : {&a, &b})
        for (int r = 1; r < kParamRows; ++r) {
            EXPECT_EQ((*t)[size_t(r)].ReadCmd, 0x51);
            EXPECT_EQ((*t)[size_t(r)].WriteCmd, 0x52);
            // Row 17 of table A shares the number of "Nula": kept out of every write.
            const bool unconfirmed = t == &a && r == 16;
            EXPECT_EQ((*t)[size_t(r)].Editable, r >= 2 && !unconfirmed) << r;
            EXPECT_EQ((*t)[size_t(r)].Unconfirmed != nullptr, unconfirmed) << r;
        }
    EXPECT_EQ(a[16].ParNo, 154);  // as the table gives it (same as row 16)
    EXPECT_EQ(b[16].ParNo, 145);
    ModuleParamStore s;
    s.useTableForVersion(601);
    EXPECT_EQ(&s.table(), &a);
    s.useTableForVersion(600);
    EXPECT_EQ(&s.table(), &b);
    // 22 gives TEV-08 with 600 and TEV-RF with 601, but 21 gives XXX-xx although 601 is still set.
    s.setValue(1, 22);
    s.setValue(2, 600);
    EXPECT_EQ(s.DeviceTypeName(), "TEV-08");
    s.setValue(2, 601);
    EXPECT_EQ(s.DeviceTypeName(), "TEV-RF");
    s.setValue(1, 21);
    EXPECT_EQ(s.DeviceTypeName(), "XXX-xx");
}

TEST(ModuleParams, FormatAndParse) {
    const TParamTable& a = ParamTableA();
    const QLocale c = QLocale::c();
    const QLocale sr(QStringLiteral("sr_Latn_RS"));
    EXPECT_EQ(FormatParamValue(a[12], 45, c), "450");      // Gustina
    EXPECT_EQ(FormatParamValue(a[13], 125, c), "12.5");    // Debljina
    EXPECT_EQ(FormatParamValue(a[18], -150, c), "-1.50");  // Temperatura kompenzacije
    EXPECT_EQ(FormatParamValue(a[1], 612, c), "6.12");     // Verzija
    EXPECT_EQ(FormatParamValue(a[1], 612, sr), "6,12");
    // The 16 bits of -1 are 0xFFFF, shown here as unsigned.
    EXPECT_EQ(FormatParamValue(a[6], -1, c), "65535");     // "%5u"
    EXPECT_EQ(FormatParamValue(a[0], 22, c), " 22");
    struct {
        int row;
        const char* text;
        bool ok;
        int16_t raw;
    } cases[] = {
        {9, "2.5", true, 250},   {9, "2.504", true, 250}, {9, "2,5", true, 250},  // either separator
        {2, "12", true, 12},     {2, "1.5", false, 0},    {2, "x", false, 0},
        {12, "450", true, 45},   {18, "400", false, 0},   {2, "40000", false, 0},
        {9, "", false, 0},       {9, "nan", false, 0},
    };
    // Parsing undoes the row's scale and must fit int16_t: 2.504 in hundredths rounds to 250,
    // while 400 in row 18 would be 40000, above 32767.
    for (const auto& k : cases) {
        int16_t raw = 0;
        EXPECT_EQ(ParseParamValue(a[size_t(k.row)], k.text, raw, sr), k.ok) << k.text;
        if (k.ok) {
            EXPECT_EQ(raw, k.raw) << k.text;
        }
    }
}

} // namespace
} // namespace tev
