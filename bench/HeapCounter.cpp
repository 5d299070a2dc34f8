#include "bench/HeapCounter.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

extern "C" {
void* __libc_malloc(std::size_t size);
void __libc_free(void* p);
void* __libc_calloc(std::size_t n, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
}

namespace {

std::atomic<bool> g_counting{false};
std::atomic<std::int64_t> g_inUse{0};  // relative to the level at StartPeak
std::atomic<std::int64_t> g_peak{0};

void Grow(std::int64_t bytes) {
    const std::int64_t now = g_inUse.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    std::int64_t peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void Added(void* p) {
    if (p && g_counting.load(std::memory_order_relaxed))
        Grow(static_cast<std::int64_t>(malloc_usable_size(p)));
}

void Removed(void* p) {
    if (p && g_counting.load(std::memory_order_relaxed))
        g_inUse.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)),
                          std::memory_order_relaxed);
}

}  // namespace

namespace heap {

void StartPeak() {
    g_inUse.store(0);
    g_peak.store(0);
    g_counting.store(true);
}

std::int64_t StopPeak() {
    g_counting.store(false);
    return g_peak.load();
}

}  // namespace heap

// The replacements. They keep the C library's semantics exactly; only the counting is added.
extern "C" {

void* malloc(std::size_t size) noexcept {
    void* p = __libc_malloc(size);
    Added(p);
    return p;
}

void free(void* p) noexcept {
    Removed(p);
    __libc_free(p);
}

void* calloc(std::size_t n, std::size_t size) noexcept {
    void* p = __libc_calloc(n, size);
    Added(p);
    return p;
}

void* realloc(void* p, std::size_t size) noexcept {
    if (!g_counting.load(std::memory_order_relaxed))
        return __libc_realloc(p, size);
    const auto before = static_cast<std::int64_t>(p ? malloc_usable_size(p) : 0);
    void* q = __libc_realloc(p, size);
    if (q) {
        Grow(static_cast<std::int64_t>(malloc_usable_size(q)) - before);
    } else if (p && size == 0) {
        g_inUse.fetch_sub(before, std::memory_order_relaxed);  // freed
    }
    return q;
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
    void* p = __libc_memalign(alignment, size);
    Added(p);
    return p;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    return memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
    if (alignment == 0 || alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* p = memalign(alignment, size);
    if (!p && size != 0)
        return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(std::size_t size) noexcept {
    void* p = __libc_valloc(size);
    Added(p);
    return p;
}

void* pvalloc(std::size_t size) noexcept {
    void* p = __libc_pvalloc(size);
    Added(p);
    return p;
}

}  // extern "C"
