// Framing incoming text into records, through the driver's ProcessIncoming: arrivals split
// anywhere, several records per arrival, nested arrivals and the bound on unfinished text.
#include <gtest/gtest.h>

#include <functional>

#include "link/ReceiveBuffer.h"
#include "link/frmMain.h"
#include "tests/link/LinkTestSupport.h"

namespace {

constexpr std::int32_t kAddress = 2563;  // 1/2/3
// The longest record kept, as documented: 65,536 characters without the NUL.
constexpr qsizetype kDocumentedLongestRecord = 65'536;

// A dimmer at 2563 on channel 12. Each helper call logs its level, and whether the ping
// reply had been seen by then (to check the order of records).
class FramingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        helper = rt::MakeObject<RecordingHelper>();
        driver = MakeDriver(relay, {{kAddress, typeDimmer, 12}}, 0, helper);
        helper->onCall = [this](std::span<rt::Variant>) {
            pingSeenAtCall.push_back(driver->Link().PingAnswered());
        };
    }

    std::vector<double> Levels() const {
        std::vector<double> levels;
        for (const HelperCall& c : helper->calls)
            levels.push_back(c.r8);
        return levels;
    }

    frmMain relay;
    rt::ComPtr<RecordingHelper> helper;
    rt::ComPtr<clsOutputDriver> driver;
    std::vector<bool> pingSeenAtCall;
};

struct FramingCase {
    const char* name;
    std::vector<QString> arrivals;
    std::vector<double> levels;  // helper calls, in order
    bool ping;
};

class FramingCases : public FramingTest, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(FramingCases, YieldsTheRecordsInOrder) {
    const FramingCase& c = GetParam();
    for (const QString& arrival : c.arrivals)
        driver->ProcessIncoming(arrival);
    EXPECT_EQ(Levels(), c.levels);
    EXPECT_EQ(driver->Link().PingAnswered(), c.ping);
    EXPECT_EQ(driver->Link().Buffer().PendingChars(), 0);
}

std::vector<QString> OneCharacterEach(const QString& text) {
    std::vector<QString> pieces;
    for (QChar ch : text)
        pieces.emplace_back(ch);
    return pieces;
}

INSTANTIATE_TEST_SUITE_P(
    Arrivals, FramingCases,
    ::testing::Values(
        FramingCase{"SplitInsideANumber",
                    {Text("1|2563|5"), Text("0\0"
                                            "99||\0")},
                    {127.49999999999999},
                    true},
        FramingCase{"SeveralInOne",
                    {Text("1|2563|10\0"
                          "1|2563|100\0"
                          "99||\0")},
                    {25.5, 254.99999999999997},
                    true},
        FramingCase{"OneCharacterPerArrival",
                    OneCharacterEach(Text("1|2563|50\0"
                                          "99|\0")),
                    {127.49999999999999},
                    true},
        FramingCase{"PartialHeldThenCompletedWithMore",
                    {Text("1|25"),
                     Text("63|10\0"
                          "1|2563|100\0"
                          "1|2"),
                     Text("563|0\0")},
                    {25.5, 254.99999999999997, 0.0},
                    false},
        FramingCase{"OnlyNuls", {Text("\0\0\0")}, {}, false},
        FramingCase{"LineBreaksAndNul", {Text("\r\n\0")}, {}, false},
        FramingCase{"LineBreakBeforeNul", {Text("1|2563|50\r\n\0")}, {127.49999999999999}, false},
        FramingCase{"TwoFields", {Text("1|2563\0")}, {}, false},
        FramingCase{"SlashAddress", {Text("1|1/2/3|50\0")}, {}, false},
        FramingCase{"BlanksAndHalf", {Text("1| 2563 |50.5\0")}, {127.49999999999999}, false},
        FramingCase{"UnknownKinds", {Text("3|2563|50\0X|Y\0")}, {}, false},
        FramingCase{"BareNinetyNine", {Text("99\0")}, {}, false},
        FramingCase{"KindTwo", {Text("2|2563|10\0")}, {25.5}, false},
        FramingCase{"ReportAfterIgnored",
                    {Text("1|1/2/3|50\0"
                          "1|2563|10\0")},
                    {25.5},
                    false}),
    [](const ::testing::TestParamInfo<FramingCase>& info) { return info.param.name; });

TEST_F(FramingTest, ReportBeforePingInOneArrivalIsHandledFirst) {
    driver->ProcessIncoming(Text("1|2563|5"));
    driver->ProcessIncoming(
        Text("0\0"
             "99||\0"));
    ASSERT_EQ(pingSeenAtCall.size(), 1u);
    EXPECT_FALSE(pingSeenAtCall[0]);
    EXPECT_TRUE(driver->Link().PingAnswered());
}

TEST_F(FramingTest, UnfinishedRecordWaitsForItsNul) {
    driver->ProcessIncoming(Text("1|2563|50"));
    EXPECT_TRUE(helper->calls.empty());
    EXPECT_EQ(driver->Link().Buffer().PendingChars(), 9);
    driver->ProcessIncoming(Text("\0"));
    EXPECT_EQ(helper->calls.size(), 1u);
    EXPECT_EQ(driver->Link().Buffer().PendingChars(), 0);
}

