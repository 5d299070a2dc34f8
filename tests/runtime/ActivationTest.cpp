// Creating objects through the registry and real module files: the toy module built next to
// this test, a shared object without entry points, and files that are no modules at all.
#include "runtime/Activation.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "runtime/ClassFactory.h"
#include "runtime/Dispatch.h"
#include "runtime/Registry.h"
#include "runtime/ServerModule.h"
#include "tests/runtime/ToyModule.h"

namespace {

const std::string kToyPath = RT_TOY_MODULE_PATH;
const std::string kBarePath = RT_BARE_MODULE_PATH;

std::string Narrow(const std::u16string& text) {
    return QString::fromStdU16String(text).toStdString();
}

// The toy module's own entry points, reached through a handle of the test's own (the
// loader shares one copy of the module with the runtime's handle).
class ToyModule {
  public:
    ToyModule() : handle_(dlopen(kToyPath.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~ToyModule() {
        if (handle_)
            dlclose(handle_);
    }
    bool Loaded() const { return handle_ != nullptr; }
    rt::HResult CanUnloadNow() const {
        return reinterpret_cast<rt::DllCanUnloadNowFn>(dlsym(handle_, "DllCanUnloadNow"))();
    }
    rt::ComPtr<rt::IClassFactory> ClassObject() const {
        const auto get =
            reinterpret_cast<rt::DllGetClassObjectFn>(dlsym(handle_, "DllGetClassObject"));
        rt::ComPtr<rt::IClassFactory> factory;
        get(&toy::kClsid, &rt::IClassFactory::kIid, reinterpret_cast<void**>(factory.Put()));
        return factory;
    }

  private:
    void* handle_;
};

rt::ComPtr<rt::IDispatch> CreateToy(rt::ErrorInfo* error, rt::HResult* hr = nullptr) {
    rt::ComPtr<rt::IDispatch> object;
    const rt::HResult result = rt::CreateObject(toy::kProgId, rt::IDispatch::kIid,
                                                reinterpret_cast<void**>(object.Put()), error);
    if (hr)
        *hr = result;
    return object;
}

class Activation : public ::testing::Test {
  protected:
    void RegisterToy() {
        rt::ErrorInfo error;
        ASSERT_EQ(rt::RegisterModule(kToyPath, &error), rt::kOk) << Narrow(error.description);
    }
};

TEST_F(Activation, RegisterCreateCallUnregister) {
    RegisterToy();
    const auto reg = rt::ClassRegistry::FindByProgId(toy::kProgId);
    ASSERT_TRUE(reg.has_value());
    EXPECT_EQ(reg->modulePath, QDir(QString::fromStdString(kToyPath)).absolutePath().toStdString());
    EXPECT_EQ(reg->clsid, toy::kClsid);
    const auto library = rt::ClassRegistry::FindLibrary(toy::kLibId);
    ASSERT_TRUE(library.has_value());
    EXPECT_EQ(library->name, "RtToy");
    ASSERT_EQ(library->interfaces.size(), 1u);
    EXPECT_EQ(library->interfaces[0].members.size(), 4u);

    rt::ErrorInfo error;
    rt::ComPtr<rt::IDispatch> toy = CreateToy(&error);
    ASSERT_TRUE(toy) << Narrow(error.description);

    rt::Variant add[] = {rt::Variant::FromI4(40), rt::Variant::FromBStr(u" 2 ")};
    rt::Variant result;
    ASSERT_EQ(rt::CallByName(toy.Get(), u"add", add, &result, &error), rt::kOk);
    EXPECT_EQ(result.Type(), rt::VarType::I4);
    EXPECT_EQ(result.I4Value(), 42);

    std::u16string name = u"W\u00f6rld";
    rt::Variant greet[] = {rt::Variant::RefBStr(&name)};
    ASSERT_EQ(rt::CallByName(toy.Get(), u"GREET", greet, &result, &error), rt::kOk);
    EXPECT_EQ(result.BStrValue(), u"Hello, W\u00f6rld");

    std::int32_t n = 21;
    rt::Variant twice[] = {rt::Variant::RefI4(&n)};
    ASSERT_EQ(rt::CallByName(toy.Get(), u"Twice", twice, &result, &error), rt::kOk);
    EXPECT_EQ(n, 42);
    EXPECT_EQ(result.Type(), rt::VarType::Empty);

    // Errors raised inside the module reach the caller with number and text.
    EXPECT_EQ(rt::CallByName(toy.Get(), u"Fail", {}, &result, &error), rt::kDispException);
    EXPECT_EQ(error.number, 5);
    EXPECT_EQ(error.description, u"Toy refused");
    rt::Variant overflow[] = {rt::Variant::FromI4(2147483647), rt::Variant::FromI4(1)};
    EXPECT_EQ(rt::CallByName(toy.Get(), u"Add", overflow, &result, &error), rt::kDispException);
    EXPECT_EQ(error.number, 6);
    EXPECT_EQ(rt::CallByName(toy.Get(), u"Add", twice, &result, &error), rt::kBadParamCount);
    EXPECT_EQ(error.number, 450);
    EXPECT_EQ(rt::CallByName(toy.Get(), u"Subtract", {}, &result, &error), rt::kUnknownName);
    EXPECT_EQ(error.number, 438);

    rt::ErrorInfo unregisterError;
    ASSERT_EQ(rt::UnregisterModule(kToyPath, &unregisterError), rt::kOk)
        << Narrow(unregisterError.description);
    EXPECT_FALSE(rt::ClassRegistry::FindByProgId(toy::kProgId).has_value());
    EXPECT_FALSE(rt::ClassRegistry::FindLibrary(toy::kLibId).has_value());

    rt::HResult hr = rt::kOk;
    EXPECT_FALSE(CreateToy(&error, &hr));
    EXPECT_EQ(hr, rt::kClassNotRegistered);
    EXPECT_EQ(error.number, 429);
    EXPECT_EQ(error.description, u"Can't create object: 'RtToy.Toy' is not registered");

    // The object created before stays usable: its module stays loaded.
    ASSERT_EQ(rt::CallByName(toy.Get(), u"Add", add, &result, &error), rt::kOk);
    EXPECT_EQ(result.I4Value(), 42);
}

TEST_F(Activation, UnknownNameIsNotRegistered) {
    rt::ComPtr<rt::IDispatch> object;
    rt::ErrorInfo error;
    EXPECT_EQ(rt::CreateObject("No.Such", rt::IDispatch::kIid,
                               reinterpret_cast<void**>(object.Put()), &error),
              rt::kClassNotRegistered);
    EXPECT_FALSE(object);
    EXPECT_EQ(error.number, 429);
    EXPECT_EQ(error.description, u"Can't create object: 'No.Such' is not registered");
    EXPECT_EQ(error.source, u"No.Such");
}

TEST_F(Activation, UnsupportedInterfaceIsRefused) {
    RegisterToy();
    const rt::Guid otherIid{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    void* out = reinterpret_cast<void*>(1);
    rt::ErrorInfo error;
    EXPECT_EQ(rt::CreateObject(toy::kProgId, otherIid, &out, &error), rt::kNoInterface);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(error.number, 429);
    EXPECT_NE(Narrow(error.description).find("No such interface supported"), std::string::npos)
        << Narrow(error.description);
}

TEST_F(Activation, RegisteredModuleFileMissingOrBroken) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string missing = dir.filePath("Gone.so").toStdString();
    const std::string junk = dir.filePath("Junk.so").toStdString();
    QFile file(QString::fromStdString(junk));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("this is not a shared object\n");
    file.close();

    struct Case {
        const char* progId;
        std::string path;
        rt::HResult hr;
        std::string description;
    };
    const Case cases[] = {
        {"Gone.Main", missing, rt::kModuleNotFound,
         "Can't create object: module '" + missing + "' of 'Gone.Main' does not exist"},
        {"Junk.Main", junk, rt::kModuleNotFound,
         "Can't create object: module '" + junk + "' cannot be loaded: "},
        {"Bare.Main", kBarePath, rt::kClassNotAvailable,
         "Can't create object: module '" + kBarePath + "' has no DllGetClassObject"},
    };
    std::uint32_t n = 0x500;
    for (const Case& c : cases) {
        rt::LibraryDesc library{
            .name = "Lib",
            .libid = {++n, 0, 0, {}},
            .interfaces = {},
            .classes = {{.name = "Main",
                         .progId = c.progId,
                         .clsid = {++n, 0, 0, {}},
                         .defaultInterface = ""}},
        };
        rt::ErrorInfo error;
        ASSERT_EQ(rt::ClassRegistry::Register(library, c.path, &error), rt::kOk);
        rt::ComPtr<rt::IDispatch> object;
        EXPECT_EQ(rt::CreateObject(c.progId, rt::IDispatch::kIid,
                                   reinterpret_cast<void**>(object.Put()), &error),
                  c.hr)
            << c.progId;
        EXPECT_FALSE(object);
        EXPECT_EQ(error.number, 429);
        // The loader's own reason follows the colon for files it cannot load.
        EXPECT_EQ(Narrow(error.description).substr(0, c.description.size()), c.description);
    }
}

TEST_F(Activation, RegisterModuleFailures) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string missing = dir.filePath("Gone.so").toStdString();
    const std::string junk = dir.filePath("Junk.so").toStdString();
    QFile file(QString::fromStdString(junk));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        "\x7F"
        "ELF but not really");
    file.close();

