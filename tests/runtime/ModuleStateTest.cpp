// The unload query with residents: parts of a module that outlive its objects (the plug-in's
// relay) are torn down before the query answers yes, and only then.
#include "runtime/ModuleState.h"

#include <gtest/gtest.h>

#include <optional>

#include "runtime/ComObject.h"

namespace {

class Thing final : public rt::ComObject<rt::IUnknown> {};

// Holds one object, as the relay holds the driver it serves.
class FakeResident final : public rt::module::Resident {
  public:
    explicit FakeResident(rt::ComPtr<Thing> held) : held_(std::move(held)) {
        rt::module::AddResident(this);
    }
    ~FakeResident() { rt::module::RemoveResident(this); }

    std::optional<long> ObjectsHeldAlone() const override {
        if (busy)
            return std::nullopt;
        if (!held_)
            return 0;
        held_->AddRef();
        return held_->Release() == 1 ? 1 : 0;
    }
    void TearDown() override {
        ++tearDowns;
        held_.Reset();
        rt::module::RemoveResident(this);
    }

    bool busy = false;
    int tearDowns = 0;

  private:
    rt::ComPtr<Thing> held_;
};

TEST(ModuleState, AnObjectHeldOnlyByAResidentIsTornDownBeforeYes) {
    ASSERT_TRUE(rt::module::CanUnload());
    FakeResident resident(rt::MakeObject<Thing>());
    EXPECT_TRUE(rt::module::CanUnload());
    EXPECT_EQ(resident.tearDowns, 1);
    // Torn down and gone: the next query has nothing to do.
    EXPECT_TRUE(rt::module::CanUnload());
    EXPECT_EQ(resident.tearDowns, 1);
}

TEST(ModuleState, NothingIsTornDownWhileAnyObjectIsUsedFromOutside) {
    rt::ComPtr<Thing> shared = rt::MakeObject<Thing>();
    FakeResident resident(shared);  // the host still holds it too
    EXPECT_FALSE(rt::module::CanUnload());
    rt::ComPtr<Thing> other = rt::MakeObject<Thing>();
    shared.Reset();  // held by the resident alone, but another object lives
    EXPECT_FALSE(rt::module::CanUnload());
    EXPECT_EQ(resident.tearDowns, 0);
    other.Reset();
    EXPECT_TRUE(rt::module::CanUnload());
    EXPECT_EQ(resident.tearDowns, 1);
}

TEST(ModuleState, ABusyResidentOrALockKeepsTheModule) {
    FakeResident resident(rt::MakeObject<Thing>());
    resident.busy = true;
    EXPECT_FALSE(rt::module::CanUnload());
    resident.busy = false;
    rt::module::Lock();
    EXPECT_FALSE(rt::module::CanUnload());
    EXPECT_EQ(resident.tearDowns, 0);
    rt::module::Unlock();
    EXPECT_TRUE(rt::module::CanUnload());
    EXPECT_EQ(resident.tearDowns, 1);
}

}  // namespace
