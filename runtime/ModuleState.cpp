// The module's live-object and lock counts and its residents. Each module links its own
// copy of the runtime (hidden symbols), so this state is per module.
#include "runtime/ModuleState.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace rt::module {

namespace {

std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

std::vector<Resident*>& Residents() {
    static std::vector<Resident*> residents;
    return residents;
}

// An unbalanced decrement must not wrap the count: the module would then never unload,
// or unload under a live object after the next increment.
void DecrementNotBelowZero(std::atomic<long>& counter) {
    long value = counter.load();
    while (value > 0 && !counter.compare_exchange_weak(value, value - 1)) {
    }
}

// True when every live object is held by a resident alone and no resident is busy.
bool OnlyResidentsHoldObjects() {
    long heldAlone = 0;
    for (const Resident* resident : Residents()) {
        const std::optional<long> held = resident->ObjectsHeldAlone();
        if (!held)
            return false;
        heldAlone += *held;
    }
    return g_objects.load() == heldAlone;
}

}  // namespace

void ObjectCreated() {
    ++g_objects;
}
void ObjectDestroyed() {
    DecrementNotBelowZero(g_objects);
}
void Lock() {
    ++g_locks;
}
void Unlock() {
    DecrementNotBelowZero(g_locks);
}

void AddResident(Resident* resident) {
    auto& residents = Residents();
    if (std::find(residents.begin(), residents.end(), resident) == residents.end())
        residents.push_back(resident);
}

void RemoveResident(Resident* resident) {
    auto& residents = Residents();
    residents.erase(std::remove(residents.begin(), residents.end(), resident), residents.end());
}

bool CanUnload() {
    if (g_locks.load() != 0 || !OnlyResidentsHoldObjects())
        return false;
    // Nobody outside uses the module any more: take down what it left registered, newest
    // first. A resident that fails to remove itself is removed here, so this always ends.
    while (!Residents().empty()) {
        Resident* resident = Residents().back();
        resident->TearDown();
        RemoveResident(resident);
    }
    // Tearing down runs code (a released driver releases the host's helper, say) that may
    // have made new objects or residents; then the module stays.
    return g_objects.load() == 0 && g_locks.load() == 0 && Residents().empty();
}

}  // namespace rt::module