    struct Case {
        std::string path;
        rt::HResult (*call)(const std::string&, rt::ErrorInfo*);
        std::string description;
    };
    const Case cases[] = {
        {missing, &rt::RegisterModule, "Can't register module '" + missing + "': file not found"},
        {missing, &rt::UnregisterModule,
         "Can't unregister module '" + missing + "': file not found"},
        {dir.path().toStdString(), &rt::RegisterModule,
         "Can't register module '" + dir.path().toStdString() + "': not a file"},
        {junk, &rt::RegisterModule,
         "Can't register module '" + junk + "': not a loadable module: "},
        {kBarePath, &rt::RegisterModule,
         "Can't register module '" + kBarePath + "': the module has no DllRegisterServer"},
        {kBarePath, &rt::UnregisterModule,
         "Can't unregister module '" + kBarePath + "': the module has no DllUnregisterServer"},
        {"", &rt::RegisterModule, "Can't register module '': file not found"},
    };
    for (const Case& c : cases) {
        rt::ErrorInfo error;
        EXPECT_TRUE(rt::Failed(c.call(c.path, &error))) << c.description;
        EXPECT_EQ(error.number, 75) << c.description;
        EXPECT_EQ(Narrow(error.description).substr(0, c.description.size()), c.description);
    }
}

TEST_F(Activation, RegistrationEntryFailureIsDescribed) {
    // The module cannot write the registry: its folder is taken by a plain file.
    // Other cases of this program may have left a registry (they share its home).
    const QString folder = QFileInfo(QString::fromStdString(rt::ClassRegistry::Location())).path();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).path()));
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    rt::ErrorInfo error;
    EXPECT_EQ(rt::RegisterModule(kToyPath, &error), rt::kRegistryWrite);
    EXPECT_EQ(error.number, 75);
    EXPECT_NE(Narrow(error.description)
                  .find("DllRegisterServer failed: Could not write the class registry '" +
                        rt::ClassRegistry::Location() + "'"),
              std::string::npos)
        << Narrow(error.description);
    ASSERT_TRUE(QFile::remove(folder));
}

