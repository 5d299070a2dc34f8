// LoadSettings against a real settings file: defaults, the numeric and Boolean text forms,
// and every failure with its error number and the partial state it leaves.
#include <QDir>
#include <QFile>

#include "runtime/ErrorInfo.h"
#include "settings/SettingsStore.h"

#include <gtest/gtest.h>

#include "tests/settings/SettingsTestSupport.h"

namespace {

using LoadTest = SettingsTest;

TEST_F(LoadTest, EmptyStoreGivesTheDefaults) {
    Fields f;
    ASSERT_EQ(Load(f), std::nullopt);
    EXPECT_EQ(f.Server, QStringLiteral("localhost"));
    EXPECT_EQ(f.Port, 7003);
    EXPECT_EQ(f.Password, QString());
    EXPECT_TRUE(f.DelayedStart);
    EXPECT_EQ(f.MaxTelegramsPerSecond, 0);
    EXPECT_EQ(f.Devices, DeviceTable());
}

TEST_F(LoadTest, StoredValuesAreLoaded) {
    Store({{QStringLiteral("Server"), QStringLiteral("knx.local")},
           {QStringLiteral("Port"), QStringLiteral("1234")},
           {QStringLiteral("PW"), QStringLiteral("plain")},
           {QStringLiteral("DelayedStart"), QStringLiteral("False")},
           {QStringLiteral("EntryCount"), QStringLiteral("2")},
           {QStringLiteral("EntryName_1"), QStringLiteral("Hall, left")},
           {QStringLiteral("EntryGroupAddress_1"), QStringLiteral("2563")},
           {QStringLiteral("EntryType_1"), QStringLiteral("0")},
           {QStringLiteral("EntryDMXAddress_1"), QStringLiteral("12")},
           {QStringLiteral("EntryName_2"), QStringLiteral("Porch")},
           {QStringLiteral("EntryGroupAddress_2"), QStringLiteral("2564")},
           {QStringLiteral("EntryType_2"), QStringLiteral("1")},
           {QStringLiteral("EntryDMXAddress_2"), QStringLiteral("1024")}});
    Fields f;
    ASSERT_EQ(Load(f), std::nullopt);
    EXPECT_EQ(f.Server, QStringLiteral("knx.local"));
    EXPECT_EQ(f.Port, 1234);
    EXPECT_EQ(f.Password, QStringLiteral("plain"));
    EXPECT_FALSE(f.DelayedStart);
    ASSERT_EQ(f.Devices.UpperBound(), 2);
    EXPECT_EQ(f.Devices[0], VarnellDevice{});
    EXPECT_EQ(f.Devices[1], Device(QStringLiteral("Hall, left"), 2563, typeDimmer, 12, -1));
    EXPECT_EQ(f.Devices[2], Device(QStringLiteral("Porch"), 2564, typeSwitch, 1024, -1));
}

struct NumberCase {
    const char* text;
    std::int32_t value;  // when error is 0
    std::int32_t error;
};

class PortTextTest : public SettingsTest, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(PortTextTest, ReadsTheNumericTextRule) {
    const NumberCase& c = GetParam();
    Store({{QStringLiteral("Server"), QStringLiteral("srv")},
           {QStringLiteral("Port"), QString::fromUtf8(c.text)}});
    Fields f;
    const auto error = Load(f);
    EXPECT_EQ(f.Server, QStringLiteral("srv"));
    if (c.error == 0) {
        ASSERT_EQ(error, std::nullopt);
        EXPECT_EQ(f.Port, c.value);
    } else {
        ASSERT_NE(error, std::nullopt);
        EXPECT_EQ(error->number, c.error);
        EXPECT_EQ(f.Port, -12345);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, PortTextTest,
    ::testing::Values(
        NumberCase{"7003.5", 7004, 0}, NumberCase{"7002.5", 7002, 0}, NumberCase{"-2.5", -2, 0},
        NumberCase{"7002.51", 7003, 0}, NumberCase{" 42 ", 42, 0}, NumberCase{"+8", 8, 0},
        NumberCase{"-7", -7, 0}, NumberCase{"1e3", 1000, 0}, NumberCase{".5", 0, 0},
        NumberCase{"2147483647", 2147483647, 0}, NumberCase{"-2147483648", -2147483647 - 1, 0},
        NumberCase{"-2147483648.5", -2147483647 - 1, 0}, NumberCase{"2147483648", 0, 6},
        NumberCase{"2147483647.5", 0, 6}, NumberCase{"1e300", 0, 6}, NumberCase{"abc", 0, 13},
        NumberCase{"", 0, 13}, NumberCase{"   ", 0, 13}, NumberCase{"12abc", 0, 13},
        NumberCase{"0x10", 0, 13}, NumberCase{"1,5", 0, 13}, NumberCase{"1.2.3", 0, 13},
        // Plain digits are read by a shortcut: at its edges, and characters beside the digits.
        NumberCase{"0", 0, 0}, NumberCase{"123456789", 123456789, 0},
        NumberCase{"1234567890", 1234567890, 0}, NumberCase{"12:", 0, 13},
        NumberCase{"12/", 0, 13}));

struct BooleanCase {
    const char* text;
    bool value;
    std::int32_t error;
};

class DelayedStartTextTest : public SettingsTest,
                             public ::testing::WithParamInterface<BooleanCase> {};

TEST_P(DelayedStartTextTest, ReadsTrueFalseOrANumber) {
    const BooleanCase& c = GetParam();
    Store({{QStringLiteral("DelayedStart"), QString::fromUtf8(c.text)}});
    for (const bool start : {false, true}) {
        Fields f;
        f.DelayedStart = start;
        const auto error = Load(f);
        if (c.error == 0) {
            ASSERT_EQ(error, std::nullopt);
            EXPECT_EQ(f.DelayedStart, c.value);
        } else {
            ASSERT_NE(error, std::nullopt);
            EXPECT_EQ(error->number, c.error);
            EXPECT_EQ(f.DelayedStart, start);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, DelayedStartTextTest,
    ::testing::Values(
        BooleanCase{"False", false, 0}, BooleanCase{"false", false, 0},
        BooleanCase{"FALSE", false, 0}, BooleanCase{"0", false, 0}, BooleanCase{"0.0", false, 0},
        BooleanCase{"-0", false, 0}, BooleanCase{"True", true, 0}, BooleanCase{"TRUE", true, 0},
        BooleanCase{"tRuE", true, 0}, BooleanCase{"-1", true, 0}, BooleanCase{"1", true, 0},
        BooleanCase{"0.25", true, 0}, BooleanCase{"1e300", true, 0}, BooleanCase{"yes", false, 13},
        BooleanCase{"", false, 13}, BooleanCase{"Tru", false, 13}, BooleanCase{"Truely", false, 13},
        // Blanks at both ends are ignored, as for a number.
        BooleanCase{" true ", true, 0}, BooleanCase{"\tFalse ", false, 0},
        BooleanCase{" 0 ", false, 0}, BooleanCase{"  ", false, 13},
        BooleanCase{"tr ue", false, 13}));

// MaxTelegramsPerSecond reads as the other numbers do; 0 means no limit, and a negative rate
// is refused. A failure there leaves the table as it was: the key is read before the count.
class RateTextTest : public SettingsTest, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(RateTextTest, ReadsANonNegativeNumber) {
    const NumberCase& c = GetParam();
    Store({{QStringLiteral("DelayedStart"), QStringLiteral("False")},
           {QStringLiteral("MaxTelegramsPerSecond"), QString::fromUtf8(c.text)},
           {QStringLiteral("EntryCount"), QStringLiteral("0")}});
    Fields f;
    const auto error = Load(f);
    if (c.error == 0) {
        ASSERT_EQ(error, std::nullopt) << qPrintable(error->description);
        EXPECT_EQ(f.MaxTelegramsPerSecond, c.value);
        EXPECT_EQ(f.Devices, DeviceTable());
        return;
    }
    ASSERT_NE(error, std::nullopt);
    EXPECT_EQ(error->number, c.error);
    EXPECT_FALSE(f.DelayedStart);
    EXPECT_EQ(f.MaxTelegramsPerSecond, -777);
    EXPECT_EQ(f.Devices, Fields::MarkerTable());
}

INSTANTIATE_TEST_SUITE_P(Cases, RateTextTest,
                         ::testing::Values(NumberCase{"50", 50, 0}, NumberCase{"0", 0, 0},
                                           NumberCase{" 25 ", 25, 0}, NumberCase{"49.5", 50, 0},
                                           NumberCase{"0.4", 0, 0},
                                           NumberCase{"2147483647", 2147483647, 0},
                                           NumberCase{"-0", 0, 0}, NumberCase{"fast", 0, 13},
                                           NumberCase{"", 0, 13}, NumberCase{"2147483648", 0, 6},
                                           NumberCase{"-1", 0, 5}, NumberCase{"-0.6", 0, 5}));

TEST_F(LoadTest, NonNumericPortStopsAfterServer) {
    Store({{QStringLiteral("Server"), QStringLiteral("srv")},
           {QStringLiteral("Port"), QStringLiteral("abc")},
           {QStringLiteral("PW"), QStringLiteral("pw")},
           {QStringLiteral("DelayedStart"), QStringLiteral("True")},
           {QStringLiteral("EntryCount"), QStringLiteral("0")}});
    Fields f;
    const auto error = Load(f);
    ASSERT_NE(error, std::nullopt);
    EXPECT_EQ(error->number, 13);
    EXPECT_TRUE(error->description.startsWith(QStringLiteral("Type mismatch: ")))
        << qPrintable(error->description);
    EXPECT_EQ(f.Server, QStringLiteral("srv"));
    EXPECT_EQ(f.Port, -12345);
    EXPECT_EQ(f.Password, QStringLiteral("untouched-password"));
    EXPECT_FALSE(f.DelayedStart);
    EXPECT_EQ(f.Devices, Fields::MarkerTable());
}

TEST_F(LoadTest, BadDelayedStartKeepsTheFieldsBeforeIt) {
    Store({{QStringLiteral("Port"), QStringLiteral("99")},
           {QStringLiteral("PW"), QStringLiteral("pw")},
           {QStringLiteral("DelayedStart"), QStringLiteral("yes")}});
    Fields f;
    const auto error = Load(f);
    ASSERT_NE(error, std::nullopt);
    EXPECT_EQ(error->number, 13);
    EXPECT_EQ(f.Server, QStringLiteral("localhost"));
    EXPECT_EQ(f.Port, 99);
    EXPECT_EQ(f.Password, QStringLiteral("pw"));
    EXPECT_FALSE(f.DelayedStart);
    EXPECT_EQ(f.Devices, Fields::MarkerTable());
}

struct CountCase {
    const char* text;
    std::int32_t error;
};

class EntryCountTest : public SettingsTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(EntryCountTest, BadCountLeavesTheOldTable) {
    Store({{QStringLiteral("DelayedStart"), QStringLiteral("False")},
           {QStringLiteral("EntryCount"), QString::fromUtf8(GetParam().text)}});
    Fields f;
    f.DelayedStart = true;
    const auto error = Load(f);
    ASSERT_NE(error, std::nullopt);
    EXPECT_EQ(error->number, GetParam().error);
    EXPECT_FALSE(f.DelayedStart);
    EXPECT_EQ(f.Devices, Fields::MarkerTable());
}

INSTANTIATE_TEST_SUITE_P(Cases, EntryCountTest,
                         ::testing::Values(CountCase{"-1", 9}, CountCase{"-2147483648", 9},
                                           CountCase{"32769", 7}, CountCase{"2147483647", 7},
                                           CountCase{"3e9", 6}, CountCase{"many", 13},
                                           CountCase{"", 13}));

TEST_F(LoadTest, CountAtTheCapLoadsAndOneMoreFailsWithOutOfMemory) {
    Store({{QStringLiteral("EntryCount"), QString::number(DeviceTable::kMaxUpperBound)}});
    Fields f;
    ASSERT_EQ(Load(f), std::nullopt);
    EXPECT_EQ(f.Devices.UpperBound(), DeviceTable::kMaxUpperBound);
    EXPECT_EQ(f.Devices[DeviceTable::kMaxUpperBound].DMXChannel, 1);

    Store({{QStringLiteral("EntryCount"), QString::number(DeviceTable::kMaxUpperBound + 1)}});
    const auto error = Load(f);
    ASSERT_NE(error, std::nullopt);
    EXPECT_EQ(error->number, 7);
}

struct DeviceFailure {
    const char* key;  // of device 2
    const char* text;
    std::int32_t error;
    VarnellDevice partial;  // device 2 after the failure
};

class DeviceFailureTest : public SettingsTest,
                          public ::testing::WithParamInterface<DeviceFailure> {};

TEST_P(DeviceFailureTest, TableHasItsNewSizeAndTheDevicesReadSoFar) {
    const DeviceFailure& c = GetParam();
    Store({{QStringLiteral("EntryCount"), QStringLiteral("3")},
           {QStringLiteral("EntryName_1"), QStringLiteral("one")},
           {QStringLiteral("EntryGroupAddress_1"), QStringLiteral("11")},
           {QStringLiteral("EntryType_1"), QStringLiteral("1")},
           {QStringLiteral("EntryDMXAddress_1"), QStringLiteral("21")},
           {QStringLiteral("EntryName_2"), QStringLiteral("two")},
           {QStringLiteral("EntryGroupAddress_2"), QStringLiteral("12")},
           {QStringLiteral("EntryType_2"), QStringLiteral("0")},
           {QStringLiteral("EntryDMXAddress_2"), QStringLiteral("22")},
           {QStringLiteral("EntryName_3"), QStringLiteral("three")},
           {QStringLiteral("EntryGroupAddress_3"), QStringLiteral("13")}});
    Store({{QString::fromUtf8(c.key), QString::fromUtf8(c.text)}});
    Fields f;
    const auto error = Load(f);
    ASSERT_NE(error, std::nullopt);
    EXPECT_EQ(error->number, c.error);
    ASSERT_EQ(f.Devices.UpperBound(), 3);
    EXPECT_EQ(f.Devices[0], VarnellDevice{});
    EXPECT_EQ(f.Devices[1], Device(QStringLiteral("one"), 11, typeSwitch, 21, -1));
    EXPECT_EQ(f.Devices[2], c.partial);
    EXPECT_EQ(f.Devices[3], VarnellDevice{});
    EXPECT_EQ(f.Devices[3].LastSendVal, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, DeviceFailureTest,
    ::testing::Values(
        DeviceFailure{"EntryGroupAddress_2", "1/2/3", 13,
                      Device(QStringLiteral("two"), 0, 0, 0, 0)},
        DeviceFailure{"EntryType_2", "1e10", 6, Device(QStringLiteral("two"), 12, 0, 0, 0)},
        DeviceFailure{"EntryType_2", "", 13, Device(QStringLiteral("two"), 12, 0, 0, 0)},
        DeviceFailure{"EntryDMXAddress_2", "twelve", 13,
                      Device(QStringLiteral("two"), 12, 0, 0, 0)},
        DeviceFailure{"EntryDMXAddress_2", "-2147483649", 6,
                      Device(QStringLiteral("two"), 12, 0, 0, 0)}));

// Values that read but cannot be used, as users write them: the error number stays what it
// was, and its description says where the value is (file, line, key as the file spells it),
// what it holds and what is allowed, so the file can be mended.
struct InvalidCase {
    const char* line;  // the damaged line, written by hand as line 5 of the file
    std::int32_t error;
    const char* key;    // as the file spells it
    const char* value;  // as read
    const char* allowed;
};

class InvalidValueTest : public SettingsTest, public ::testing::WithParamInterface<InvalidCase> {};

TEST_P(InvalidValueTest, DescriptionNamesFileLineKeyValueAndWhatIsAllowed) {
    const InvalidCase& c = GetParam();
    QDir().mkpath(SettingsSection::Folder());
    QFile file(StoreFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        QByteArray("; by hand\n[Plugins]\nVarnell.out\\Server=srv\nVarnell.out\\EntryCount=200\n") +
        c.line + "\n[Other]\nx=1\n");
    file.close();
    Fields f;
    const auto error = Load(f);
    ASSERT_NE(error, std::nullopt);
    EXPECT_EQ(error->number, c.error);
    const QString& text = error->description;
    for (const QString& part :
         {QString::fromStdU16String(rt::StandardDescription(c.error)) + QStringLiteral(": "),
          QStringLiteral("settings file \"%1\", line 5,").arg(StoreFile()),
          QStringLiteral("key %1 in [Plugins]").arg(QString::fromUtf8(c.key)),
          QStringLiteral("holds \"%1\"").arg(QString::fromUtf8(c.value)),
          QStringLiteral("allowed: ") + QString::fromUtf8(c.allowed)}) {
        EXPECT_TRUE(text.contains(part)) << qPrintable(text) << "\n lacks: " << qPrintable(part);
    }
    EXPECT_EQ(f.Server, QStringLiteral("srv"));
}

INSTANTIATE_TEST_SUITE_P(
    HandEdited, InvalidValueTest,
    ::testing::Values(InvalidCase{"Varnell.out\\Port=7003 ; default", 13, "Varnell.out\\Port",
                                  "7003 ; default",
                                  "a whole number from -2147483648 to 2147483647"},
                      InvalidCase{"Varnell.out\\EntryDMXAddress_137 = 12 ; was 11", 13,
                                  "Varnell.out\\EntryDMXAddress_137", "12 ; was 11",
                                  "a whole number from -2147483648 to 2147483647"},
                      InvalidCase{"Varnell.out\\Port=99999999999", 6, "Varnell.out\\Port",
                                  "99999999999", "a whole number from -2147483648 to 2147483647"},
                      InvalidCase{"Varnell.out\\DelayedStart=yes", 13, "Varnell.out\\DelayedStart",
                                  "yes", "True or False"},
                      InvalidCase{"Varnell.out\\EntryCount=40000", 7, "Varnell.out\\EntryCount",
                                  "40000", "a device count from 0 to 32768"},
                      InvalidCase{"Varnell.out\\EntryCount= -1.0", 9, "Varnell.out\\EntryCount",
                                  "-1.0", "a device count from 0 to 32768"},
                      InvalidCase{"Varnell.out\\MaxTelegramsPerSecond=-40", 5,
                                  "Varnell.out\\MaxTelegramsPerSecond", "-40",
                                  "0 for no limit, or telegrams a second from 1 to 2147483647"},
                      InvalidCase{"Varnell.out\\MaxTelegramsPerSecond=40/s", 13,
                                  "Varnell.out\\MaxTelegramsPerSecond", "40/s",
                                  "0 for no limit, or telegrams a second from 1 to 2147483647"}));

TEST_F(LoadTest, CountAboveTheCapSaysTheCap) {
    Store({{QStringLiteral("EntryCount"), QStringLiteral("40000")}});
    Fields f;
    const auto error = Load(f);
    ASSERT_NE(error, std::nullopt);
    EXPECT_EQ(error->number, 7);
    EXPECT_TRUE(error->description.startsWith(QStringLiteral("Out of memory: ")));
    EXPECT_TRUE(error->description.contains(QStringLiteral("at most 32768")))
        << qPrintable(error->description);
    EXPECT_EQ(f.Devices, Fields::MarkerTable());
}

// Quotes typed around a value are not part of it.
TEST_F(LoadTest, ValuesQuotedByHandLoadWithoutTheirQuotes) {
    QDir().mkpath(SettingsSection::Folder());
    QFile file(StoreFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        "[Plugins]\n"
        "Varnell.out\\Server=\"127.0.0.1\"\n"
        "Varnell.out\\Port=\" 7004 \"\n"
        "Varnell.out\\PW=\"secret\"\n"
        "Varnell.out\\DelayedStart=\"false\"\n"
        "Varnell.out\\EntryCount=1\n"
        "Varnell.out\\EntryName_1=\"Hall \\\"left\\\", front\"\n");
    file.close();
    Fields f;
    ASSERT_EQ(Load(f), std::nullopt);
    EXPECT_EQ(f.Server, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(f.Port, 7004);
    EXPECT_EQ(f.Password, QStringLiteral("secret"));
    EXPECT_FALSE(f.DelayedStart);
    ASSERT_EQ(f.Devices.UpperBound(), 1);
    EXPECT_EQ(f.Devices[1].Name, QStringLiteral("Hall \"left\", front"));
}

TEST_F(LoadTest, ZeroCountReadsNoDeviceKeys) {
    // Device keys that would fail if they were read.
    Store({{QStringLiteral("EntryCount"), QStringLiteral("0")},
           {QStringLiteral("EntryGroupAddress_1"), QStringLiteral("bad")},
           {QStringLiteral("EntryDMXAddress_0"), QStringLiteral("bad")}});
    Fields f;
    ASSERT_EQ(Load(f), std::nullopt);
    EXPECT_EQ(f.Devices, DeviceTable());
}

TEST_F(LoadTest, DeviceKeysBeyondTheCountAreNotRead) {
    Store({{QStringLiteral("EntryCount"), QStringLiteral("1")},
           {QStringLiteral("EntryGroupAddress_2"), QStringLiteral("bad")}});
    Fields f;
    ASSERT_EQ(Load(f), std::nullopt);
    EXPECT_EQ(f.Devices.UpperBound(), 1);
}

TEST_F(LoadTest, AbsentDeviceKeysGiveDefaultsAndTypeIsTakenUnchecked) {
    Store({{QStringLiteral("EntryCount"), QStringLiteral("3")},
           {QStringLiteral("EntryName_2"), QStringLiteral("odd")},
           {QStringLiteral("EntryType_2"), QStringLiteral("7")},
           {QStringLiteral("EntryType_1"), QStringLiteral("-3")}});
    Fields f;
    ASSERT_EQ(Load(f), std::nullopt);
    ASSERT_EQ(f.Devices.UpperBound(), 3);
    EXPECT_EQ(f.Devices[1], Device(QString(), 0, -3, 1, -1));
    EXPECT_EQ(f.Devices[2], Device(QStringLiteral("odd"), 0, 7, 1, -1));
    EXPECT_EQ(f.Devices[3], Device(QString(), 0, typeDimmer, 1, -1));
}

TEST_F(LoadTest, OtherPluginFilesAndApplicationsAreNotRead) {
    Store({{QStringLiteral("Server"), QStringLiteral("not ours")}}, kApp,
          QStringLiteral("Plugins\\Other.out"));
    Store({{QStringLiteral("Server"), QStringLiteral("not ours")}}, QStringLiteral("OtherHost"));
    Store({{QStringLiteral("Server"), QStringLiteral("not ours")}}, kApp, kPluginFile);
    Fields f;
    ASSERT_EQ(Load(f), std::nullopt);
    EXPECT_EQ(f.Server, QStringLiteral("localhost"));
}

TEST_F(LoadTest, UnreadableStoreFailsBeforeAnyField) {
    ASSERT_TRUE(QDir().mkpath(StoreFile()));
    Fields f;
    const auto error = Load(f);
    ASSERT_NE(error, std::nullopt);
    EXPECT_EQ(error->number, 75);
    EXPECT_EQ(f.Server, QStringLiteral("untouched-server"));
}

}  // namespace
