// The helper object the host hands to Init: Lumetra_DMXIn_SetChannel by name, as the plug-in
// calls it, and the errors of calls it does not support.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/Dispatch.h"
#include "tools/host/HelperObject.h"

namespace {

class HelperObjectTest : public ::testing::Test {
  protected:
    rt::HResult Call(std::u16string_view name, std::span<rt::Variant> args) {
        error = {};
        return rt::CallByName(helper.Get(), name, args, &result, &error);
    }

    std::vector<std::string> lines;
    rt::ComPtr<rt::IDispatch> helper{
        rt::MakeObject<host::LumetraHelper>([this](const std::string& l) {
            lines.push_back(l);
        }).Get()};
    rt::Variant result;
    rt::ErrorInfo error;
};

TEST_F(HelperObjectTest, PrintsDimmerLevelAsShortestDouble) {
    std::int32_t channel = 12;
    rt::Variant args[] = {rt::Variant::RefI4(&channel), rt::Variant::FromR8((255.0 / 100.0) * 50)};
    ASSERT_EQ(Call(u"Lumetra_DMXIn_SetChannel", args), rt::kOk);
    EXPECT_EQ(lines, std::vector<std::string>{"DMXIn 12 R8:127.49999999999999"});
    EXPECT_EQ(result.Type(), rt::VarType::Empty);
    EXPECT_EQ(channel, 12);
}

TEST_F(HelperObjectTest, PrintsSwitchLevelWithItsIntegerType) {
    std::int32_t channel = 13;
    rt::Variant i2[] = {rt::Variant::RefI4(&channel), rt::Variant::FromI2(255)};
    rt::Variant i4[] = {rt::Variant::FromI4(14), rt::Variant::FromI4(0)};
    ASSERT_EQ(Call(u"lumetra_dmxin_setchannel", i2), rt::kOk);  // names ignore case
    ASSERT_EQ(Call(u"LUMETRA_DMXIN_SETCHANNEL", i4), rt::kOk);
    EXPECT_EQ(lines, (std::vector<std::string>{"DMXIn 13 I2:255", "DMXIn 14 I4:0"}));
}

TEST_F(HelperObjectTest, ReadsALevelPassedByReference) {
    double level = 25.5;
    rt::Variant args[] = {rt::Variant::FromI4(1), rt::Variant::RefR8(&level)};
    ASSERT_EQ(Call(u"Lumetra_DMXIn_SetChannel", args), rt::kOk);
    EXPECT_EQ(lines, std::vector<std::string>{"DMXIn 1 R8:25.5"});
}

TEST_F(HelperObjectTest, UnknownMemberIsError438AndPrintsNothing) {
    rt::Variant args[] = {rt::Variant::FromI4(1), rt::Variant::FromI2(0)};
    EXPECT_TRUE(rt::Failed(Call(u"Lumetra_DMXOut_SetChannel", args)));
    EXPECT_EQ(error.number, rt::err::kObjectDoesNotSupport);
    EXPECT_TRUE(lines.empty());
}

TEST_F(HelperObjectTest, WrongArgumentCountIsError450) {
    rt::Variant args[] = {rt::Variant::FromI4(1)};
    EXPECT_TRUE(rt::Failed(Call(u"Lumetra_DMXIn_SetChannel", args)));
    EXPECT_EQ(error.number, rt::err::kWrongArgumentCount);
    EXPECT_TRUE(lines.empty());
}

TEST_F(HelperObjectTest, NonNumericLevelIsATypeMismatch) {
    rt::Variant args[] = {rt::Variant::FromI4(1), rt::Variant::FromBStr(u"full")};
    EXPECT_TRUE(rt::Failed(Call(u"Lumetra_DMXIn_SetChannel", args)));
    EXPECT_EQ(error.number, rt::err::kTypeMismatch);
    EXPECT_TRUE(lines.empty());
}

}  // namespace
