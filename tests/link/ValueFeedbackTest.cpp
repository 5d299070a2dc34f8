// Value reports reaching the host's DMX input: levels and their types, table order,
// helper failures, out-of-range numbers and host code that changes the table mid-walk.
#include <gtest/gtest.h>

#include "link/frmMain.h"
#include "tests/link/LinkTestSupport.h"

namespace {

class FeedbackTest : public ::testing::Test {
  protected:
    void Make(const std::vector<DeviceSpec>& devices) {
        helper = rt::MakeObject<RecordingHelper>();
        driver = MakeDriver(relay, devices, 0, helper);
    }
    void Report(const char* text) {
        driver->ProcessIncoming(QString::fromLatin1(text) + QChar(u'\0'));
    }

    frmMain relay;
    rt::ComPtr<RecordingHelper> helper;
    rt::ComPtr<clsOutputDriver> driver;
};

struct DimmerCase {
    const char* value;
    double level;
};

class DimmerLevels : public FeedbackTest, public ::testing::WithParamInterface<DimmerCase> {};

TEST_P(DimmerLevels, DoubleLevelOnTheDevicesChannelByReference) {
    Make({{2563, typeDimmer, 12}});
    Report((std::string("1|2563|") + GetParam().value).c_str());
    ASSERT_EQ(helper->calls.size(), 1u);
    const HelperCall& call = helper->calls[0];
    EXPECT_EQ(call.channel, 12);
    EXPECT_TRUE(call.channelByRef);
    EXPECT_EQ(call.levelType, rt::VarType::R8);
    EXPECT_EQ(call.r8, GetParam().level);  // exact: the level is formed as (255/100) * p
}

INSTANTIATE_TEST_SUITE_P(
    Percentages, DimmerLevels,
    ::testing::Values(DimmerCase{"0", 0.0}, DimmerCase{"10", 25.5},
                      DimmerCase{"50", 127.49999999999999}, DimmerCase{"90", 229.49999999999997},
                      DimmerCase{"100", 254.99999999999997}, DimmerCase{"150", 254.99999999999997},
                      DimmerCase{"-5", 0.0}, DimmerCase{"49.5", 127.49999999999999},
                      DimmerCase{"2147483647", 254.99999999999997}));

struct SwitchCase {
    const char* value;
    std::int16_t level;
};

class SwitchLevels : public FeedbackTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchLevels, SixteenBitIntegerOnOrOff) {
    Make({{2563, typeSwitch, 13}});
    Report((std::string("1|2563|") + GetParam().value).c_str());
    ASSERT_EQ(helper->calls.size(), 1u);
    EXPECT_EQ(helper->calls[0].channel, 13);
    EXPECT_TRUE(helper->calls[0].channelByRef);
    EXPECT_EQ(helper->calls[0].levelType, rt::VarType::I2);
    EXPECT_EQ(helper->calls[0].i2, GetParam().level);
}

INSTANTIATE_TEST_SUITE_P(Values, SwitchLevels,
                         ::testing::Values(SwitchCase{"1", 255}, SwitchCase{"0", 0},
                                           SwitchCase{"0.5", 0}, SwitchCase{"-3", 0},
                                           SwitchCase{"0.6", 255}, SwitchCase{"100", 255}));

TEST_F(FeedbackTest, EveryDeviceWithTheAddressInTableOrderOthersPassedOver) {
    Make({{2563, typeSwitch, 13}, {2564, typeDimmer, 14}, {2563, 7, 15}, {2563, typeDimmer, 12}});
    Report("1|2563.4|50");
    ASSERT_EQ(helper->calls.size(), 2u);
    EXPECT_EQ(helper->calls[0].channel, 13);
    EXPECT_EQ(helper->calls[0].levelType, rt::VarType::I2);
    EXPECT_EQ(helper->calls[1].channel, 12);
    EXPECT_EQ(helper->calls[1].levelType, rt::VarType::R8);
}

TEST_F(FeedbackTest, UnknownAddressMakesNoCallAndReportsChangeNoLastSendVal) {
    Make({{2563, typeDimmer, 12}});
    Report("1|2565|50");
    EXPECT_TRUE(helper->calls.empty());
    Report("1|2563|50");
    EXPECT_EQ(helper->calls.size(), 1u);
    EXPECT_EQ(driver->Devices()[1].LastSendVal, -1);
}

TEST_F(FeedbackTest, WithoutHelperReportsAreDroppedButPingIsNoted) {
    Make({{2563, typeDimmer, 12}});
    driver = MakeDriver(relay, {{2563, typeDimmer, 12}});  // the host handed no helper at Init
    driver->ProcessIncoming(
        Text("1|2563|50\0"
             "99||\0"));
    EXPECT_TRUE(helper->calls.empty());
    EXPECT_TRUE(driver->Link().PingAnswered());
    EXPECT_EQ(driver->Link().Buffer().PendingChars(), 0);
}

