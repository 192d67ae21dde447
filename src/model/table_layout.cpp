/*
 * Supplies the fixed titles, row names and column widths of the tables. The lists are tied
 * together by position: a title, its width and the cell written by the table code share one column
 * index, so an insertion or reordering has to be made in all of them.
 */
#include "table_layout.h"

namespace tev {

namespace {
// One base width per column, in title order: 850 belongs to "Sel" and 1910 to the serial number.
// An entry left out would compile and give the last column a width of 0.
constexpr std::array<int, kSensorDataColumns> kBaseWidths{850, 750, 530, 1910, 1350, 900, 900, 900, 900, 900,
                                                          900, 900, 900, 900, 900, 900, 900, 900, 900};
}

const QStringList& SensorColumnTitles() {
    // Built on the first call and shared afterwards, so the returned reference stays valid while
    // the program runs.
    static const QStringList titles{
        QStringLiteral("Sel"),   QStringLiteral("type"),  QStringLiteral("ver"),   QStringLiteral("sn      "),
        QStringLiteral("mode    "), QStringLiteral("count"), QStringLiteral("val 1"), QStringLiteral("val 2"),
        QStringLiteral("bat"),   QStringLiteral("rssi"),  QStringLiteral("temp"),  QStringLiteral("res 1"),
        QStringLiteral("res 2"), QStringLiteral("res 3"), QStringLiteral("res 4"), QStringLiteral("State"),
        QStringLiteral("Count"), QStringLiteral("Val 1"), QStringLiteral("Val 2")};
    return titles;
}

std::array<int, kSensorDataColumns> SensorColumnWidths(int fontSize) {
    // Both divisions drop the remainder, so their order matters. Font size 10 gives k = 470 / 8 =
    // 58, and the serial column gets 1910 * 58 / 1000 = 110.
    const int k = fontSize * 47 / 8;
    std::array<int, kSensorDataColumns> widths{};
    for (int i = 0; i < kSensorDataColumns; ++i)
        widths[i] = kBaseWidths[i] * k / 1000;
    return widths;
}

int SensorFixedColumnWidth() { return 20; }

QStringList SensorRowTitles() {
    QStringList rows;
    for (int n = 1; n <= kSensorSlots; ++n)
        rows << QString::number(n);
    return rows;
}

QStringList ProbeSlotNames() {
    // The order follows the slot numbers: slots 1 to 4 come first, then slot 5 is "Drvo 1" and
    // slot 14 is "Drvo 10".
    QStringList names;
    for (int n = 1; n <= 4; ++n)
        names << QStringLiteral("T/EMC %1").arg(n);
    for (int n = 1; n <= 10; ++n)
        names << QStringLiteral("Drvo %1").arg(n);
    return names;
}

QStringList MeasureRowTitles() {
    QStringList names;
    for (int n = 1; n <= 4; ++n)
        names << QStringLiteral("A %1").arg(n);
    for (int n = 1; n <= 10; ++n)
        names << QStringLiteral("D %1").arg(n);
    return names;
}

QStringList MeasureColumnTitles() {
    return {QStringLiteral("%"), QStringLiteral("°C"), QStringLiteral("V"), QStringLiteral("RSSI")};
}

const QStringList& WoodTypeItems() {
    static const QStringList items{
        QStringLiteral("1 - eva, iroko, pluta, titola, zebrano"),
        QStringLiteral("2 - bukva, kruška, lipa, maslina, topola"),
        QStringLiteral("3 - bagrem, breza, četinari, hrast, jasen, javor, jova, kesten, mahagoni, orah, trešnja"),
        QStringLiteral("4 - dibetan, kapur, sipro, utile")};
    return items;
}

} // namespace tev