TEST_F(FramingTest, NestedArrivalNeverSeesTheRecordBeingDispatched) {
    // Host code inside the first helper call hands the driver another arrival.
    bool nested = false;
    helper->onCall = [&](std::span<rt::Variant>) {
        if (!nested) {
            nested = true;
            driver->ProcessIncoming(
                Text("1|2563|100\0"
                     "1|25"));
        }
    };
    driver->ProcessIncoming(
        Text("1|2563|10\0"
             "1|2563|0\0"));
    driver->ProcessIncoming(Text("63|50\0"));
    // The outer record once; the outer arrival's rest before the nested one's text.
    EXPECT_EQ(Levels(), (std::vector<double>{25.5, 0.0, 254.99999999999997, 127.49999999999999}));
    EXPECT_EQ(driver->Link().Buffer().PendingChars(), 0);
}

TEST_F(FramingTest, LargeArrivalIsFramedInOnePass) {
    // 10 MB of text: reports for an address no device has, then one for the dimmer and an
    // unfinished record, which is all that stays behind.
    QString arrival;
    const QString record = Text("1|9999|50\0");
    arrival.reserve(5'000'000 + 32);
    while (arrival.size() < 5'000'000)
        arrival += record;
    arrival += Text(
        "1|2563|100\0"
        "1|2563|1");
    driver->ProcessIncoming(arrival);
    EXPECT_EQ(Levels(), std::vector<double>{254.99999999999997});
    EXPECT_EQ(driver->Link().Buffer().PendingChars(), 8);
}

// The bound: a record longer than 65,536 characters is dropped whole however it is split, and
// framing resumes after its NUL. The oversized record would be a ping reply if kept.
class BoundTest : public FramingTest, public ::testing::WithParamInterface<qsizetype> {};

TEST_P(BoundTest, OversizedRecordIsDroppedAndFramingResumes) {
    const qsizetype slice = GetParam();
    QString text = QStringLiteral("99|") + QString(kDocumentedLongestRecord, u'x');
    text += Text(
        "\0"
        "1|2563|50\0");
    for (qsizetype at = 0; at < text.size(); at += slice) {
        driver->ProcessIncoming(QStringView(text).sliced(at, std::min(slice, text.size() - at)));
        EXPECT_LE(driver->Link().Buffer().PendingChars(), kDocumentedLongestRecord);
    }
    EXPECT_FALSE(driver->Link().PingAnswered());
    EXPECT_EQ(Levels(), std::vector<double>{127.49999999999999});
    EXPECT_EQ(driver->Link().Buffer().PendingChars(), 0);
    EXPECT_FALSE(driver->Link().Buffer().Resynchronising());
}

