// Shared pieces of the libFuzzer targets: the invariant check, the one application object a
// fuzzer process needs for Qt code, and plain reference readings of the numeric-text rule
// that the targets compare the real code with.
//
// Lifecycle: EnsureCoreApplication runs once per process, from LLVMFuzzerInitialize, before
// any Qt code; the application object then lives until the process ends. Everything else is
// stateless.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Reports a broken invariant and aborts, which libFuzzer records as a crash with its input.
[[noreturn]] void FuzzFail(const char* file, int line, const char* what);
#define FUZZ_CHECK(cond)                         \
    do {                                         \
        if (!(cond))                             \
            FuzzFail(__FILE__, __LINE__, #cond); \
    } while (false)

// Points HOME, XDG_CONFIG_HOME and XDG_DATA_HOME at a fresh folder of the process's own (in
// memory under /dev/shm where there is one: the store syncs every commit), removed at exit.
void MakeTemporaryHome();

// Creates the process's QCoreApplication (offscreen platform, "C" number formatting for the
// reference readings below). Safe to call more than once.
void EnsureCoreApplication();

// The numeric-text rule, written independently of model/NumericText: blanks (space, tab) at
// both ends ignored, then an optional sign, decimal digits with at most one "." among or
// around them (at least one digit), then optionally E or e, an optional sign and digits.
// The value is what the C library's strtod makes of the same characters.
std::optional<double> ReferenceNumeric(std::u16string_view text);

// Nearest integer, halves to even, by the floating-point unit's own rounding; nullopt
// outside the signed 32-bit range.
std::optional<std::int32_t> ReferenceInt32(double value);

// UTF-16 text from fuzz bytes: Latin-1 (one byte per unit, NUL kept) or, when utf16 is set,
// little-endian pairs taken as raw UTF-16 units (lone surrogates included).
std::u16string TextFromBytes(const std::uint8_t* data, std::size_t size, bool utf16);
