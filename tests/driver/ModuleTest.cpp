// The module as a file and a component: its exports, its registration, its type description.
#include <dlfcn.h>

#include <QFile>
#include <QFileInfo>
#include <QMetaType>
#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/Activation.h"
#include "runtime/Registry.h"
#include "runtime/ServerModule.h"
#include "tests/driver/DriverHarness.h"

namespace {

TEST(Module, ExportsExactlyTheFourEntryPoints) {
    QProcess nm;
    nm.start("nm", {"-D", "--defined-only", QString::fromStdString(ModulePath())});
    ASSERT_TRUE(nm.waitForFinished(30000));
    ASSERT_EQ(nm.exitCode(), 0) << nm.readAllStandardError().toStdString();
    QStringList names;
    for (const QString& line : QString::fromUtf8(nm.readAllStandardOutput()).split('\n')) {
        const QStringList parts = line.split(' ', Qt::SkipEmptyParts);
        if (parts.size() == 3)
            names << parts[2];
    }
    names.sort();
    EXPECT_EQ(names, (QStringList{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                  "DllUnregisterServer"}));
}

TEST(Module, FileNameIsFixed) {
    // The file the build makes (not a name composed here), and the one the tests load.
    const QFileInfo built(QStringLiteral(VARNELL_MODULE_FILE));
    EXPECT_EQ(built.fileName(), "Varnell.out.so");
    ASSERT_TRUE(built.exists()) << VARNELL_MODULE_FILE;
    EXPECT_EQ(built.canonicalFilePath(),
              QFileInfo(QString::fromStdString(ModulePath())).canonicalFilePath());
}

TEST(Module, RegistrationRecordsTheTypeDescription) {
    RegisterModule();
    const auto reg = rt::ClassRegistry::FindByProgId("Varnell.clsOutputDriver");
    ASSERT_TRUE(reg.has_value());
    char resolved[4096];
    ASSERT_NE(realpath(ModulePath().c_str(), resolved), nullptr);
    EXPECT_EQ(reg->modulePath, resolved);

    const auto library = rt::ClassRegistry::FindLibrary(reg->libid);
    ASSERT_TRUE(library.has_value());
    EXPECT_EQ(library->name, "Varnell");
    ASSERT_EQ(library->classes.size(), 1u);
    EXPECT_EQ(library->classes[0].name, "clsOutputDriver");
    EXPECT_EQ(library->classes[0].clsid, reg->clsid);
    EXPECT_EQ(library->classes[0].defaultInterface, "_clsOutputDriver");
    ASSERT_EQ(library->interfaces.size(), 1u);
    const rt::InterfaceDesc& face = library->interfaces[0];
    EXPECT_EQ(face.name, "_clsOutputDriver");
    EXPECT_TRUE(face.dual);
    EXPECT_TRUE(face.hidden);
    EXPECT_TRUE(face.nonExtensible);
    std::vector<std::string> members;
    std::vector<std::pair<std::string, rt::DispId>> ids;
    for (const auto& m : face.members) {
        members.push_back(m.name);
        ids.emplace_back(m.name, m.id);
        for (const auto& p : m.params)
            EXPECT_TRUE(p.byRef) << m.name << "." << p.name;
    }
    // The interface as published: its identifier, its eight members in their places and ids,
    // the library's version. A host bound to it must find exactly this.
    EXPECT_EQ(face.iid.ToString(), "{06CC87D7-74EC-4997-95ED-981F4AE3F9EB}");
    EXPECT_EQ(members, (std::vector<std::string>{"Disable", "Enable", "PluginName", "SetChannel",
                                                 "Configure", "Init", "Term", "ProcessIncoming"}));
    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(ids[i].second, static_cast<rt::DispId>(i + 1)) << ids[i].first;
    EXPECT_EQ(face.members.back().result, rt::TypeCode::Void);
    EXPECT_EQ(library->majorVersion, 1);
    EXPECT_EQ(library->minorVersion, 0);
}

TEST(Module, CreationFailsClearlyOnceUnregistered) {
    RegisterModule();
    {
        DriverHandle driver;
        ASSERT_TRUE(driver);
    }
    rt::ErrorInfo error;
    ASSERT_TRUE(rt::Succeeded(rt::UnregisterModule(ModulePath(), &error)));
    EXPECT_FALSE(rt::ClassRegistry::FindByProgId("Varnell.clsOutputDriver").has_value());

    rt::ComPtr<rt::IDispatch> object;
    const rt::HResult hr = rt::CreateObject("Varnell.clsOutputDriver", rt::IDispatch::kIid,
                                            reinterpret_cast<void**>(object.Put()), &error);
    EXPECT_TRUE(rt::Failed(hr));
    EXPECT_FALSE(object);
    EXPECT_EQ(error.number, 429);
    EXPECT_NE(QString::fromStdU16String(error.description).indexOf("Varnell.clsOutputDriver"), -1);
}

TEST(Module, UnloadQueryCountsLiveDrivers) {
    RegisterModule();
    void* handle = dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr);
    auto canUnload = reinterpret_cast<rt::DllCanUnloadNowFn>(dlsym(handle, "DllCanUnloadNow"));
    ASSERT_NE(canUnload, nullptr);
    {
        DriverHandle driver;
        ASSERT_TRUE(driver);
        EXPECT_EQ(canUnload(), rt::kFalse);
    }
    EXPECT_EQ(canUnload(), rt::kOk);
    dlclose(handle);
}

