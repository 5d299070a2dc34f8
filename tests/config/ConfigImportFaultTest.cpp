// The import's faults as a new user meets them, through the real program and the real store:
// a document type with entities, addresses outside the KNX ranges, a replacement that adds
// nothing, bare numbers as types, a pipe for a file, mixed and unmarked encodings, a file of
// separators, state addresses, and the smaller things the report says.
#include <sys/resource.h>
#include <sys/stat.h>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/config/ConfigTestSupport.h"

namespace {

QString Write(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.path() + u'/' + name;
    WriteFile(path, bytes);
    return path;
}

// The largest resident size any child of this process has reached, in bytes.
long long LargestChildBytes() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<long long>(usage.ru_maxrss) * 1024;
}

bool Says(const Ran& ran, const QString& pattern) {
    return ran.out.contains(QRegularExpression(pattern, QRegularExpression::MultilineOption));
}

TEST(ImportFaults, ADocumentTypeWithEntitiesIsRefusedNamingItsLine) {
    // 10 levels of ten references each: a few kilobytes that would be 400 GB expanded.
    QByteArray xml =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE GroupAddress-Export [\n"
        "<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">\n";
    for (char e = 'b'; e <= 'k'; ++e)
        xml += QByteArray("<!ENTITY ") + e + " \"" +
               (QByteArray("&") + char(e - 1) + ";").repeated(10) + "\">\n";
    xml +=
        "]>\n<GroupAddress-Export>\n<GroupAddress Name=\"&k;\" Address=\"1/2/3\" "
        "DPTs=\"DPST-5-1\"/>\n</GroupAddress-Export>\n";
    QTemporaryDir dir;
    const QString file = Write(dir, "bomb.xml", xml);
    const Ran ran = RunConfig({"import", file});
    EXPECT_EQ(ran.exitCode, 1) << ran;
    EXPECT_TRUE(ran.err.contains("line 14: a document type declaration")) << ran;
    EXPECT_TRUE(SettingsBytes().isEmpty());
    EXPECT_LT(LargestChildBytes(), 200LL << 20);
}

TEST(ImportFaults, AddressesOutsideTheKnxRangesAreRefusedWithTheirLine) {
    QTemporaryDir dir;
    const struct {
        const char* name;
        QByteArray bytes;
        const char* says;
    } cases[] = {
        {"sub.csv",
         "\"Group name\";\"Address\";\"DatapointType\"\n\"A\";\"1/2/3\";\"DPST-1-1\"\n"
         "\"B\";\"1/0/300\";\"DPST-1-1\"\n",
         "line 3: \"1/0/300\" is outside the KNX group addresses: the sub group is 0 to 255"},
        {"middle.csv", "Group name;Address\nB;1/8/0\n", "line 2: \"1/8/0\" is outside"},
        {"main.csv", "Group name;Address\nB;32/0/0\n", "main group is 0 to 31"},
        {"zero.csv", "Group name;Address\nB;0/0/0\n", "0/0/0 is no group address"},
        {"free.xml",
         "<GroupAddress-Export>\n<GroupAddress Name=\"B\" Address=\"65536\"/>\n"
         "</GroupAddress-Export>\n",
         "line 2: \"65536\" is outside the KNX group addresses: a free address is 1 to 65535"},
        {"two-level.csv", "Group name;Address\nB;1/2048\n", "two-level address is 0 to 2047"},
        // Also when the columns are found by their positions.
        {"by-position.csv", "Nom;Adresse\nB;1/2/3\nC;1/0/300\n", "line 3: \"1/0/300\""},
    };
    ASSERT_EQ(RunConfig({"device", "add", "Keep", "1/2/3", "dimmer", "5"}).exitCode, 0);
    const QByteArray before = SettingsBytes();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Ran ran = RunConfig({"import", Write(dir, c.name, c.bytes)});
        EXPECT_EQ(ran.exitCode, 1) << ran;
        EXPECT_TRUE(ran.err.contains(c.says)) << ran;
        EXPECT_EQ(SettingsBytes(), before);
    }
}

TEST(ImportFaults, AReplacementThatAddsNothingFailsAndKeepsTheTable) {
    ASSERT_EQ(RunConfig({"device", "add", "Keep", "1/2/3", "dimmer", "5"}).exitCode, 0);
    const QByteArray before = SettingsBytes();
    QTemporaryDir dir;
    // An export without types: every row is skipped.
    const QString file = Write(dir, "untyped.csv", "Group name;Address\nA;1/1/1\nB;1/1/2\n");
    for (const QStringList& extra : {QStringList{}, QStringList{"--dry-run"}}) {
        const Ran ran = RunConfig(QStringList{"import", file, "--replace"} + extra);
        EXPECT_EQ(ran.exitCode, 1) << ran;
        EXPECT_TRUE(ran.err.contains("--replace with nothing to add")) << ran;
        EXPECT_TRUE(ran.err.contains("the table is kept")) << ran;
        EXPECT_EQ(SettingsBytes(), before);
    }
    EXPECT_EQ(ReadThroughPlugin().rows, QList<QStringList>{Row("Keep", "1/2/3", "Dimmer", 5)});
}