TEST_F(Activation, RelativeModulePathIsRegisteredAbsolute) {
    const QString previous = QDir::currentPath();
    const QFileInfo toy(QString::fromStdString(kToyPath));
    ASSERT_TRUE(QDir::setCurrent(toy.absolutePath()));
    rt::ErrorInfo error;
    const rt::HResult hr = rt::RegisterModule(toy.fileName().toStdString(), &error);
    QDir::setCurrent(previous);
    ASSERT_EQ(hr, rt::kOk) << Narrow(error.description);
    const auto reg = rt::ClassRegistry::FindByProgId(toy::kProgId);
    ASSERT_TRUE(reg.has_value());
    EXPECT_EQ(reg->modulePath, toy.absoluteFilePath().toStdString());
    EXPECT_TRUE(CreateToy(&error)) << Narrow(error.description);
}

TEST_F(Activation, UnloadQueryCountsObjectsAndLocks) {
    RegisterToy();
    ToyModule module;
    ASSERT_TRUE(module.Loaded()) << dlerror();
    EXPECT_EQ(module.CanUnloadNow(), rt::kOk);

    rt::ErrorInfo error;
    rt::ComPtr<rt::IDispatch> first = CreateToy(&error);
    rt::ComPtr<rt::IDispatch> second = CreateToy(&error);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(module.CanUnloadNow(), rt::kFalse);
    first.Reset();
    EXPECT_EQ(module.CanUnloadNow(), rt::kFalse);
    second.Reset();
    EXPECT_EQ(module.CanUnloadNow(), rt::kOk);

    rt::ComPtr<rt::IClassFactory> factory = module.ClassObject();
    ASSERT_TRUE(factory);
    ASSERT_EQ(factory->LockServer(true), rt::kOk);
    factory.Reset();
    EXPECT_EQ(module.CanUnloadNow(), rt::kFalse);  // locked, though no object lives
    factory = module.ClassObject();
    ASSERT_EQ(factory->LockServer(false), rt::kOk);
    factory.Reset();
    EXPECT_EQ(module.CanUnloadNow(), rt::kOk);
}

