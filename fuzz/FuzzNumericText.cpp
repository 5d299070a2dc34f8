// Fuzz target: the numeric-text rule (model/NumericText.h).
//
// The first input byte chooses how the rest is read as text (Latin-1 or raw UTF-16); the last
// eight bytes also serve as an arbitrary double for the rounding functions. Invariants: the
// real reading agrees with an independent reading of the grammar (a state machine and
// strtod), both in whether the text is numeric and in its value; RoundHalfEven agrees with
// the floating-point unit's round-to-nearest-even; RoundToInt32 and ParseIntegerText give a
// value exactly when the rounded number lies inside 32 bits, and that value.
#include <QStringView>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "fuzz/FuzzSupport.h"
#include "model/NumericText.h"

namespace {

void CheckRounding(double value) {
    const double r = RoundHalfEven(value);
    if (std::isnan(value)) {
        FUZZ_CHECK(std::isnan(r));
    } else {
        std::fesetround(FE_TONEAREST);
        FUZZ_CHECK(r == std::nearbyint(value));
        if (std::isfinite(value))
            FUZZ_CHECK(std::fabs(r - value) <= 0.5);
    }
    const auto i = RoundToInt32(value);
    const auto expected = ReferenceInt32(value);
    FUZZ_CHECK(i.has_value() == expected.has_value());
    if (i) {
        FUZZ_CHECK(*i == *expected);
        FUZZ_CHECK(static_cast<double>(*i) == r);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EnsureCoreApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::u16string text = TextFromBytes(data + 1, size - 1, data[0] & 1);
    const QStringView view(text.data(), static_cast<qsizetype>(text.size()));

    const auto number = ParseNumericText(view);
    const auto expected = ReferenceNumeric(text);
    FUZZ_CHECK(number.has_value() == expected.has_value());
    std::int32_t integer = 0x5eed;
    const IntegerText kind = ParseIntegerText(view, &integer);
    if (!number) {
        FUZZ_CHECK(kind == IntegerText::NotNumeric);
        FUZZ_CHECK(integer == 0x5eed);
    } else {
        FUZZ_CHECK(*number == *expected);
        FUZZ_CHECK(std::signbit(*number) == std::signbit(*expected));
        CheckRounding(*number);
        const auto rounded = ReferenceInt32(*number);
        FUZZ_CHECK((kind == IntegerText::Ok) == rounded.has_value());
        FUZZ_CHECK((kind == IntegerText::OutOfRange) == !rounded.has_value());
        if (rounded)
            FUZZ_CHECK(integer == *rounded);
    }

    if (size >= 8) {
        double raw = 0;
        std::memcpy(&raw, data + size - 8, sizeof raw);
        CheckRounding(raw);
    }
    return 0;
}