// The address ranges the loaded module occupies, from the process's own map.
std::vector<std::pair<std::uintptr_t, std::uintptr_t>> MappedRanges(const std::string& path) {
    char resolved[4096];
    const std::string file = realpath(path.c_str(), resolved) ? resolved : path;
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ranges;
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return ranges;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        if (!line.endsWith(QByteArray::fromStdString(" " + file)))
            continue;
        const QList<QByteArray> bounds = line.left(line.indexOf(' ')).split('-');
        ranges.emplace_back(bounds[0].toULongLong(nullptr, 16), bounds[1].toULongLong(nullptr, 16));
    }
    return ranges;
}

// The custom types known to Qt whose description lies in the given ranges.
QStringList QtTypesInside(const std::vector<std::pair<std::uintptr_t, std::uintptr_t>>& ranges) {
    QStringList found;
    for (int id = QMetaType::User; QMetaType::isRegistered(id); ++id) {
        const QMetaType type(id);
        for (const auto& [from, to] : ranges) {
            for (const void* p :
                 {static_cast<const void*>(type.iface()), static_cast<const void*>(type.name())}) {
                const auto address = reinterpret_cast<std::uintptr_t>(p);
                if (address >= from && address < to)
                    found << QString::fromLatin1(type.name());
            }
        }
    }
    return found;
}

// A host that lets go of its drivers and frees unused modules unloads the module for real,
// after a session that made the relay and its socket: nothing of the module stays
// registered with Qt, and creating a driver loads it again, working.
TEST(Module, UnloadsCompletelyAfterASessionAndLoadsAgain) {
    RegisterModule();
    {
        DriverHandle driver;
        ASSERT_TRUE(driver);
        EXPECT_FALSE(driver.Init("App", "Varnell.out").Bool());
        EXPECT_TRUE(driver.Disable().Bool());
        EXPECT_TRUE(driver.SetChannel(12, 255).Bool());
        EXPECT_FALSE(driver.Term().Bool());
        EXPECT_EQ(rt::FreeUnusedModules(), 0u);  // the host still holds the driver
    }
    const auto ranges = MappedRanges(ModulePath());
    ASSERT_FALSE(ranges.empty());
    EXPECT_EQ(QtTypesInside(ranges), QStringList());

    EXPECT_EQ(rt::FreeUnusedModules(), 1u);
    EXPECT_EQ(dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
    EXPECT_TRUE(MappedRanges(ModulePath()).empty());

    DriverHandle again;
    ASSERT_TRUE(again);
    EXPECT_EQ(again.PluginName().Text(), "Varnell Plugin");
    EXPECT_FALSE(again.Init("App", "Varnell.out").Bool());
    EXPECT_TRUE(again.Disable().Bool());
    EXPECT_FALSE(again.Term().Bool());
}

}  // namespace