TEST(ImportFaults, ABareNumberIsNoDatapointType) {
    QTemporaryDir dir;
    const QString file = Write(dir, "numbers.csv",
                               "Name,Group address,Type,DMX channel\n"
                               "Seven,1/1/1,7,1\nMinus,1/1/2,-3,2\nGood,1/1/3,Dimmer,3\n");
    const Ran ran = RunConfig({"import", file});
    ASSERT_EQ(ran.exitCode, 0) << ran;
    EXPECT_TRUE(Says(ran, "^  2 +Seven +1/1/1 +type \"7\" is a bare number")) << ran;
    EXPECT_TRUE(Says(ran, "^  3 +Minus +1/1/2 +type \"-3\" is a bare number")) << ran;
    EXPECT_EQ(ReadThroughPlugin().rows, QList<QStringList>{Row("Good", "1/1/3", "Dimmer", 3)});
}

TEST(ImportFaults, APipeIsRefusedInsteadOfWaitedOn) {
    QTemporaryDir dir;
    const QString fifo = dir.path() + "/export.csv";
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    // No writer ever opens the pipe: an import that opened it would wait for good.
    const Ran ran = RunProgram(QStringLiteral("varnell-config"), {"import", fifo}, {}, 20000);
    ASSERT_TRUE(ran.finished) << ran;
    EXPECT_EQ(ran.exitCode, 1) << ran;
    EXPECT_TRUE(ran.err.contains("not a regular file")) << ran;
    EXPECT_TRUE(SettingsBytes().isEmpty());
}

// The file is read to its end whatever size it claims: one past the limit is refused by its
// size, and a file the system tells no size of (/proc) is read whole (its NUL bytes show it).
TEST(ImportFaults, TheWholeFileIsReadUpToTheLimit) {
    QTemporaryDir dir;
    const Ran large =
        RunConfig({"import", Write(dir, "large.csv", QByteArray(64 * 1024 * 1024 + 1, '\n'))});
    EXPECT_EQ(large.exitCode, 1) << large;
    EXPECT_TRUE(large.err.contains("larger than 64 MiB")) << large;
    const Ran sizeless = RunConfig({"import", "/proc/self/environ"});
    EXPECT_EQ(sizeless.exitCode, 1) << sizeless;
    EXPECT_TRUE(sizeless.err.contains("NUL bytes")) << sizeless;
    EXPECT_TRUE(SettingsBytes().isEmpty());
}

