/*
 * Checks the cell texts and limit marks that ScanTables produces from sensor state, module
 * parameters and stored readings. The fixture owns those inputs and the tables work on them, so a
 * test changes an input and then asks for the new row. For the measure grid the order matters:
 * fill sensors.Values, call store() to turn them into a reading, then RefreshMeasureRow(). The
 * sensor table takes its row from the sensors without store().
 */
#include "model/scan_tables.h"
#include "engine/module_params.h"
#include "engine/scan_controller.h"

#include <gtest/gtest.h>

#include <QLocale>

namespace tev {
namespace {

class ScanTablesTest : public ::testing::Test {
protected:
    TFSensor sensors;
    ModuleParamStore params;
    int16_t limit = 300;
    SlotReadings readings{};
    // Declared last because members are initialised in declaration order and this one is built
    // from the four above.
    ScanTables t{sensors, params, readings, limit};

    void SetUp() override {
        // The expected texts use a decimal point, and the default locale is process-wide, so it is
        // set before each test.
        QLocale::setDefault(QLocale::c());
        params.setValue(1, 22);
        // With 601 here the grid follows the probe kind; the old-module test sets 600 to get the
        // other layout.
        params.setValue(2, 601);
    }
    void probe(int n, uint8_t kind) { sensors.Probes(n).Address = {1, 2, 3, kind}, sensors.Probes(n).Kind = kind; }
    // What the scan does with a measured probe slot.
    void store(int n) { readings[size_t(n)] = ReadingOfSlot(sensors, params, n); }
    // Slots and probes count from 1, model rows from 0; columns pass through unchanged.
    QString grid(int slot, int col) { return t.measureModel().cell(slot - 1, col); }
    QString table(int n, int col) { return t.sensorModel().cell(n - 1, col); }
};

TEST_F(ScanTablesTest, AirProbeSwapsItsValuesIntoTenths) {
    probe(1, KindEmc);
    sensors.Values(1) = TSensorValues{1, 0, 5, 2155, 1, 0, 1234, 1, 0};
    sensors.State(1).Bat = 3640;
    sensors.State(1).Rssi = -61;
    store(1);
    t.RefreshMeasureRow(1);
    EXPECT_EQ(grid(1, 1), "12.3");
    EXPECT_EQ(grid(1, 2), "21.6");  // 215.5 rounds to the even 216
    EXPECT_EQ(grid(1, 3), "3.6");
    EXPECT_EQ(grid(1, 4), "-61");
}

TEST_F(ScanTablesTest, WoodProbeTakesItsOwnTemperature) {
    probe(5, KindDrvo);
    sensors.Values(5) = TSensorValues{1, 0, 5, 2345, 1, 0, 0, 0, 0};
    sensors.State(5).Temp = 24;
    sensors.State(5).Bat = 3650;
    store(5);
    t.RefreshMeasureRow(5);
    // 2345 is 234.5 tenths, a tie that goes down to the even 234; the air probe's 215.5 goes up
    // for the same reason.
    EXPECT_EQ(grid(5, 1), "23.4");
    EXPECT_EQ(grid(5, 2), "24.0");
    EXPECT_EQ(grid(5, 3), "3.6");  // 36.5 rounds to 36
}

TEST_F(ScanTablesTest, WoodLimitMarks) {
    probe(5, KindDrvo);
    struct {
        int16_t val1;  // hundredths
        int mark;
    } cases[] = {{3010, 2}, {3000, 1}, {1234, 1}};
    for (const auto& c : cases) {
        sensors.Values(5) = TSensorValues{1, 0, 1, c.val1, 1, 0, 0, 0, 0};
        store(5);
        // The limit of 300 is in tenths: 3010 becomes 301 and is marked 2, while 3000 becomes
        // exactly 300 and stays at 1. No row refresh is needed, as the mark follows the stored
        // reading.
        EXPECT_EQ(t.measureModel().data(t.measureModel().index(4, 1), LimitMarkRole).toInt(), c.mark) << c.val1;
    }
    // Air rows and the other columns keep the plain drawing.
    EXPECT_FALSE(t.measureModel().data(t.measureModel().index(0, 1), LimitMarkRole).isValid());
    EXPECT_FALSE(t.measureModel().data(t.measureModel().index(4, 2), LimitMarkRole).isValid());
    EXPECT_EQ(t.measureModel().data(t.measureModel().index(4, 2), Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
}

TEST_F(ScanTablesTest, WaitErrOutAndEmpty) {
    probe(6, KindDrvo);
    struct {
        TSensorValues v;
        const char* col1;
    } cases[] = {
        {{1, 0, 1, 2000, 0, 0, 0, 0, 0}, "wait"},
        {{1, 0, 1, 2000, 0, 1, 0, 0, 0}, "err"},
        {{1, 0, 1, 2000, 1, 1, 0, 0, 0}, "err"},
        {{2, 0, 1, 2000, 1, 0, 0, 0, 0}, "out"},
        {{7, 0, 1, 2000, 1, 0, 0, 0, 0}, ""},
        {{0, 0, 1, 2000, 1, 0, 0, 0, 0}, ""},
    };
    // One slot is reused without clearing, so the empty text expected after "out" also proves that
    // a refresh wipes the old cell. A 1 in the sixth value gives "err" whatever the fifth holds.
    for (const auto& c : cases) {
        sensors.Values(6) = c.v;
        store(6);
        t.RefreshMeasureRow(6);
        EXPECT_EQ(grid(6, 1), c.col1) << c.v.ValState;
    }
    // A probe slot with kind 0 shows nothing even with values read.
    sensors.Probes(7).Kind = 0;
    sensors.Values(7) = TSensorValues{1, 0, 1, 2000, 1, 0, 0, 0, 0};
    store(7);
    t.RefreshMeasureRow(7);
    EXPECT_EQ(grid(7, 1), "");
}

TEST_F(ScanTablesTest, OldModuleShowsTheCompensationTemperature) {
    params.setValue(2, 600);
    params.setValue(19, 2557);
    // Here the raw value is already in tenths, so 301 reads 30.1, and the slot needs no probe
    // kind.
    sensors.Values(5) = TSensorValues{1, 0, 1, 301, 1, 0, 0, 0, 0};
    store(5);
    t.RefreshMeasureRow(5);
    EXPECT_EQ(grid(5, 1), "30.1");
    // 2557 is cut to 25.5, not rounded to 25.6.
    EXPECT_EQ(grid(5, 2), "25.5");
    EXPECT_EQ(grid(5, 3), "");
    EXPECT_EQ(grid(5, 4), "");
    t.SetMeasureTitles(false);
    EXPECT_EQ(t.measureModel().columnTitle(3), "");
    t.SetMeasureTitles(true);
    EXPECT_EQ(t.measureModel().columnTitle(4), "RSSI");
}

TEST_F(ScanTablesTest, SensorRowTexts) {
    TSensorState& s = sensors.State(3);
    s = TSensorState{1, 33, 12, {10, 21, 3, 33}, 0x05, 77, -5, 1234, 3640, 24, 1, -2, 3, 4, -60};
    sensors.Values(3) = TSensorValues{1, 0, 9, 2155, 1, 0, 1234, 1, 1};
    EXPECT_TRUE(t.RefreshSensorRow(3));
    // The flag byte prints from the high bit down, with "o" for a set bit: 0x05 has bits 2 and 0
    // set. The -60 that ends the state initialiser is shown before the 24.
    const QStringList expected{"EMC", "12", "010 021 003 033", "11111o1o", "77", "-5", "1234", "3640", "-60", "24",
                               "1",   "-2", "3", "4", "ok", "    9", "21.55", " "};
    for (int c = 1; c <= 18; ++c)
        EXPECT_EQ(table(3, c), expected[c - 1]) << c;

    sensors.Values(3).ValState = 2;
    t.RefreshSensorRow(3);
    EXPECT_EQ(table(3, 15), "out");
    EXPECT_EQ(table(3, 17), "21.55");  // values stay shown while ready
    sensors.Values(3).ValState = 5;
    t.RefreshSensorRow(3);
    EXPECT_EQ(table(3, 15), "out");  // an unknown state leaves the cell as it was
    sensors.Values(3).ValState = 0;
    t.RefreshSensorRow(3);
    EXPECT_EQ(table(3, 15), " ");
    EXPECT_EQ(table(3, 17), " ");

    // Unticked first, so the check below shows that refreshing an absent sensor ticks its row
    // again as well as blanking it.
    t.sensorModel().setChecked(2, false);
    s.Present = 0;
    EXPECT_FALSE(t.RefreshSensorRow(3));
    EXPECT_TRUE(t.sensorModel().checked(2));
    EXPECT_EQ(table(3, 1), "");
    EXPECT_EQ(table(3, 18), "");
}

TEST_F(ScanTablesTest, ProbeListAndGridClear) {
    probe(2, 33);
    t.ShowProbeList();
    EXPECT_EQ(t.probeModel().cell(1, 1), "1 2 3 33");
    EXPECT_EQ(t.probeModel().cell(0, 1), "");
    probe(2, KindEmc);
    sensors.Values(2) = TSensorValues{1, 0, 5, 2155, 1, 0, 1234, 1, 0};
    store(2);
    t.RefreshMeasureRow(2);
    // Without text here first, the empty cell after the clear would prove nothing.
    ASSERT_EQ(grid(2, 1), "12.3");
    t.ClearMeasureGrid();
    EXPECT_EQ(grid(2, 1), "");
}

TEST_F(ScanTablesTest, DecimalSeparatorFollowsTheLocale) {
    QLocale::setDefault(QLocale(QStringLiteral("sr_Latn_RS")));
    probe(5, KindDrvo);
    sensors.Values(5) = TSensorValues{1, 0, 5, 2345, 1, 0, 0, 0, 0};
    store(5);
    t.RefreshMeasureRow(5);
    EXPECT_EQ(grid(5, 1), "23,4");
    // Put back for tests outside this fixture, which do not run its SetUp().
    QLocale::setDefault(QLocale::c());
}

} // namespace
} // namespace tev