TEST_F(Activation, ClassObjectRefusesAggregationAndUnknownClasses) {
    RegisterToy();
    ToyModule module;
    ASSERT_TRUE(module.Loaded());
    rt::ComPtr<rt::IClassFactory> factory = module.ClassObject();
    ASSERT_TRUE(factory);
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(reinterpret_cast<rt::IUnknown*>(factory.Get()),
                                      rt::IDispatch::kIid, &out),
              rt::kNoAggregation);
    EXPECT_EQ(out, nullptr);

    void* dlHandle = dlopen(kToyPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(dlHandle, nullptr);
    const auto get =
        reinterpret_cast<rt::DllGetClassObjectFn>(dlsym(dlHandle, "DllGetClassObject"));
    const rt::Guid otherClsid{0x12345678, 1, 2, {}};
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(get(&otherClsid, &rt::IClassFactory::kIid, &out), rt::kClassNotAvailable);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(get(&toy::kClsid, &rt::IClassFactory::kIid, nullptr), rt::kPointer);
    dlclose(dlHandle);
}

TEST_F(Activation, FreeUnusedModulesKeepsModulesWithLiveObjects) {
    RegisterToy();
    rt::ErrorInfo error;
    rt::ComPtr<rt::IDispatch> toy = CreateToy(&error);
    ASSERT_TRUE(toy);
    rt::FreeUnusedModules();
    void* still = dlopen(kToyPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(still, nullptr);
    if (still)
        dlclose(still);
    rt::Variant args[] = {rt::Variant::FromI4(1), rt::Variant::FromI4(2)};
    rt::Variant result;
    ASSERT_EQ(rt::CallByName(toy.Get(), u"Add", args, &result, &error), rt::kOk);
    EXPECT_EQ(result.I4Value(), 3);

    toy.Reset();
    rt::FreeUnusedModules();
    void* gone = dlopen(kToyPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(gone, nullptr);
    if (gone)
        dlclose(gone);
    // Creating again after an unload loads the module anew.
    toy = CreateToy(&error);
    ASSERT_TRUE(toy) << Narrow(error.description);
    ASSERT_EQ(rt::CallByName(toy.Get(), u"Add", args, &result, &error), rt::kOk);
    EXPECT_EQ(result.I4Value(), 3);
}

TEST(HResultText, DescribesTheKnownCodes) {
    EXPECT_EQ(rt::DescribeHResult(rt::kClassNotRegistered), "Class not registered");
    EXPECT_EQ(rt::DescribeHResult(rt::kNoInterface), "No such interface supported");
    EXPECT_EQ(rt::DescribeHResult(rt::kRegistryWrite),
              "Could not write the class registry '" + rt::ClassRegistry::Location() + "'");
    EXPECT_EQ(rt::DescribeHResult(static_cast<rt::HResult>(0x80001234u)), "Error 0x80001234");
}

}  // namespace