TEST_F(FeedbackTest, OutOfRangeNumbersDropTheReportOnly) {
    Make({{2563, typeDimmer, 12}});
    driver->ProcessIncoming(
        Text("1|2563|99999999999\0"
             "1|4294969859|50\0"
             "1|2563|1e999\0"
             "1|2563|10\0"));
    ASSERT_EQ(helper->calls.size(), 1u);
    EXPECT_EQ(helper->calls[0].r8, 25.5);
}

// A helper call that fails drops the rest of that report; the next records are handled and
// the failed one is never dispatched again by a later arrival.
class HelperFailure : public FeedbackTest,
                      public ::testing::WithParamInterface<RecordingHelper::Failure> {};

TEST_P(HelperFailure, DropsThatReportAndGoesOn) {
    Make({{2563, typeDimmer, 12}, {2563, typeSwitch, 13}, {2564, typeSwitch, 14}});
    helper->failure = GetParam();
    driver->ProcessIncoming(
        Text("1|2563|50\0"
             "1|2564|1\0"
             "99||\0"));
    const auto attempts = helper->calls.size();
    // Raised by the host: the call happened; missing member: the call never got in.
    EXPECT_EQ(attempts, GetParam() == RecordingHelper::Failure::RaiseError ? 2u : 0u);
    if (attempts == 2) {
        EXPECT_EQ(helper->calls[0].channel, 12);  // the switch of the same report is skipped
        EXPECT_EQ(helper->calls[1].channel, 14);  // the next record still handled
    }
    EXPECT_TRUE(driver->Link().PingAnswered());
    EXPECT_EQ(driver->Link().Buffer().PendingChars(), 0);

    helper->failure = RecordingHelper::Failure::None;
    driver->ProcessIncoming(Text("1|2564|0\0"));
    ASSERT_EQ(helper->calls.size(), attempts + 1);
    EXPECT_EQ(helper->calls.back().channel, 14);
    EXPECT_EQ(helper->calls.back().i2, 0);
}

INSTANTIATE_TEST_SUITE_P(Failures, HelperFailure,
                         ::testing::Values(RecordingHelper::Failure::RaiseError,
                                           RecordingHelper::Failure::NoSuchMember));

TEST_F(FeedbackTest, HostWritingTheChannelThroughTheReferenceChangesTheDevice) {
    Make({{2563, typeDimmer, 12}, {2563, typeSwitch, 13}});
    helper->onCall = [](std::span<rt::Variant> args) {
        if (*args[0].I4Ref() == 12)
            *args[0].I4Ref() = 40;
    };
    Report("1|2563|50");
    EXPECT_EQ(driver->Devices()[1].DMXChannel, 40);
    EXPECT_EQ(driver->Devices()[2].DMXChannel, 13);
    ASSERT_EQ(helper->calls.size(), 2u);  // the walk went on to the switch
    EXPECT_EQ(helper->calls[1].channel, 13);
}

TEST_F(FeedbackTest, TableReplacedDuringTheWalkContinuesOverTheNewSlots) {
    Make({{2563, typeDimmer, 1}, {2563, typeDimmer, 2}, {2563, typeDimmer, 3}});
    bool replaced = false;
    helper->onCall = [&](std::span<rt::Variant>) {
        if (replaced)
            return;
        replaced = true;
        // Host code reconfigures the driver: two devices, the walk's N was three.
        DeviceTable table(2);
        table.Edit(1) = VarnellDevice{QStringLiteral("a"), 2563, typeDimmer, 21, -1};
        table.Edit(2) = VarnellDevice{QStringLiteral("b"), 2563, typeSwitch, 22, -1};
        driver->ApplyConfiguration(driver->Settings(), table);
    };
    Report("1|2563|50");
    ASSERT_EQ(helper->calls.size(), 2u);
    EXPECT_EQ(helper->calls[0].channel, 1);
    EXPECT_EQ(helper->calls[1].channel, 22);  // slot 2 of the new table; no slot 3 any more
    EXPECT_EQ(helper->calls[1].levelType, rt::VarType::I2);
}

TEST_F(FeedbackTest, HostReleasingTheDriverInsideTheCallIsSafe) {
    Make({{2563, typeDimmer, 12}, {2563, typeDimmer, 13}});
    helper->onCall = [&](std::span<rt::Variant>) {
        relay.SetParent({});
        driver.Reset();  // the last references outside the running call
    };
    clsOutputDriver* raw = driver.Get();
    raw->ProcessIncoming(Text("1|2563|50\0"));
    EXPECT_EQ(helper->calls.size(), 2u);
}

}  // namespace
