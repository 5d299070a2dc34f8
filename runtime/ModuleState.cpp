// The module's live-object and lock counts. Each module links its own copy of the runtime
// (hidden symbols), so these counters are per module.
#include "runtime/ModuleState.h"

#include <atomic>

namespace rt::module {

namespace {

std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

// An unbalanced decrement must not wrap the count: the module would then never unload,
// or unload under a live object after the next increment.
void DecrementNotBelowZero(std::atomic<long>& counter) {
    long value = counter.load();
    while (value > 0 && !counter.compare_exchange_weak(value, value - 1)) {
    }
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
bool CanUnload() {
    return g_objects.load() == 0 && g_locks.load() == 0;
}

}  // namespace rt::module
