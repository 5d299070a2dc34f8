// The connection interface (IOutputDriverConnection) through the real module, found by the
// runtime's query on the object the host created, beside the published interface, which it
// leaves as it was. IsConnected: True only while the driver is enabled and its connection
// stands; a server that closed or reset the connection is seen without a level change, also
// while the host handled no event; the question sends nothing; a server that only stops
// reading is still connected. ForgetSentValues: the next level for every device goes out
// again, once, also where it equals the one last sent; nothing is sent by the call itself.
#include <gtest/gtest.h>

#include "driver/IOutputDriverConnection.h"
#include "driver/_clsOutputDriver.h"
#include "tests/faults/ModuleFaultSupport.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/WaitFor.h"

namespace {

using Records = std::vector<QByteArray>;
using Varnell::IOutputDriverConnection;

rt::ComPtr<IOutputDriverConnection> ConnectionOf(DriverHandle& driver) {
    return rt::ComPtr<rt::IDispatch>(driver.Get()).As<IOutputDriverConnection>();
}

bool Connected(DriverHandle& driver) {
    const rt::ComPtr<IOutputDriverConnection> connection = ConnectionOf(driver);
    EXPECT_TRUE(connection);
    if (!connection)
        return false;
    std::int16_t result = 1;
    rt::ErrorInfo error;
    EXPECT_EQ(connection->IsConnected(&result, &error), rt::kOk);
    EXPECT_TRUE(result == rt::kVariantTrue || result == rt::kVariantFalse) << result;
    return result != 0;
}

void ForgetSentValues(DriverHandle& driver) {
    rt::ErrorInfo error;
    ASSERT_EQ(ConnectionOf(driver)->ForgetSentValues(&error), rt::kOk);
}

TEST_F(ModuleFaultTest, TheConnectionInterfaceStandsBesideTheHostsOneAndFollowsEnableAndDisable) {
    DriverHandle driver;
    // The host's interface keeps its eight members and ids and gains none.
    const std::pair<std::u16string_view, rt::DispId> ids[] = {
        {u"Disable", 1},   {u"Enable", 2}, {u"PluginName", 3}, {u"SetChannel", 4},
        {u"Configure", 5}, {u"Init", 6},   {u"Term", 7},       {u"ProcessIncoming", 8}};
    for (const auto& [name, expected] : ids) {
        rt::DispId id = 0;
        ASSERT_EQ(driver.Get()->GetIdOfName(name, &id), rt::kOk);
        EXPECT_EQ(id, expected) << QString::fromStdU16String(std::u16string(name)).toStdString();
    }
    for (const std::u16string_view name : {u"IsConnected", u"ForgetSentValues"}) {
        rt::DispId id = 0;
        EXPECT_EQ(driver.Get()->GetIdOfName(name, &id), rt::kUnknownName);
    }
    EXPECT_EQ(driver.Call(u"IsConnected").error.number, 438);
    rt::Variant nothing;
    rt::ErrorInfo error;
    EXPECT_EQ(driver.Get()->Invoke(9, {}, &nothing, &error), rt::kMemberNotFound);

    // The second interface: its own identifier, the same object behind it.
    const rt::ComPtr<IOutputDriverConnection> connection = ConnectionOf(driver);
    ASSERT_TRUE(connection);
    EXPECT_NE(IOutputDriverConnection::kIid, Varnell::_clsOutputDriver::kIid);
    rt::ComPtr<rt::IUnknown> viaHost, viaConnection;
    ASSERT_EQ(
        driver.Get()->QueryInterface(rt::IUnknown::kIid, reinterpret_cast<void**>(viaHost.Put())),
        rt::kOk);
    ASSERT_EQ(connection->QueryInterface(rt::IUnknown::kIid,
                                         reinterpret_cast<void**>(viaConnection.Put())),
              rt::kOk);
    EXPECT_EQ(viaHost.Get(), viaConnection.Get());
    rt::ComPtr<rt::IDispatch> back;
    ASSERT_EQ(connection->QueryInterface(Varnell::_clsOutputDriver::kIid,
                                         reinterpret_cast<void**>(back.Put())),
              rt::kOk);

    FaultServer server;
    StoreLink(server.Port(), {{2563, 0, 12}});
    EXPECT_FALSE(Connected(driver));  // before Init
    ASSERT_FALSE(driver.Init(kApp, kFile).Bool());
    EXPECT_FALSE(Connected(driver));  // initialised, not enabled
    ASSERT_TRUE(driver.Enable().Bool());
    ASSERT_TRUE(WaitFor([&] { return server.Records().size() >= 2; }));
    EXPECT_TRUE(Connected(driver));
    EXPECT_TRUE(Connected(driver));
    ProcessEventsFor(50);
    EXPECT_EQ(server.Records(), (Records{"", "99||"}));  // asking sends nothing

    ASSERT_TRUE(driver.Disable().Bool());
    EXPECT_FALSE(Connected(driver));
    ASSERT_TRUE(driver.Enable().Bool());
    EXPECT_TRUE(Connected(driver));
    EXPECT_FALSE(driver.Term().Bool());
    EXPECT_FALSE(Connected(driver));  // Term closed the connection
}

// A host re-asserting its levels on a new connection: forgetting makes the same level go out
// again, once per device; without it the last-value filter drops it.
TEST_F(ModuleFaultTest, AfterForgetSentValuesTheSameLevelGoesOutOnceMore) {
    FaultServer server;
    StoreLink(server.Port(), {{2563, 0, 12}, {2564, 1, 12}, {2565, 0, 13}});
    DriverHandle driver;
    ForgetSentValues(driver);  // before Init: no table, nothing to forget
    ASSERT_FALSE(driver.Init(kApp, kFile).Bool());
    ASSERT_TRUE(driver.Enable().Bool());
    ASSERT_TRUE(driver.SetChannel(12, 255).Bool());
    ASSERT_TRUE(driver.SetChannel(13, 0).Bool());
    ASSERT_TRUE(driver.SetChannel(12, 255).Bool());  // unchanged: filtered
    ASSERT_TRUE(WaitFor([&] { return server.Records().size() >= 5; }));
    ProcessEventsFor(50);
    EXPECT_EQ(server.Records(), (Records{"", "99||", "1|2563|100", "1|2564|1", "1|2565|0"}));

    server.ClearReceived();
    ForgetSentValues(driver);
    ProcessEventsFor(50);
    EXPECT_TRUE(server.Records().empty());  // forgetting sends nothing
    ASSERT_TRUE(driver.SetChannel(12, 255).Bool());
    ASSERT_TRUE(driver.SetChannel(13, 0).Bool());
    ASSERT_TRUE(driver.SetChannel(12, 255).Bool());  // once: then filtered again
    ASSERT_TRUE(driver.SetChannel(13, 0).Bool());
    ASSERT_TRUE(WaitFor([&] { return server.Records().size() >= 3; }));
    ProcessEventsFor(50);
    EXPECT_EQ(server.Records(), (Records{"1|2563|100", "1|2564|1", "1|2565|0"}));
    EXPECT_TRUE(driver.Disable().Bool());
}

TEST_F(ModuleFaultTest, IsConnectedStaysTrueWhileTheServerOnlyStopsReading) {
    FaultServer server;
    StoreLink(server.Port(), {{2563, 0, 12}});
    DriverHandle driver;
    ASSERT_FALSE(driver.Init(kApp, kFile).Bool());
    ASSERT_TRUE(driver.Enable().Bool());
    ASSERT_TRUE(WaitFor([&] { return server.Records().size() >= 2; }));
    server.StopReading();
    // Fill the plug-in's backlog up to its bound: back-pressure, not a lost connection.
    std::int32_t level = 0;
    CallResult r;
    for (int calls = 0; calls < 2'000'000; ++calls) {
        level = level == 255 ? 0 : 255;
        r = driver.SetChannel(12, level);
        if (r.Failed())
            break;
    }
    ASSERT_EQ(r.error.number, 10055);
    EXPECT_TRUE(Connected(driver));
    EXPECT_TRUE(driver.Disable().Bool());
}

enum class Loss { Close, Reset };
enum class Host { Busy, HandledEvents };
struct LossCase {
    Loss loss;
    Host host;
};
void PrintTo(const LossCase& c, std::ostream* os) {
    *os << (c.loss == Loss::Close ? "close" : "reset") << ", host "
        << (c.host == Host::Busy ? "busy" : "handled events");
}

class IsConnectedAfterLoss : public ModuleFaultTest,
                             public ::testing::WithParamInterface<LossCase> {};

TEST_P(IsConnectedAfterLoss, AnswersFalseWithoutALevelChangeAndTheNextEnableConnectsAnew) {
    FaultServer server;
    StoreLink(server.Port(), {{2563, 0, 12}});
    DriverHandle driver;
    ASSERT_FALSE(driver.Init(kApp, kFile).Bool());
    ASSERT_TRUE(driver.Enable().Bool());
    ASSERT_TRUE(driver.SetChannel(12, 255).Bool());
    ASSERT_TRUE(WaitFor([&] { return server.Records().size() >= 3; }));
    ASSERT_TRUE(Connected(driver));

    const int pluginEnd = server.ClientEndHere();
    ASSERT_GE(pluginEnd, 0);
    if (GetParam().loss == Loss::Close) {
        server.Close();
    } else {
        server.Reset();
    }
    if (GetParam().host == Host::Busy) {
        // No event handled: only the system knows.
        ASSERT_TRUE(SpinUntilPeerGone(pluginEnd));
    } else {
        ProcessEventsFor(100);
    }
    EXPECT_FALSE(Connected(driver));
    // The connection counts as gone from now on, as after a refused send.
    EXPECT_EQ(driver.SetChannel(12, 0).error.number, 40006);
    EXPECT_TRUE(boxes_.texts.isEmpty());

    EXPECT_TRUE(driver.Disable().Bool());
    server.ClearReceived();
    ASSERT_TRUE(driver.Enable().Bool());
    EXPECT_EQ(server.Connections(), 2);
    EXPECT_TRUE(Connected(driver));
    ASSERT_TRUE(driver.SetChannel(12, 0).Bool());
    ASSERT_TRUE(WaitFor([&] { return server.Records().size() >= 3; }));
    EXPECT_EQ(server.Records(), (Records{"", "99||", "1|2563|0"}));
    // The module's one connection ends with the test, not with the next test's server.
    EXPECT_TRUE(driver.Disable().Bool());
}

INSTANTIATE_TEST_SUITE_P(Ways, IsConnectedAfterLoss,
                         ::testing::Values(LossCase{Loss::Close, Host::Busy},
                                           LossCase{Loss::Reset, Host::Busy},
                                           LossCase{Loss::Close, Host::HandledEvents},
                                           LossCase{Loss::Reset, Host::HandledEvents}));

}  // namespace
