#include "runtime/Dispatch.h"

#include <gtest/gtest.h>

#include "runtime/ComObject.h"
#include "runtime/ModuleState.h"

namespace {

class ICounter : public rt::IDispatch {
  public:
    using Base = rt::IDispatch;
    static constexpr rt::Guid kIid{0x11112222, 0x3333, 0x4444, {5, 5, 5, 5, 5, 5, 5, 5}};

  protected:
    ~ICounter() = default;
};

class IOther : public rt::IUnknown {
  public:
    using Base = rt::IUnknown;
    static constexpr rt::Guid kIid{0x11112222, 0x3333, 0x4444, {6, 6, 6, 6, 6, 6, 6, 6}};
    virtual int Answer() = 0;

  protected:
    ~IOther() = default;
};

// A dispatch object with members Bump(ref n) and Misbehave() (fails without saying why).
class Counter final : public rt::ComObject<ICounter, IOther> {
  public:
    explicit Counter(bool* destroyed) : destroyed_(destroyed) {}
    ~Counter() override { *destroyed_ = true; }

    int Answer() override { return 42; }
    rt::HResult GetIdOfName(std::u16string_view name, rt::DispId* id) override {
        static const rt::MemberTable members{{u"Bump", 1}, {u"Misbehave", 2}};
        const auto found = members.Find(name);
        if (!found)
            return rt::kUnknownName;
        *id = *found;
        return rt::kOk;
    }
    rt::HResult Invoke(rt::DispId id, std::span<rt::Variant> args, rt::Variant* result,
                       rt::ErrorInfo* error) override {
        if (id == 2)
            return rt::kBadParamCount;
        if (args.size() != 1 || !args[0].I4Ref()) {
            *error = rt::StandardError(rt::err::kTypeMismatch);
            return rt::kDispException;
        }
        *result = rt::Variant::FromI4(++*args[0].I4Ref());
        return rt::kOk;
    }

  private:
    bool* destroyed_;
};

TEST(MemberTable, FindsNamesWithoutRegardToAsciiCase) {
    const rt::MemberTable table{{u"PluginName", 3}, {u"Init", 6}, {u"SetChannel", 4}};
    const std::pair<std::u16string_view, std::optional<rt::DispId>> cases[] = {
        {u"PluginName", 3},
        {u"pluginname", 3},
        {u"PLUGINNAME", 3},
        {u"pLuGiNnAmE", 3},
        {u"init", 6},
        {u"SETCHANNEL", 4},
        {u"Plugin", std::nullopt},
        {u"PluginName ", std::nullopt},
        {u"", std::nullopt},
        {u"Inıt", std::nullopt},  // dotless i is no ASCII letter
    };
    for (const auto& [name, id] : cases) {
        EXPECT_EQ(table.Find(name), id) << std::string(name.begin(), name.end());
    }
}

TEST(MemberTable, EqualsIgnoringCaseFoldsAsciiOnly) {
    EXPECT_TRUE(rt::EqualsIgnoringCase(u"Term", u"tERM"));
    EXPECT_TRUE(rt::EqualsIgnoringCase(u"", u""));
    EXPECT_FALSE(rt::EqualsIgnoringCase(u"Term", u"Terms"));
    EXPECT_FALSE(rt::EqualsIgnoringCase(u"\u00c4", u"\u00e4"));
    EXPECT_FALSE(rt::EqualsIgnoringCase(u"[", u"{"));  // '[' + 32 is '{': not letters
}

TEST(ComObject, CountsReferencesAndDestroysAtZero) {
    bool destroyed = false;
    ICounter* raw = nullptr;
    {
        rt::ComPtr<Counter> counter = rt::MakeObject<Counter>(&destroyed);
        EXPECT_FALSE(rt::module::CanUnload());
        raw = counter.Get();
        EXPECT_EQ(raw->AddRef(), 2u);
        EXPECT_EQ(raw->Release(), 1u);
        rt::ComPtr<rt::IDispatch> copy = counter.As<rt::IDispatch>();
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->AddRef(), 3u);
        copy->Release();
    }
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(rt::module::CanUnload());
}

