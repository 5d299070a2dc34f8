// The real varnell-host with the real module, as a child process, while the server it is
// connected to resets the connection and the host is busy: the refused SetChannel reaches
// the host as an error line, the host keeps running, and Disable then Enable sends the
// refused level. The session is interactive: the test writes commands and waits for their
// answers, so the server's misbehaviour falls where the test puts it. The connection
// interface through the host's `connected` and `forget`. The class registry on a full disk
// and in an unwritable folder: register and unregister fail naming the file.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include "runtime/Registry.h"
#include "tests/faults/FaultServer.h"
#include "tests/faults/HostSession.h"
#include "tests/host/HostProcess.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/WaitFor.h"

namespace {

TEST(HostFaults, ResetWhileTheHostIsBusyFailsTheCallAndDisableEnableSendsTheLevel) {
    ASSERT_TRUE(QFile::exists(HostPath())) << HostPath().toStdString();
    FaultServer server;
    const QByteArray port = QByteArray::number(server.Port());
    const HostResult registered = RunHost({"register", BuiltModulePath()});
    ASSERT_EQ(registered.exitCode, 0) << registered.errors.toStdString();
    // A dimmer and a switch on channel 12.
    const HostResult stored =
        RunHost({"run"},
                "store set App Plugins\\Varnell.out Server 127.0.0.1\n"
                "store set App Plugins\\Varnell.out Port " +
                    port +
                    "\n"
                    "store set App Plugins\\Varnell.out DelayedStart False\n"
                    "store set App Plugins\\Varnell.out EntryCount 2\n"
                    "store set App Plugins\\Varnell.out EntryGroupAddress_1 2563\n"
                    "store set App Plugins\\Varnell.out EntryDMXAddress_1 12\n"
                    "store set App Plugins\\Varnell.out EntryGroupAddress_2 2564\n"
                    "store set App Plugins\\Varnell.out EntryType_2 1\n"
                    "store set App Plugins\\Varnell.out EntryDMXAddress_2 12\n");
    ASSERT_EQ(stored.exitCode, 0) << stored.errors.toStdString();

    HostSession host;
    EXPECT_EQ(host.Do("init App Varnell.out"), QStringList{"Init -> False"});
    EXPECT_EQ(host.Do("enable"), QStringList{"Enable -> True"});

    // Once the burst of the first call has arrived, the server resets the connection a
    // moment later, while the host is inside its two busy seconds; the host handles no event
    // before its next call.
    QTimer reset;
    reset.setSingleShot(true);
    QObject::connect(&reset, &QTimer::timeout, &server, [&] { server.Reset(); });
    server.onRecord = [&](const QByteArray& record) {
        if (record == "1|2564|1")
            reset.start(200);
    };
    EXPECT_EQ(host.Do("set 12 255\nblock 2000\nset 12 0", 2),
              QStringList({"SetChannel -> True",
                           "SetChannel -> error 10054: The connection is reset by remote side"}));
    server.onRecord = nullptr;
    EXPECT_EQ(server.Connections(), 1);

    EXPECT_EQ(host.Do("set 12 0"),
              QStringList{"SetChannel -> error 40006: Wrong protocol or connection state for "
                          "the requested transaction or request"});
    EXPECT_EQ(host.Do("name"), QStringList{"PluginName -> \"Varnell Plugin\""});
    EXPECT_EQ(host.Do("disable"), QStringList{"Disable -> True"});
    EXPECT_EQ(host.Do("enable"), QStringList{"Enable -> True"});
    EXPECT_EQ(server.Connections(), 2);

    // Neither device counted the refused level as sent: both telegrams go out now.
    server.ClearReceived();
    EXPECT_EQ(host.Do("set 12 255"), QStringList{"SetChannel -> True"});  // sent before
    EXPECT_EQ(host.Do("set 12 0"), QStringList{"SetChannel -> True"});
    ASSERT_TRUE(WaitFor([&] { return server.Records().size() >= 2; }));
    EXPECT_EQ(server.Records(), (std::vector<QByteArray>{"1|2563|0", "1|2564|0"}));

    EXPECT_EQ(host.Do("term"), QStringList{"Term -> False"});
    EXPECT_EQ(host.Finish(), 0) << host.Errors().toStdString();
}

// The class registry on a full disk: register and unregister exit 1 naming the registry
// file, and the file stays byte for byte as it was (no torn file, no scratch file left).
// The host reaches the module's second interface through the runtime's query: `connected`
// sees a server that closed the connection without a level change and sends nothing;
// `forget` makes an unchanged level go out once more; a released driver answers error 91.
TEST(HostFaults, ConnectedAndForgetReachTheConnectionInterfaceOfTheRealModule) {
    ASSERT_TRUE(QFile::exists(HostPath())) << HostPath().toStdString();
    FaultServer server;
    const HostResult registered = RunHost({"register", BuiltModulePath()});
    ASSERT_EQ(registered.exitCode, 0) << registered.errors.toStdString();
    const HostResult stored =
        RunHost({"run"},
                "store set App Plugins\\Varnell.out Server 127.0.0.1\n"
                "store set App Plugins\\Varnell.out Port " +
                    QByteArray::number(server.Port()) +
                    "\n"
                    "store set App Plugins\\Varnell.out DelayedStart False\n"
                    "store set App Plugins\\Varnell.out EntryCount 1\n"
                    "store set App Plugins\\Varnell.out EntryGroupAddress_1 2563\n"
                    "store set App Plugins\\Varnell.out EntryDMXAddress_1 12\n");
    ASSERT_EQ(stored.exitCode, 0) << stored.errors.toStdString();

    HostSession host;
    EXPECT_EQ(host.Do("connected"), QStringList{"IsConnected -> False"});  // before Init
    EXPECT_EQ(host.Do("init App Varnell.out"), QStringList{"Init -> False"});
    EXPECT_EQ(host.Do("connected"), QStringList{"IsConnected -> False"});  // not enabled
    EXPECT_EQ(host.Do("enable"), QStringList{"Enable -> True"});
    EXPECT_EQ(host.Do("connected"), QStringList{"IsConnected -> True"});
    EXPECT_EQ(host.Do("set 12 255"), QStringList{"SetChannel -> True"});
    ASSERT_TRUE(WaitFor([&] { return server.Records().size() >= 3; }));
    EXPECT_EQ(server.Records(), (std::vector<QByteArray>{"", "99||", "1|2563|100"}));

    server.ClearReceived();
    EXPECT_EQ(
        host.Do("set 12 255\nconnected\nforget", 3),
        QStringList({"SetChannel -> True", "IsConnected -> True", "ForgetSentValues -> Empty"}));
    ProcessEventsFor(100);
    EXPECT_TRUE(server.Records().empty());  // the unchanged level, the question, the forgetting
    EXPECT_EQ(host.Do("set 12 255\nset 12 255", 2),
              QStringList({"SetChannel -> True", "SetChannel -> True"}));
    ASSERT_TRUE(WaitFor([&] { return !server.Records().empty(); }));
    ProcessEventsFor(100);
    EXPECT_EQ(server.Records(), std::vector<QByteArray>{"1|2563|100"});  // once

    server.Close();
    EXPECT_EQ(host.Do("wait 200\nconnected"), QStringList{"IsConnected -> False"});
    EXPECT_EQ(host.Do("release\nconnected\nforget", 2),
              QStringList({"IsConnected -> error 91: Object variable or With block variable "
                           "not set",
                           "ForgetSentValues -> error 91: Object variable or With block "
                           "variable not set"}));
    EXPECT_EQ(host.Finish(), 0) << host.Errors().toStdString();
}

TEST(HostFaults, RegistryOnAFullDiskFailsAndStaysAsItWas) {
    const QString registry = QString::fromStdString(rt::ClassRegistry::Location());
    const QString folder = QFileInfo(registry).path();
    ASSERT_EQ(RunHost({"register", BuiltModulePath()}).exitCode, 0);
    // Another program's entries make the file larger than the limit below. The module is
    // recorded at a path it was moved from, so that registering it again has to write (a
    // registration that changes nothing writes nothing).
    {
        QFile file(registry);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        file.close();
        ASSERT_TRUE(bytes.contains(QFile::encodeName(BuiltModulePath())));
        bytes.replace(QFile::encodeName(BuiltModulePath()), "/moved/from/Varnell.out.so");
        bytes += "\n; another program\n[Other]\nBig=" + QByteArray(8000, 'x') + '\n';
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    const auto bytes = [&] {
        QFile file(registry);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray before = bytes();

    for (const char* command : {"register", "unregister"}) {
        SCOPED_TRACE(command);
        HostResult result;
        {
            const FileSizeLimit limit(4096);  // inherited by the child
            result = RunHost({QString::fromLatin1(command), BuiltModulePath()});
        }
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.errors.contains(registry)) << result.errors.toStdString();
        EXPECT_EQ(bytes(), before);
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QFileInfo(registry).fileName()});
    }
    // With room again the registration works and keeps the other program's entries.
    ASSERT_EQ(RunHost({"unregister", BuiltModulePath()}).exitCode, 0);
    EXPECT_TRUE(bytes().contains("[Other]\nBig=xxx"));
    EXPECT_FALSE(bytes().contains("Varnell"));
}

// A registry folder that cannot be written (its place taken by a file, which stops root
// too): register exits 1 naming the registry file.
TEST(HostFaults, RegistryInAnUnwritableFolderFails) {
    const QString registry = QString::fromStdString(rt::ClassRegistry::Location());
    const QString folder = QFileInfo(registry).path();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    {
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    const HostResult result = RunHost({"register", BuiltModulePath()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.errors.contains(registry)) << result.errors.toStdString();
    ASSERT_TRUE(QFile::remove(folder));
}

}  // namespace
