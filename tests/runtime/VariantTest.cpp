#include "runtime/Variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runtime/Dispatch.h"

namespace {

using rt::Variant;
using rt::VarType;

TEST(Variant, ByValueFormsKeepTypeAndValue) {
    EXPECT_EQ(Variant().Type(), VarType::Empty);
    EXPECT_EQ(Variant::FromBool(true).BoolValue(), -1);
    EXPECT_EQ(Variant::FromBool(false).BoolValue(), 0);
    EXPECT_EQ(Variant::FromBool(true).Type(), VarType::Bool);
    EXPECT_EQ(Variant::FromI2(-32768).I2Value(), -32768);
    EXPECT_EQ(Variant::FromI4(2147483647).I4Value(), 2147483647);
    EXPECT_EQ(Variant::FromR8(0.1).R8Value(), 0.1);
    EXPECT_EQ(Variant::FromBStr(u"h\u00e9llo").BStrValue(), u"h\u00e9llo");
    EXPECT_EQ(Variant::FromDispatch(nullptr).Type(), VarType::Dispatch);
    EXPECT_EQ(Variant::FromDispatch(nullptr).DispatchValue(), nullptr);
    EXPECT_FALSE(Variant::FromI4(1).IsByRef());
    EXPECT_EQ(Variant::FromI4(1).I4Ref(), nullptr);
}

TEST(Variant, AccessorOfAnotherTypeReadsNeutralValue) {
    const Variant text = Variant::FromBStr(u"12");
    EXPECT_EQ(text.I4Value(), 0);
    EXPECT_EQ(text.I4Ref(), nullptr);
    EXPECT_EQ(Variant::FromI4(5).BStrValue(), u"");
    EXPECT_EQ(Variant::FromI2(5).I4Value(), 0);
}

TEST(Variant, ByReferenceFormsReadAndWriteCallerStorage) {
    std::int16_t flag = 0;
    std::int16_t small = 1;
    std::int32_t number = 2;
    double real = 3.5;
    std::u16string text = u"before";
    rt::ComPtr<rt::IDispatch> object;
    const Variant refs[] = {Variant::RefBool(&flag), Variant::RefI2(&small),
                            Variant::RefI4(&number), Variant::RefR8(&real),
                            Variant::RefBStr(&text), Variant::RefDispatch(&object)};
    for (const Variant& v : refs)
        EXPECT_TRUE(v.IsByRef());

    // Changes made by the caller after the variant was built are seen through it.
    flag = rt::kVariantTrue;
    small = 7;
    number = -9;
    real = 0.25;
    text = u"after";
    EXPECT_EQ(refs[0].BoolValue(), -1);
    EXPECT_EQ(refs[1].I2Value(), 7);
    EXPECT_EQ(refs[2].I4Value(), -9);
    EXPECT_EQ(refs[3].R8Value(), 0.25);
    EXPECT_EQ(refs[4].BStrValue(), u"after");
    EXPECT_EQ(refs[5].DispatchValue(), nullptr);

    // And the storage can be written through the reference.
    EXPECT_EQ(refs[2].I4Ref(), &number);
    *refs[4].BStrRef() = u"written";
    EXPECT_EQ(text, u"written");
    EXPECT_EQ(refs[1].BoolRef(), nullptr);  // an I2 is not a Boolean

    // Coercions read through references too.
    std::int32_t i4 = 0;
    rt::ErrorInfo error;
    ASSERT_EQ(rt::ToI4(refs[3], &i4, &error), rt::kOk);  // 0.25 -> 0
    EXPECT_EQ(i4, 0);
    ASSERT_EQ(rt::ToI4(refs[4], &i4, &error), rt::kDispException);
    EXPECT_EQ(error.number, 13);
}

TEST(Variant, CopiesOwnStringsIndependently) {
    Variant a = Variant::FromBStr(u"one");
    Variant b = a;
    a = Variant::FromBStr(u"two");
    EXPECT_EQ(b.BStrValue(), u"one");
}

// One coercion: the source, then what the target gets or the error number it fails with.
struct IntegerCase {
    Variant value;
    std::int32_t i4;  // expected value, when i4Error is 0
    int i4Error;
    int i2Error;  // 0: ToI2 gives the same value as ToI4
};

TEST(Coercion, ToIntegersTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const IntegerCase cases[] = {
        {Variant(), 0, 0, 0},
        {Variant::FromBool(true), -1, 0, 0},
        {Variant::FromBool(false), 0, 0, 0},
        {Variant::FromI2(-300), -300, 0, 0},
        {Variant::FromI4(40000), 40000, 0, 6},
        {Variant::FromI4(-32768), -32768, 0, 0},
        {Variant::FromI4(-32769), -32769, 0, 6},
        {Variant::FromR8(2.5), 2, 0, 0},  // halves to even
        {Variant::FromR8(3.5), 4, 0, 0},
        {Variant::FromR8(-2.5), -2, 0, 0},
        {Variant::FromR8(-3.5), -4, 0, 0},
        {Variant::FromR8(2.4999), 2, 0, 0},
        {Variant::FromR8(2.5001), 3, 0, 0},
        {Variant::FromR8(32767.5), 32768, 0, 6},
        {Variant::FromR8(-32768.5), -32768, 0, 0},
        {Variant::FromR8(2147483647.0), 2147483647, 0, 6},
        {Variant::FromR8(2147483647.5), 0, 6, 6},  // rounds to 2^31
        {Variant::FromR8(-2147483648.5), std::numeric_limits<std::int32_t>::min(), 0, 6},
        {Variant::FromR8(1e300), 0, 6, 6},
        {Variant::FromR8(nan), 0, 6, 6},
        {Variant::FromBStr(u"42"), 42, 0, 0},
        {Variant::FromBStr(u"  -17  "), -17, 0, 0},
        {Variant::FromBStr(u"\t+8\t"), 8, 0, 0},
        {Variant::FromBStr(u"2.5"), 2, 0, 0},
        {Variant::FromBStr(u".5"), 0, 0, 0},
        {Variant::FromBStr(u"1.5e1"), 15, 0, 0},
        {Variant::FromBStr(u"5."), 5, 0, 0},
        {Variant::FromBStr(u"1E3"), 1000, 0, 0},
        {Variant::FromBStr(u"1e-2"), 0, 0, 0},
        {Variant::FromBStr(u"99999"), 99999, 0, 6},
        {Variant::FromBStr(u"3000000000"), 0, 6, 6},
        {Variant::FromBStr(u"1e400"), 0, 6, 6},
        {Variant::FromBStr(u""), 0, 13, 13},
        {Variant::FromBStr(u"   "), 0, 13, 13},
        {Variant::FromBStr(u"."), 0, 13, 13},
        {Variant::FromBStr(u"1.2.3"), 0, 13, 13},
        {Variant::FromBStr(u"12abc"), 0, 13, 13},
        {Variant::FromBStr(u"1 2"), 0, 13, 13},
        {Variant::FromBStr(u"1e"), 0, 13, 13},
        {Variant::FromBStr(u"e5"), 0, 13, 13},
        {Variant::FromBStr(u"0x10"), 0, 13, 13},
        {Variant::FromBStr(u"1,5"), 0, 13, 13},
        {Variant::FromBStr(u"inf"), 0, 13, 13},
        {Variant::FromBStr(u"nan"), 0, 13, 13},
        {Variant::FromBStr(u"--1"), 0, 13, 13},
        {Variant::FromBStr(u"True"), 0, 13, 13},
        {Variant::FromDispatch(nullptr), 0, 13, 13},
    };
    for (const IntegerCase& c : cases) {
        std::u16string shown;
        rt::ToBStr(c.value, &shown, nullptr);
        const std::string label = std::string(rt::TypeName(c.value.Type())) + " " +
                                  std::string(shown.begin(), shown.end());
        std::int32_t i4 = 12345;
        rt::ErrorInfo error;
        const rt::HResult hr = rt::ToI4(c.value, &i4, &error);
        if (c.i4Error == 0) {
            EXPECT_EQ(hr, rt::kOk) << label;
            EXPECT_EQ(i4, c.i4) << label;
        } else {
            EXPECT_EQ(hr, rt::kDispException) << label;
            EXPECT_EQ(error.number, c.i4Error) << label;
            EXPECT_EQ(error.description, rt::StandardDescription(c.i4Error)) << label;
            EXPECT_EQ(i4, 12345) << label << ": target changed on failure";
        }

        std::int16_t i2 = 321;
        rt::ErrorInfo error2;
        const int i2Error = c.i4Error ? c.i4Error : c.i2Error;
        const rt::HResult hr2 = rt::ToI2(c.value, &i2, &error2);
        if (i2Error == 0) {
            EXPECT_EQ(hr2, rt::kOk) << label;
            EXPECT_EQ(i2, c.i4) << label;
        } else {
            EXPECT_EQ(hr2, rt::kDispException) << label;
            EXPECT_EQ(error2.number, i2Error) << label;
            EXPECT_EQ(i2, 321) << label;
        }
    }
}

TEST(Coercion, ToR8) {
    struct Case {
        Variant value;
        double expected;
        int error;
    };
    const Case cases[] = {
        {Variant(), 0.0, 0},
        {Variant::FromBool(true), -1.0, 0},
        {Variant::FromI2(7), 7.0, 0},
        {Variant::FromI4(-2147483647 - 1), -2147483648.0, 0},
        {Variant::FromR8(127.49999999999999), 127.49999999999999, 0},
        {Variant::FromBStr(u" 0.1 "), 0.1, 0},
        {Variant::FromBStr(u"-1.25E+2"), -125.0, 0},
        {Variant::FromBStr(u"1e-400"), 0.0, 0},  // underflow reads as zero
        {Variant::FromBStr(u"1e309"), 0.0, 6},
        {Variant::FromBStr(u"abc"), 0.0, 13},
        {Variant::FromDispatch(nullptr), 0.0, 13},
    };
    for (const Case& c : cases) {
        double out = 99.0;
        rt::ErrorInfo error;
        const rt::HResult hr = rt::ToR8(c.value, &out, &error);
        if (c.error == 0) {
            EXPECT_EQ(hr, rt::kOk);
            EXPECT_EQ(out, c.expected);
        } else {
            EXPECT_EQ(hr, rt::kDispException);
            EXPECT_EQ(error.number, c.error);
        }
    }
}

TEST(Coercion, ToBool) {
    struct Case {
        Variant value;
        std::int16_t expected;
        int error;
    };
    const Case cases[] = {
        {Variant(), 0, 0},
        {Variant::FromBool(true), -1, 0},
        {Variant::FromI2(0), 0, 0},
        {Variant::FromI2(1), -1, 0},
        {Variant::FromI4(-5), -1, 0},
        {Variant::FromR8(0.0), 0, 0},
        {Variant::FromR8(0.4), -1, 0},  // any non-zero number is True
        {Variant::FromBStr(u"True"), -1, 0},
        {Variant::FromBStr(u"tRUE"), -1, 0},
        {Variant::FromBStr(u" false "), 0, 0},
        {Variant::FromBStr(u"FALSE"), 0, 0},
        {Variant::FromBStr(u"0"), 0, 0},
        {Variant::FromBStr(u"-1"), -1, 0},
        {Variant::FromBStr(u"2.5"), -1, 0},
        {Variant::FromBStr(u"yes"), 0, 13},
        {Variant::FromBStr(u"Tru"), 0, 13},
        {Variant::FromBStr(u""), 0, 13},
        {Variant::FromDispatch(nullptr), 0, 13},
    };
    for (const Case& c : cases) {
        std::int16_t out = 5;
        rt::ErrorInfo error;
        const rt::HResult hr = rt::ToBool(c.value, &out, &error);
        if (c.error == 0) {
            EXPECT_EQ(hr, rt::kOk);
            EXPECT_EQ(out, c.expected);
        } else {
            EXPECT_EQ(hr, rt::kDispException);
            EXPECT_EQ(error.number, c.error);
            EXPECT_EQ(error.description, u"Type mismatch");
        }
    }
}

TEST(Coercion, ToBStr) {
    struct Case {
        Variant value;
        std::u16string expected;
    };
    const Case cases[] = {
        {Variant(), u""},
        {Variant::FromBool(true), u"True"},
        {Variant::FromBool(false), u"False"},
        {Variant::FromI2(-32768), u"-32768"},
        {Variant::FromI4(2147483647), u"2147483647"},
        {Variant::FromR8(2.5), u"2.5"},
        {Variant::FromR8(0.1 + 0.2), u"0.3"},  // 15 significant digits
        {Variant::FromR8(-0.0001), u"-0.0001"},
        {Variant::FromR8(1e20), u"1E+20"},
        {Variant::FromR8(100.0), u"100"},
        {Variant::FromBStr(u"as is "), u"as is "},
    };
    for (const Case& c : cases) {
        std::u16string out = u"unchanged";
        ASSERT_EQ(rt::ToBStr(c.value, &out, nullptr), rt::kOk);
        EXPECT_EQ(out, c.expected);
    }
    std::u16string out = u"unchanged";
    rt::ErrorInfo error;
    EXPECT_EQ(rt::ToBStr(Variant::FromDispatch(nullptr), &out, &error), rt::kDispException);
    EXPECT_EQ(error.number, 13);
    EXPECT_EQ(out, u"unchanged");
}

TEST(Coercion, ToDispatchOnlyFromObjectsAndEmpty) {
    rt::ComPtr<rt::IDispatch> out;
    rt::ErrorInfo error;
    EXPECT_EQ(rt::ToDispatch(Variant(), &out, &error), rt::kOk);
    EXPECT_FALSE(out);
    EXPECT_EQ(rt::ToDispatch(Variant::FromDispatch(nullptr), &out, &error), rt::kOk);
    for (const Variant& v :
         {Variant::FromI4(0), Variant::FromBStr(u""), Variant::FromBool(false)}) {
        EXPECT_EQ(rt::ToDispatch(v, &out, &error), rt::kDispException);
        EXPECT_EQ(error.number, 13);
    }
}

TEST(Coercion, TypeNames) {
    EXPECT_STREQ(rt::TypeName(VarType::I2), "I2");
    EXPECT_STREQ(rt::TypeName(VarType::I4), "I4");
    EXPECT_STREQ(rt::TypeName(VarType::R8), "R8");
    EXPECT_STREQ(rt::TypeName(VarType::Bool), "Boolean");
    EXPECT_STREQ(rt::TypeName(VarType::BStr), "String");
    EXPECT_STREQ(rt::TypeName(VarType::Dispatch), "Object");
    EXPECT_STREQ(rt::TypeName(VarType::Empty), "Empty");
}

TEST(ErrorTexts, StandardDescriptions) {
    const std::pair<int, const char16_t*> cases[] = {
        {5, u"Invalid procedure call or argument"},
        {6, u"Overflow"},
        {7, u"Out of memory"},
        {9, u"Subscript out of range"},
        {13, u"Type mismatch"},
        {51, u"Internal error"},
        {75, u"Path/File access error"},
        {91, u"Object variable or With block variable not set"},
        {429, u"Can't create object"},
        {438, u"Object doesn't support this property or method"},
        {445, u"Object doesn't support this action"},
        {450, u"Wrong number of arguments or invalid property assignment"},
        {0, u"Application-defined or object-defined error"},
        {1000, u"Application-defined or object-defined error"},
    };
    for (const auto& [number, text] : cases) {
        EXPECT_EQ(rt::StandardDescription(number), text) << number;
        EXPECT_EQ(rt::StandardError(number).number, number);
        EXPECT_EQ(rt::StandardError(number).description, text);
    }
}

}  // namespace
