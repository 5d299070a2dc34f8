#include "tests/driver/DriverHarness.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "runtime/Activation.h"

std::string ModulePath() {
    const char* dir = std::getenv("VARNELL_BIN_DIR");
    return std::string(dir ? dir : ".") + "/Varnell.out.so";
}

void RegisterModule() {
    rt::ErrorInfo error;
    const rt::HResult hr = rt::RegisterModule(ModulePath(), &error);
    ASSERT_TRUE(rt::Succeeded(hr)) << QString::fromStdU16String(error.description).toStdString();
}

bool CallResult::Bool() const {
    EXPECT_FALSE(Failed()) << error.number << ": "
                           << QString::fromStdU16String(error.description).toStdString();
    EXPECT_EQ(value.Type(), rt::VarType::Bool);
    if (Failed() || value.Type() != rt::VarType::Bool)
        return false;
    return value.BoolValue() != 0;
}

QString CallResult::Text() const {
    EXPECT_FALSE(Failed());
    EXPECT_EQ(value.Type(), rt::VarType::BStr);
    if (Failed() || value.Type() != rt::VarType::BStr)
        return {};
    return QString::fromStdU16String(value.BStrValue());
}

DriverHandle::DriverHandle() {
    rt::ErrorInfo error;
    const rt::HResult hr = rt::CreateObject("Varnell.clsOutputDriver", rt::IDispatch::kIid,
                                            reinterpret_cast<void**>(object_.Put()), &error);
    EXPECT_TRUE(rt::Succeeded(hr)) << QString::fromStdU16String(error.description).toStdString();
}

CallResult DriverHandle::Call(const char16_t* name, std::vector<rt::Variant> args) {
    CallResult r;
    r.hr = rt::CallByName(object_.Get(), name, args, &r.value, &r.error);
    return r;
}

CallResult DriverHandle::Init(const QString& title, const QString& file,
                              rt::ComPtr<rt::IDispatch> helper) {
    std::u16string t = title.toStdU16String();
    std::u16string f = file.toStdU16String();
    return Call(u"Init", {rt::Variant::RefBStr(&t), rt::Variant::RefBStr(&f),
                          rt::Variant::RefDispatch(&helper)});
}

CallResult DriverHandle::SetChannel(std::int32_t channel, std::int32_t value) {
    return Call(u"SetChannel", {rt::Variant::RefI4(&channel), rt::Variant::RefI4(&value)});
}
