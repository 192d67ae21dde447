/*
 * Checks the store that keeps, for each slot, the state, values, probe address and parameters
 * decoded from the module's bytes. The decoding tests pass in raw arrays and compare the fields;
 * the others check which slots count as in use and how the search for the next one moves on. That
 * search marks the slots it skips as visited, so the order of the calls matters in its test.
 */
#include "protocol/sensor_store.h"

#include <gtest/gtest.h>

namespace tev {
namespace {

TEST(SensorStore, KindsAndModeBits) {
    EXPECT_EQ(KindName(16), "Drvo");
    EXPECT_EQ(KindName(17), "DrvoC");
    EXPECT_EQ(KindName(32), "CAPA");
    EXPECT_EQ(KindName(33), "EMC");
    EXPECT_EQ(KindName(34), "NC");
    EXPECT_EQ(KindIndex(32), 2);
    // 0 is not one of the kinds above, yet it gets index 4, the place of NC in that order.
    EXPECT_EQ(KindIndex(0), 4);
    // Bit 0 is the rightmost character, and a set bit is shown as 'o': 0x05 has bits 0 and 2 set.
    EXPECT_EQ(ModeBits(0x05), "11111o1o");
    EXPECT_EQ(ModeBits(0), "11111111");
    EXPECT_EQ(ModeBits(0x80), "o1111111");
}

TEST(SensorStore, StateLayoutIsLittleEndian) {
    // Eight single bytes come first, then ten 16-bit words with the low byte first: 0x34, 0x12 is
    // 0x1234 and 0xFE, 0xFF is -2.
    const uint8_t p[28] = {1, 33, 12, 10, 21, 1, 33, 0x05, 0x34, 0x12, 0xFE, 0xFF, 0x10, 0x27, 0x38, 0x0E,
                           24, 0,  0xFF, 0x7F, 0, 0x80, 3, 0, 4, 0, 0xC4, 0xFF};
    TFSensor s;
    s.DecodeState(3, p);
    const TSensorState& st = s.State(3);
    EXPECT_EQ(st.Present, 1);
    EXPECT_EQ(st.Kind, 33);
    EXPECT_EQ(st.Ver, 12);
    EXPECT_EQ(st.SN, (std::array<uint8_t, 4>{10, 21, 1, 33}));
    EXPECT_EQ(st.Mode, 5);
    EXPECT_EQ(st.Count, 0x1234);
    EXPECT_EQ(st.Val1, -2);
    EXPECT_EQ(st.Val2, 10000);
    EXPECT_EQ(st.Bat, 3640);
    EXPECT_EQ(st.Temp, 24);
    EXPECT_EQ(st.Res1, 32767);
    EXPECT_EQ(st.Res2, -32768);
    EXPECT_EQ(st.Res3, 3);
    EXPECT_EQ(st.Res4, 4);
    EXPECT_EQ(st.Rssi, -60);

    // Val2 does not follow Val1 directly; two bytes lie between 0x089A (2202) and 0x04D2 (1234).
    const uint8_t v[12] = {2, 9, 0x05, 0x00, 0x9A, 0x08, 1, 0, 0xD2, 0x04, 1, 1};
    s.DecodeValues(3, v);
    EXPECT_EQ(s.Values(3).ValState, 2);
    EXPECT_EQ(s.Values(3).Count, 5);
    EXPECT_EQ(s.Values(3).Val1, 2202);
    EXPECT_EQ(s.Values(3).Val2, 1234);
    EXPECT_TRUE(s.Values(3).Val2Error);
}

TEST(SensorStore, ProbesAndSlots) {
    TFSensor s;
    // The last of the four address bytes is also the probe's kind, here 16.
    const uint8_t a[4] = {12, 0, 7, 16};
    s.DecodeProbe(5, a);
    EXPECT_EQ(s.Probes(5).Kind, 16);
    EXPECT_EQ(s.ProbeText(5), "12 0 7 16");
    EXPECT_TRUE(s.SlotInUse(5));
    EXPECT_EQ(s.ProbeText(6), "");
    EXPECT_FALSE(s.SlotInUse(6));
    const uint8_t one[4] = {0, 0, 0, 1};
    s.DecodeProbe(6, one);
    EXPECT_EQ(s.ProbeText(6), "0 0 0 1");
    // Slot 20 is beyond the fourteen probe slots, so its state decides: a kind alone is not
    // enough, and it counts as used once Ver is set.
    s.State(20).Kind = 16;
    EXPECT_FALSE(s.SlotInUse(20));
    s.State(20).Ver = 3;
    EXPECT_TRUE(s.SlotInUse(20));
    // Slot numbers from outside the range touch nothing.
    s.DecodeProbe(15, a);
    // The array has only 4 of the 28 bytes a state needs, so the slot must be refused before
    // anything is read.
    s.DecodeState(0, a);
    s.MarkVisited(99);
    EXPECT_FALSE(s.ProbeDefined(15));
}

TEST(SensorStore, ParamsRoundTrip) {
    TFSensor s;
    for (int i = 0; i < kParamWords; ++i)
        s.Params(7)[i] = uint16_t(0x0A05 + i * 997);
    const TParamBlock before = s.Params(7);
    uint8_t bytes[42];
    EXPECT_EQ(s.EncodeParams(7, bytes), 42);
    EXPECT_EQ(bytes[0], 0x05);
    EXPECT_EQ(bytes[1], 0x0A);
    // Cleared first, so that equality afterwards can come only from the decoding.
    s.Params(7).fill(0);
    s.DecodeParams(7, bytes);
    EXPECT_EQ(s.Params(7), before);
}

TEST(SensorStore, NextSlotEndsAfterOnePass) {
    TFSensor s;
    const uint8_t a[4] = {1, 2, 3, 16};
    s.DecodeProbe(3, a);
    s.DecodeProbe(9, a);
    // From 14 the search wraps to 1, marks 1 and 2 as visited and stops at 3, which it leaves
    // unmarked.
    EXPECT_EQ(s.NextSlot(14, false, true), 3);
    EXPECT_TRUE(s.IsVisited(1));
    EXPECT_TRUE(s.IsVisited(2));
    EXPECT_FALSE(s.IsVisited(3));
    EXPECT_EQ(s.NextSlot(3, false, true), 9);
    EXPECT_EQ(s.NextSlot(9, false, true), 3);
    EXPECT_TRUE(s.AllVisited() == false);
    EXPECT_EQ(s.NextSlot(42, false, true), 3);  // a start above the limit still ends
    EXPECT_EQ(s.NextSlot(5, true, true), 6);    // "all" takes the very next slot

    TFSensor empty;
    const int end = empty.NextSlot(42, false, true);
    EXPECT_GE(end, 1);
    EXPECT_LE(end, 14);
    // With no probe defined, one full pass marks all fourteen slots and then ends instead of
    // looping for ever.
    for (int n = 1; n <= 14; ++n)
        EXPECT_TRUE(empty.IsVisited(n)) << n;
    EXPECT_TRUE(empty.AllVisited());
    EXPECT_EQ(empty.NextSlot(7, false, true), 7);  // back at the start
    TFSensor none42;
    // With the last argument false the search runs up to 42 and not 14, so a full pass ends back
    // at 42.
    const int end42 = none42.NextSlot(42, false, false);
    EXPECT_EQ(end42, 42);
}

} // namespace
} // namespace tev