TEST(ImportFaults, EncodingsAUserMeets) {
    QTemporaryDir dir;
    // UTF-8 with one line saved in Windows-1252.
    const QByteArray mixed =
        "Group name;Address;DatapointType\n"
        "K\xC3\xBC"
        "che;1/1/1;DPST-1-1\n"
        "Fl\xFC"
        "r;1/1/2;DPST-1-1\n";
    const Ran ran = RunConfig({"import", Write(dir, "mixed.csv", mixed)});
    ASSERT_EQ(ran.exitCode, 0) << ran;
    EXPECT_TRUE(ran.out.contains("UTF-8, with 1 line in Windows-1252 (from line 3)")) << ran;
    // UTF-16 without its mark.
    const QString text =
        QStringLiteral("Group name;Address;DatapointType\r\nBüro;1/1/3;DPST-5-1\r\n");
    QByteArray utf16(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    const Ran unmarked = RunConfig({"import", Write(dir, "utf16.csv", utf16)});
    ASSERT_EQ(unmarked.exitCode, 0) << unmarked;
    EXPECT_TRUE(unmarked.out.contains("UTF-16 little-endian without byte-order mark")) << unmarked;
    EXPECT_EQ(ReadThroughPlugin().rows, (QList<QStringList>{Row("Küche", "1/1/1", "Switch", 1),
                                                            Row("Flür", "1/1/2", "Switch", 2),
                                                            Row("Büro", "1/1/3", "Dimmer", 3)}));
}

TEST(ImportFaults, AFileOfSeparatorsCostsASmallMultipleOfItsSize) {
    QTemporaryDir dir;
    // 48 MB: lines of separators, then one line of nothing else; once in UTF-8, once with a
    // UTF-8 line and a Windows-1252 line first (read line by line).
    const QByteArray line = QByteArray(99, ';') + '\n';
    const QByteArray separators = line.repeated(400'000) + QByteArray(8'000'000, ';');
    for (const QByteArray& first : {QByteArray(), QByteArray("K\xC3\xBC;x\nFl\xFCr;y\n")}) {
        const QByteArray bytes = first + separators;
        const QString file = Write(dir, "separators.csv", bytes);
        const Ran ran = RunConfig({"import", file});
        EXPECT_EQ(ran.exitCode, 1) << ran;
        EXPECT_TRUE(ran.err.contains(
            QStringLiteral("line %1: more than 1000 fields").arg(first.count('\n') + 400'001)))
            << ran;
#ifndef __SANITIZE_ADDRESS__
        // (AddressSanitizer's shadow memory and quarantine multiply what any program holds.)
        EXPECT_LT(LargestChildBytes(), 5 * static_cast<long long>(bytes.size()));
#endif
        EXPECT_TRUE(SettingsBytes().isEmpty());
    }
}

TEST(ImportFaults, TheThreeByThreeLayoutIsNamedAsOneNotRead) {
    QTemporaryDir dir;
    // Three levels, each its own name and number, no address column.
    const QString file = Write(dir, "three-by-three.csv",
                               "\"Main\";\"\";\"Middle\";\"\";\"Sub\";\"\"\n"
                               "\"Licht\";\"1\";\"\";\"\";\"\";\"\"\n"
                               "\"\";\"\";\"EG\";\"2\";\"Hall\";\"3\"\n");
    const Ran ran = RunConfig({"import", file});
    EXPECT_EQ(ran.exitCode, 1) << ran;
    EXPECT_TRUE(ran.err.contains("line 1:")) << ran;
    EXPECT_TRUE(ran.err.contains("the 3/3 layout, without an address column, is not read")) << ran;
}

TEST(ImportFaults, StateAddressesAreNoDevicesUnlessAskedFor) {
    QTemporaryDir dir;
    const QString file = Write(dir, "states.csv",
                               "Group name;Address;DatapointType\n"
                               "Hall;1/2/3;DPST-1-1\n"
                               "Hall state;1/2/4;DPST-1-11\n"
                               "Hall value;1/2/5;DPST-5-1\n");
    const Ran ran = RunConfig({"import", file, "--dry-run"});
    ASSERT_EQ(ran.exitCode, 0) << ran;
    EXPECT_TRUE(Says(ran, "^  3 +Hall state +1/2/4 +a state \\(1.011\\).*--include-state")) << ran;
    EXPECT_TRUE(ran.out.contains("Added: 2 devices on 2 channels")) << ran;
    const Ran all = RunConfig({"import", file, "--include-state"});
    ASSERT_EQ(all.exitCode, 0) << all;
    EXPECT_EQ(ReadThroughPlugin().rows,
              (QList<QStringList>{Row("Hall", "1/2/3", "Switch", 1),
                                  Row("Hall state", "1/2/4", "Switch", 2),
                                  Row("Hall value", "1/2/5", "Dimmer", 3)}));
}

TEST(ImportFaults, TheReportSaysWhatAUserNeedsToKnow) {
    ASSERT_EQ(RunConfig({"device", "add", "Desk", "7/7/7", "dimmer", "2"}).exitCode, 0);
    QTemporaryDir dir;
    const QString file = Write(dir, "two.csv",
                               "Group name;Address;DatapointType\n"
                               "A;1/1/1;DPST-1-1\nB;1/1/2;DPST-5-1\n");
    // Channels the table uses already are noted.
    const Ran shared = RunConfig({"import", file, "--first-channel", "2", "--dry-run"});
    ASSERT_EQ(shared.exitCode, 0) << shared;
    EXPECT_TRUE(shared.out.contains("Note: channel 2 in use in the table already")) << shared;
    // The advice fits the options given.
    const Ran full = RunConfig({"import", file, "--replace", "--first-channel", "1024"});
    EXPECT_EQ(full.exitCode, 1) << full;
    EXPECT_TRUE(full.err.contains("start lower than --first-channel 1024")) << full;
    EXPECT_FALSE(full.err.contains("--replace the table")) << full;
    // One device, one address: no plural.
    const QString one = Write(dir, "one.csv", "Group name;Address;DatapointType\nA;1/1/1;DPT-1\n");
    const Ran single = RunConfig({"import", one, "--replace"});
    ASSERT_EQ(single.exitCode, 0) << single;
    EXPECT_TRUE(single.out.contains(": 1 group address\n")) << single;
    EXPECT_TRUE(single.out.contains("Added: 1 device on 1 channel\n")) << single;
    EXPECT_TRUE(single.out.contains("the table holds 1 device (")) << single;
    // An empty line for the password: none.
    const Ran password = RunConfig({"set", "password"}, "\n");
    ASSERT_EQ(password.exitCode, 0) << password;
    EXPECT_EQ(password.out, "Password: none\n");
}

}  // namespace
