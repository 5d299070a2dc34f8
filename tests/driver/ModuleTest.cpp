// The module as a file and a component: its exports, its registration, its type description.
#include <dlfcn.h>

#include <QProcess>
#include <QStringList>
#include <algorithm>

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
    EXPECT_TRUE(ModulePath().ends_with("/Varnell.out.so"));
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
    for (const auto& m : face.members) {
        members.push_back(m.name);
        for (const auto& p : m.params)
            EXPECT_TRUE(p.byRef) << m.name << "." << p.name;
    }
    EXPECT_EQ(members, (std::vector<std::string>{"Disable", "Enable", "PluginName", "SetChannel",
                                                 "Configure", "Init", "Term", "ProcessIncoming"}));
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

}  // namespace