TEST(ComObject, QueryInterfaceFindsEachInterfaceAndItsBases) {
    bool destroyed = false;
    rt::ComPtr<Counter> counter = rt::MakeObject<Counter>(&destroyed);

    void* unknown = nullptr;
    ASSERT_EQ(counter->QueryInterface(rt::IUnknown::kIid, &unknown), rt::kOk);
    // The identity: asking again through another interface gives the same IUnknown.
    void* unknownAgain = nullptr;
    ASSERT_EQ(counter.As<IOther>()->QueryInterface(rt::IUnknown::kIid, &unknownAgain), rt::kOk);
    EXPECT_EQ(unknown, unknownAgain);
    static_cast<rt::IUnknown*>(unknown)->Release();
    static_cast<rt::IUnknown*>(unknownAgain)->Release();

    rt::ComPtr<rt::IDispatch> dispatch = counter.As<rt::IDispatch>();  // via ICounter's Base
    ASSERT_TRUE(dispatch);
    EXPECT_EQ(static_cast<rt::IDispatch*>(counter.As<ICounter>().Get()), dispatch.Get());
    ASSERT_TRUE(counter.As<IOther>());
    EXPECT_EQ(counter.As<IOther>()->Answer(), 42);
    dispatch.Reset();

    void* none = reinterpret_cast<void*>(1);
    const rt::Guid unknownIid{0xDEADBEEF, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    EXPECT_EQ(counter->QueryInterface(unknownIid, &none), rt::kNoInterface);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(counter->QueryInterface(rt::IDispatch::kIid, nullptr), rt::kPointer);

    // Failed and null queries leave the count alone: one reference here, one added.
    EXPECT_EQ(counter->AddRef(), 2u);
    counter->Release();
}

TEST(CallByName, InvokesByNameInAnyCaseThroughReferences) {
    bool destroyed = false;
    rt::ComPtr<rt::IDispatch> object = rt::MakeObject<Counter>(&destroyed).As<rt::IDispatch>();
    std::int32_t n = 41;
    rt::Variant args[] = {rt::Variant::RefI4(&n)};
    rt::Variant result;
    rt::ErrorInfo error{99, u"stale", u""};
    ASSERT_EQ(rt::CallByName(object.Get(), u"bUMP", args, &result, &error), rt::kOk);
    EXPECT_EQ(n, 42);
    EXPECT_EQ(result.I4Value(), 42);
    EXPECT_EQ(error.number, 0);
}

TEST(CallByName, ReportsUnknownNamesMissingObjectsAndSilentFailures) {
    bool destroyed = false;
    rt::ComPtr<rt::IDispatch> object = rt::MakeObject<Counter>(&destroyed).As<rt::IDispatch>();
    rt::Variant result = rt::Variant::FromI4(5);
    rt::ErrorInfo error;

    EXPECT_EQ(rt::CallByName(object.Get(), u"Nope", {}, &result, &error), rt::kUnknownName);
    EXPECT_EQ(error.number, 438);
    EXPECT_EQ(error.description, u"Object doesn't support this property or method");
    EXPECT_EQ(result.Type(), rt::VarType::Empty);

    EXPECT_EQ(rt::CallByName(nullptr, u"Bump", {}, &result, &error), rt::kPointer);
    EXPECT_EQ(error.number, 91);
    EXPECT_EQ(error.description, u"Object variable or With block variable not set");

    // The member's own error reaches the caller.
    rt::Variant wrong[] = {rt::Variant::FromBStr(u"x")};
    EXPECT_EQ(rt::CallByName(object.Get(), u"Bump", wrong, &result, &error), rt::kDispException);
    EXPECT_EQ(error.number, 13);

    // A member that fails with a bare status still gives the caller a number and a text.
    EXPECT_EQ(rt::CallByName(object.Get(), u"Misbehave", {}, nullptr, &error), rt::kBadParamCount);
    EXPECT_EQ(error.number, 450);
    EXPECT_EQ(error.description, u"Wrong number of arguments or invalid property assignment");
}

}  // namespace
