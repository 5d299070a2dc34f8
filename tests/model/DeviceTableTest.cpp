#include <gtest/gtest.h>

#include <vector>

#include "model/DeviceTable.h"
#include "model/PluginError.h"

namespace {

std::vector<std::int32_t> Slots(std::span<const std::int32_t> s) {
    return {s.begin(), s.end()};
}

DeviceTable ThreeDevices() {
    DeviceTable t(3);
    t.Edit(1) = {"a", 2563, typeDimmer, 12, -1};
    t.Edit(2) = {"b", 2564, typeSwitch, 13, -1};
    t.Edit(3) = {"c", 2563, typeSwitch, 12, -1};
    return t;
}

TEST(DeviceTable, EmptyTableHasSlotZeroAlone) {
    DeviceTable t;
    EXPECT_EQ(t.UpperBound(), 0);
    EXPECT_EQ(t[0], VarnellDevice{});
    EXPECT_TRUE(t.SlotsOnChannel(0).empty());  // slot 0 is never a device
}

TEST(DeviceTable, BoundsAreChecked) {
    DeviceTable t(2);
    EXPECT_THROW(t[3], PluginError);
    EXPECT_THROW(t[-1], PluginError);
    try {
        DeviceTable bad(-1);
        FAIL();
    } catch (const PluginError& e) {
        EXPECT_EQ(e.number, 9);
    }
    try {
        DeviceTable huge(DeviceTable::kMaxUpperBound + 1);
        FAIL();
    } catch (const PluginError& e) {
        EXPECT_EQ(e.number, 7);
    }
}

TEST(DeviceTable, LookupsKeepTableOrder) {
    const DeviceTable t = ThreeDevices();
    EXPECT_EQ(Slots(t.SlotsOnChannel(12)), (std::vector<std::int32_t>{1, 3}));
    EXPECT_EQ(Slots(t.SlotsOnChannel(13)), (std::vector<std::int32_t>{2}));
    EXPECT_TRUE(t.SlotsOnChannel(14).empty());
    EXPECT_EQ(Slots(t.SlotsWithGroupAddress(2563)), (std::vector<std::int32_t>{1, 3}));
}

TEST(DeviceTable, IndexFollowsEditsAndResizes) {
    DeviceTable t = ThreeDevices();
    ASSERT_EQ(Slots(t.SlotsOnChannel(12)), (std::vector<std::int32_t>{1, 3}));
    t.Edit(2).DMXChannel = 12;
    EXPECT_EQ(Slots(t.SlotsOnChannel(12)), (std::vector<std::int32_t>{1, 2, 3}));
    t.Resize(2);
    EXPECT_EQ(Slots(t.SlotsOnChannel(12)), (std::vector<std::int32_t>{1, 2}));
    t.Resize(4);
    EXPECT_EQ(t[4], VarnellDevice{});
    EXPECT_EQ(t[1].Name, "a");  // kept by the resize
}

TEST(DeviceTable, LastSendValChangesNoKey) {
    DeviceTable t = ThreeDevices();
    const auto before = t.Generation();
    t.SetLastSendVal(1, 50);
    EXPECT_EQ(t[1].LastSendVal, 50);
    EXPECT_EQ(t.Generation(), before);
}

TEST(DeviceTable, CopiesAreDeep) {
    DeviceTable a = ThreeDevices();
    DeviceTable b = a;
    b.Edit(1).Name = "changed";
    b.Edit(1).DMXChannel = 99;
    EXPECT_EQ(a[1].Name, "a");
    EXPECT_EQ(Slots(a.SlotsOnChannel(12)), (std::vector<std::int32_t>{1, 3}));
    EXPECT_EQ(Slots(b.SlotsOnChannel(99)), (std::vector<std::int32_t>{1}));
}

}  // namespace

namespace {

TEST(DeviceTable, AssignmentAlwaysChangesTheGeneration) {
    DeviceTable t = ThreeDevices();
    const DeviceTable same = t;
    const auto before = t.Generation();
    t = same;  // equal content, yet a different table: walks must notice
    EXPECT_NE(t.Generation(), before);
    EXPECT_NE(t.Generation(), same.Generation());
    DeviceTable moved = std::move(t);
    EXPECT_EQ(t.UpperBound(), 0);  // the moved-from table is the empty table again
    EXPECT_EQ(Slots(moved.SlotsOnChannel(12)), (std::vector<std::int32_t>{1, 3}));
}

}  // namespace
