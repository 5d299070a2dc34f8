// Counts the heap in use by this benchmark program, for the memory figures.
//
// Ownership: process-wide. The program replaces malloc and its relatives (forwarding to the
// C library's own allocator), so every allocation is seen: Qt's string data (which Qt takes
// with malloc), the standard library's operator new, and the C library's own callers.
// Counting is off until StartPeak and costs nothing but one relaxed load while off.
// Blocks are measured with malloc_usable_size, so the figures are what the allocator really
// hands out. Any thread may allocate while counting; the figures are the process's.
#pragma once

#include <cstdint>

namespace heap {

// Starts counting: from now on, the heap in use is followed relative to its level now.
void StartPeak();
// Stops counting and answers the largest amount by which the heap in use rose above its
// level at StartPeak (0 when it never rose).
std::int64_t StopPeak();

}  // namespace heap