INSTANTIATE_TEST_SUITE_P(Slices, BoundTest,
                         ::testing::Values(qsizetype{1'000'000}, qsizetype{40'000},
                                           qsizetype{4'096}, qsizetype{65'539}));

TEST_F(FramingTest, RecordOfExactlyTheBoundIsKept) {
    // "99|" and x's: 65,536 characters in all, sent in two pieces.
    const QString text = QStringLiteral("99|") + QString(kDocumentedLongestRecord - 3, u'x');
    driver->ProcessIncoming(QStringView(text).first(100));
    driver->ProcessIncoming(QStringView(text).sliced(100));
    EXPECT_EQ(driver->Link().Buffer().PendingChars(), kDocumentedLongestRecord);
    driver->ProcessIncoming(Text("\0"));
    EXPECT_TRUE(driver->Link().PingAnswered());
}

TEST_F(FramingTest, RecordOneCharacterOverTheBoundIsDropped) {
    // 65,537 characters, whole or in two pieces: dropped, and the next record is framed.
    const QString text = QStringLiteral("99|") + QString(kDocumentedLongestRecord - 2, u'x');
    for (const qsizetype split : {text.size(), qsizetype{100}}) {
        driver->Link().ForgetPingReply();
        driver->ProcessIncoming(QStringView(text).first(split));
        driver->ProcessIncoming(QStringView(text).sliced(split));
        driver->ProcessIncoming(Text("\0"));
        EXPECT_FALSE(driver->Link().PingAnswered()) << split;
        driver->ProcessIncoming(Text("99||\0"));
        EXPECT_TRUE(driver->Link().PingAnswered()) << split;
    }
}

TEST_F(FramingTest, FloodWithoutNulHoldsNoMoreThanTheBound) {
    const QString chunk(100'000, u'y');
    for (int i = 0; i < 20; ++i) {
        driver->ProcessIncoming(chunk);
        EXPECT_LE(driver->Link().Buffer().PendingChars(), kDocumentedLongestRecord);
    }
    EXPECT_TRUE(driver->Link().Buffer().Resynchronising());
    driver->ProcessIncoming(
        Text("y\0"
             "99||\0"));
    EXPECT_TRUE(driver->Link().PingAnswered());
    EXPECT_FALSE(driver->Link().Buffer().Resynchronising());
}

}  // namespace

namespace {

// The same text split at many different points, with arrivals nested inside record
// handling now and then, yields the same records in the same order.
TEST(ReceiveBufferSplits, AnySplitYieldsTheSameRecords) {
    QString text;
    std::vector<QString> expected;
    for (int i = 0; i < 300; ++i) {
        const QString record = QStringLiteral("1|%1|%2\r\n").arg(i).arg(i * 7 % 101);
        expected.push_back(record);
        text += record + QChar(u'\0');
        if (i % 37 == 0)
            text += QChar(u'\0'), expected.push_back(QString());
    }
    for (unsigned seed = 1; seed <= 40; ++seed) {
        ReceiveBuffer buffer;
        std::vector<QString> taken;
        std::vector<QStringView> pieces;
        unsigned state = seed;
        for (qsizetype at = 0; at < text.size();) {
            state = state * 1103515245u + 12345u;
            const qsizetype len = std::min<qsizetype>(1 + (state >> 16) % 40, text.size() - at);
            pieces.push_back(QStringView(text).sliced(at, len));
            at += len;
        }
        std::size_t next = 0;
        // Frames pieces[next]; every fifth record taken frames the following piece nested.
        std::function<void()> arrive = [&] {
            if (next >= pieces.size())
                return;
            buffer.BeginArrival(pieces[next++]);
            QStringView record;
            while (buffer.TakeRecord(&record)) {
                taken.emplace_back(record.toString());
                if (taken.size() % 5 == 0)
                    arrive();
            }
            buffer.EndArrival();
        };
        while (next < pieces.size())
            arrive();
        EXPECT_EQ(taken, expected) << "seed " << seed;
        EXPECT_EQ(buffer.PendingChars(), 0) << "seed " << seed;
    }
}

}  // namespace

namespace {

// A record never spans two connections: what the connection named before left unfinished
// is dropped when text of another connection comes; complete records already framed stay.
struct ConnectionCase {
    const char* name;
    // Each arrival with the number of the connection it comes from.
    std::vector<std::pair<std::uint64_t, QString>> arrivals;
    std::vector<QString> records;
};

void PrintTo(const ConnectionCase& c, std::ostream* os) {
    *os << c.name;
}

class ConnectionChange : public ::testing::TestWithParam<ConnectionCase> {};

TEST_P(ConnectionChange, DropsOnlyTheUnfinishedRecordOfTheEarlierConnection) {
    ReceiveBuffer buffer;
    std::vector<QString> taken;
    for (const auto& [connection, text] : GetParam().arrivals) {
        buffer.FromConnection(connection);
        buffer.BeginArrival(text);
        QStringView record;
        while (buffer.TakeRecord(&record))
            taken.emplace_back(record.toString());
        buffer.EndArrival();
    }
    EXPECT_EQ(taken, GetParam().records);
    EXPECT_EQ(buffer.PendingChars(), 0);
    EXPECT_FALSE(buffer.Resynchronising());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionChange,
    ::testing::Values(ConnectionCase{"SameConnectionCompletes",
                                     {{1, Text("1|2563|5")}, {1, Text("0\0")}},
                                     {QStringLiteral("1|2563|50")}},
                      ConnectionCase{"NextConnectionStartsAfresh",
                                     {{1, Text("99||\0"
                                               "1|2563|5")},
                                      {2, Text("99||\0")}},
                                     {QStringLiteral("99||"), QStringLiteral("99||")}},
                      ConnectionCase{"SkippingAnOversizedRecordEndsWithItsConnection",
                                     {{1, QString(100'000, u'x')}, {2, Text("99||\0")}},
                                     {QStringLiteral("99||")}},
                      ConnectionCase{"TextBeforeAnyConnectionIsNotJoinedEither",
                                     {{0, Text("1|25")}, {1, Text("63|50\0")}},
                                     {QStringLiteral("63|50")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConnectionChangeNested, KeepsTheOuterArrivalsCompleteRecordsInOrder) {
    // The relay hands over an arrival of a new connection while a record of the old one is
    // being dispatched (host code inside the helper call enabled the driver anew).
    ReceiveBuffer buffer;
    std::vector<QString> taken;
    buffer.FromConnection(1);
    const QString outer = Text("A\0B\0par");
    const QString inner = Text("tial\0C\0");
    buffer.BeginArrival(outer);
    QStringView record;
    while (buffer.TakeRecord(&record)) {
        taken.emplace_back(record.toString());
        if (taken.size() == 1) {
            buffer.FromConnection(2);
            buffer.BeginArrival(inner);
            while (buffer.TakeRecord(&record))
                taken.emplace_back(record.toString());
            buffer.EndArrival();
        }
    }
    buffer.EndArrival();
    EXPECT_EQ(taken, (std::vector<QString>{QStringLiteral("A"), QStringLiteral("B"),
                                           QStringLiteral("tial"), QStringLiteral("C")}));
    EXPECT_EQ(buffer.PendingChars(), 0);
}

}  // namespace
