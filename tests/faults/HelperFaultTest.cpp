// The real module with a host helper object that fails on every call, over a real loopback
// connection: ProcessIncoming never fails, later records are still handled, ping replies
// are still noted, and reports reach the helper again once it works.
#include <gtest/gtest.h>

#include "tests/faults/ModuleFaultSupport.h"
#include "tests/support/WaitFor.h"

namespace {

using Mode = FailingHelper::Mode;

QByteArray Bytes(const char* s, std::size_t n) {
    return QByteArray(s, static_cast<qsizetype>(n));
}
template <std::size_t N>
QByteArray Bytes(const char (&s)[N]) {
    return Bytes(s, N - 1);
}

class HelperFailure : public ModuleFaultTest, public ::testing::WithParamInterface<Mode> {};

TEST_P(HelperFailure, ReportsAreDroppedOneByOneAndNothingElseIsDisturbed) {
    // The ping reply stands between two value reports, all in one piece.
    FaultServer server(
        Bytes("1|2563|50\0"
              "99||\0"
              "2|2564|1\0"));
    StoreLink(server.Port(), {{2563, 0, 12}, {2564, 1, 13}});
    auto helper = rt::MakeObject<FailingHelper>();
    helper->mode = GetParam();
    DriverHandle driver;
    ASSERT_FALSE(driver.Init(kApp, kFile, rt::ComPtr<rt::IDispatch>(helper.Get())).Bool());

    // Every call into the helper goes by name, so each report shows as one lookup.
    ASSERT_TRUE(driver.Enable().Bool());
    EXPECT_TRUE(boxes_.texts.isEmpty());
    ASSERT_TRUE(WaitFor([&] { return helper->lookups >= 2; }));

    server.Send(
        Bytes("1|2563|10\0"
              "1|9999|5\0"  // no such device: no call
              "garbage\0"
              "2|2564|0\0"));
    ASSERT_TRUE(WaitFor([&] { return helper->lookups >= 4; }));

    // The host's own call gets no error either.
    std::u16string text(u"1|2563|100\0", 11);
    const CallResult incoming = driver.Call(u"ProcessIncoming", {rt::Variant::RefBStr(&text)});
    EXPECT_FALSE(incoming.Failed())
        << incoming.error.number << ": " << Description(incoming).toStdString();
    EXPECT_EQ(helper->lookups, 5);
    EXPECT_TRUE(helper->calls.isEmpty());

    // Ping replies are still noted: Enable on the standing connection succeeds again.
    ASSERT_TRUE(driver.Enable().Bool());
    EXPECT_EQ(server.Connections(), 1);
    ASSERT_TRUE(WaitFor([&] { return helper->lookups >= 7; }));  // that reply's two reports

    // Once the helper works, the next report reaches it.
    helper->mode = Mode::Works;
    server.Send(Bytes("1|2563|50\0"));
    ASSERT_TRUE(WaitFor([&] { return !helper->calls.isEmpty(); }));
    EXPECT_EQ(helper->calls, QStringList{QStringLiteral("12:127.49999999999999")});
    EXPECT_EQ(helper->lookups, 8);

    EXPECT_TRUE(driver.Disable().Bool());
}

INSTANTIATE_TEST_SUITE_P(Ways, HelperFailure,
                         ::testing::Values(Mode::RaisesError, Mode::LacksMember, Mode::FailsBare,
                                           Mode::ThrowsInside),
                         [](const auto& info) {
                             switch (info.param) {
                                 case Mode::RaisesError:
                                     return "RaisesError";
                                 case Mode::LacksMember:
                                     return "LacksMember";
                                 case Mode::FailsBare:
                                     return "FailsBare";
                                 case Mode::ThrowsInside:
                                     return "ThrowsInside";
                                 case Mode::Works:
                                     break;
                             }
                             return "Works";
                         });

}  // namespace
