// The INI document behind the settings store and the class registry: files the previous,
// QSettings-based version wrote read exactly as before; hand-edited files read as written
// and keep their comments and layout when saved; unreadable lines are named by number.
#include "runtime/IniDocument.h"

#include <gtest/gtest.h>

#include <QString>
#include <utility>
#include <vector>

namespace {

using rt::IniDocument;

IniDocument Parsed(const QByteArray& bytes) {
    IniDocument::Problem problem;
    std::optional<IniDocument> doc = IniDocument::Parse(bytes, &problem);
    EXPECT_TRUE(doc.has_value()) << "line " << problem.line << ' ' << problem.reason.toStdString();
    return doc ? std::move(*doc) : IniDocument();
}

// A literal with its NUL bytes.
template <std::size_t N>
QByteArray Bytes(const char (&text)[N]) {
    return QByteArray(text, N - 1);
}

QString Nul() {
    return QString(QChar(0));
}

// Lines written by the QSettings-based store of the previous version (captured from it) and
// the value each was written for.
TEST(IniDocument, FilesOfThePreviousVersionReadUnchanged) {
    const std::vector<std::pair<QByteArray, QString>> table = {
        {"", QString()},
        {"\" lead and trail \"", QStringLiteral(" lead and trail ")},
        {"\"a,b\"", QStringLiteral("a,b")},
        {"\"a, b,\"", QStringLiteral("a, b,")},
        {"\",\"", QStringLiteral(",")},
        {"\"a;b=c\"", QStringLiteral("a;b=c")},
        {"\"a=b\"", QStringLiteral("a=b")},
        {"\"; not a comment\"", QStringLiteral("; not a comment")},
        {"\\\"quoted\\\"", QStringLiteral("\"quoted\"")},
        {"\"a\\\"b,c\"", QStringLiteral("a\"b,c")},
        {"back\\\\slash\\\\", QStringLiteral("back\\slash\\")},
        {"@@Variant(x)", QStringLiteral("@Variant(x)")},
        {"@@", QStringLiteral("@")},
        {"@@@x", QStringLiteral("@@x")},
        {"tab\\tline\\nreturn\\rend", QStringLiteral("tab\tline\nreturn\rend")},
        {"\x7f\\a\\b\\f\\v x", QStringLiteral("\x7f\a\b\f\v x")},
        {"@String(\\0\\x61\\x66ter nul)", Nul() + QStringLiteral("after nul")},
        {"\\x1\\x1f\\x39", QStringLiteral("\x01\x1f"
                                          "9")},
        {"a\\x1\\x62", QStringLiteral("a\x01"
                                      "b")},
        {"\\x1g", QStringLiteral("\x01g")},
        {"[Section]", QStringLiteral("[Section]")},
        {"%41%", QStringLiteral("%41%")},
        {"#hash", QStringLiteral("#hash")},
        {"'single'", QStringLiteral("'single'")},
        {"\"x \"", QStringLiteral("x ")},
        {"True", QStringLiteral("True")},
        {"\xc3\xbcmlaut \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
         QString::fromUtf16(u"\u00fcmlaut \u65e5\u672c \U0001F600")},
    };
    QByteArray file = "[Plugins]\n";
    for (std::size_t i = 0; i < table.size(); ++i)
        file += "Varnell.out\\K" + QByteArray::number(static_cast<int>(i)) + '=' + table[i].first +
                '\n';
    file += "%25u65E5%20a%2Bb\\Server=x\n\n[%General]\nx\\y=g\n\n[A%20b%25]\nx%20y=g\n";
    const IniDocument doc = Parsed(file);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const QString key = QStringLiteral("Plugins/Varnell.out/K%1").arg(i);
        EXPECT_EQ(doc.Value(key), table[i].second) << table[i].first.constData();
        // And the same value is written the same way again.
        EXPECT_EQ(IniDocument::EncodeValue(table[i].second), table[i].first);
    }
    EXPECT_EQ(doc.Value(QStringLiteral("Plugins/%u65E5 a+b/Server")), QStringLiteral("x"));
    EXPECT_EQ(doc.Value(QStringLiteral("General/x/y")), QStringLiteral("g"));
    EXPECT_EQ(doc.Value(QStringLiteral("A b%/x y")), QStringLiteral("g"));
    // Untouched, the file is written back as it was.
    EXPECT_EQ(doc.Serialize(), file);
}

TEST(IniDocument, HandWrittenValuesReadAsWritten) {
    const std::vector<std::pair<QByteArray, QString>> table = {
        {"abc, def", QStringLiteral("abc, def")},
        {"Hall ; left", QStringLiteral("Hall ; left")},
        {"  padded\t ", QStringLiteral("padded")},
        {"a=b", QStringLiteral("a=b")},
        {"\"quoted by hand\"", QStringLiteral("\"quoted by hand\"")},
        {"\"a, b\"", QStringLiteral("a, b")},  // the form the program writes itself
        {"C:\\path\\to", QStringLiteral("C:\\path\\to")},
        {"ends with \\", QStringLiteral("ends with \\")},
        {"@foo", QStringLiteral("@foo")},
        {"@String(x)", QStringLiteral("@String(x)")},
        {"say \"hi\"", QStringLiteral("say \"hi\"")},
        {"# not a comment after =", QStringLiteral("# not a comment after =")},
        {"", QString()},
    };
    for (const auto& [text, value] : table) {
        EXPECT_EQ(Parsed("[S]\nk = " + text + "\n").Value(QStringLiteral("S/k")), value)
            << text.constData();
    }
}

TEST(IniDocument, ByteOrderMarkCommentsAndLineEndsAreAcceptedAndKept) {
    const QByteArray file =
        "\xEF\xBB\xBF; written by hand\r\n"
        "# another comment\n"
        "\n"
        "[Plugins]\r\n"
        "  ; indented comment\n"
        "Varnell.out.so\\Server = srv.local \r\n"
        "Varnell.out.so\\PW=abc, def\n"
        "[Other]\n"
        "Kept=1";
    IniDocument doc = Parsed(file);
    EXPECT_EQ(doc.Value(QStringLiteral("Plugins/Varnell.out.so/Server")),
              QStringLiteral("srv.local"));
    EXPECT_EQ(doc.Value(QStringLiteral("Plugins/Varnell.out.so/PW")), QStringLiteral("abc, def"));
    EXPECT_EQ(doc.Value(QStringLiteral("Other/Kept")), QStringLiteral("1"));

    // Setting what a line already reads as leaves it as written; other values change only
    // their own line; new keys follow the last key of their section.
    doc.Set(QStringLiteral("Plugins/Varnell.out.so/Server"), QStringLiteral("srv.local"));
    doc.Set(QStringLiteral("Plugins/Varnell.out.so/PW"), QStringLiteral("x;y"));
    doc.Set(QStringLiteral("Plugins/Varnell.out.so/Port"), QStringLiteral("7003"));
    doc.Set(QStringLiteral("New/a b"), QStringLiteral(" c "));
    EXPECT_EQ(doc.Serialize(),
              "\xEF\xBB\xBF; written by hand\r\n"
              "# another comment\n"
              "\n"
              "[Plugins]\r\n"
              "  ; indented comment\n"
              "Varnell.out.so\\Server = srv.local \r\n"
              "Varnell.out.so\\PW=\"x;y\"\n"
              "Varnell.out.so\\Port=7003\n"
              "[Other]\n"
              "Kept=1\n"
              "\n"
              "[New]\n"
              "a%20b=\" c \"\n");
    const IniDocument again = Parsed(doc.Serialize());
    EXPECT_EQ(again.Value(QStringLiteral("Plugins/Varnell.out.so/PW")), QStringLiteral("x;y"));
    EXPECT_EQ(again.Value(QStringLiteral("New/a b")), QStringLiteral(" c "));
}

TEST(IniDocument, UnreadableLinesAreNamedByNumber) {
    struct Case {
        QByteArray file;
        qsizetype line;
    };
    const std::vector<Case> cases = {
        {"[S]\nk=v\nno equals sign\n", 3},
        {"[S\nk=v\n", 1},
        {"; c\n[S]\n = value without key\n", 3},
        {"[S]\nk=v\xff\n", 2},
        {Bytes("[S]\nk=v\nx=a\0b\n"), 3},
        {Bytes("\xFF\xFE[\0S\0]\0"), 1},  // saved as UTF-16
        {"[S]\r\nk=v\r\n[S] ; trailing text\r\n", 3},
        {"\xEF\xBB\xBF\xEF\xBB\xBF[S]\n", 1},  // a second mark is text, not a section
    };
    for (const Case& c : cases) {
        IniDocument::Problem problem;
        EXPECT_FALSE(IniDocument::Parse(c.file, &problem).has_value()) << c.file.constData();
        EXPECT_EQ(problem.line, c.line) << c.file.constData();
        EXPECT_FALSE(problem.reason.isEmpty());
    }
}

TEST(IniDocument, RemoveTakesRepeatedKeysAndGroupsAltogether) {
    IniDocument doc = Parsed("[C]\nid\\A=1\nid\\B=2\nother\\A=3\nid\\A=4\n[D]\nid\\A=5\n");
    EXPECT_EQ(doc.Value(QStringLiteral("C/id/A")), QStringLiteral("4"));  // the last one counts
    doc.RemoveGroup(QStringLiteral("C/id"));
    EXPECT_EQ(doc.Value(QStringLiteral("C/id/A")), std::nullopt);
    EXPECT_EQ(doc.Serialize(), "[C]\nother\\A=3\n[D]\nid\\A=5\n");
    doc.Remove(QStringLiteral("C/other/A"));
    doc.Set(QStringLiteral("C/id/A"), QStringLiteral("6"));
    EXPECT_EQ(Parsed(doc.Serialize()).Value(QStringLiteral("C/id/A")), QStringLiteral("6"));
}

// Keys asked for in file order, out of it, repeated, and spelled differently but meaning the
// same key ("k\x" at top level is "k/x"): each reads the value of its last line.
TEST(IniDocument, EveryWayOfAskingFindsTheLastLineOfAKey) {
    const IniDocument doc =
        Parsed("z=0\n[S]\nz=1\na=2\nb=3\na=4\n%41=5\nA=6\n[General]\nk\\x=7\n[k]\nx=8\n[S]\nb=9\n");
    const std::vector<std::pair<QString, QString>> asked = {
        {QStringLiteral("z"), QStringLiteral("0")},   {QStringLiteral("S/z"), QStringLiteral("1")},
        {QStringLiteral("S/a"), QStringLiteral("4")}, {QStringLiteral("S/b"), QStringLiteral("9")},
        {QStringLiteral("S/a"), QStringLiteral("4")}, {QStringLiteral("S/A"), QStringLiteral("6")},
        {QStringLiteral("k/x"), QStringLiteral("8")}, {QStringLiteral("S/z"), QStringLiteral("1")},
    };
    for (const auto& [key, value] : asked)
        EXPECT_EQ(doc.Value(key), value) << key.toStdString();
    EXPECT_EQ(doc.Value(QStringLiteral("S/c")), std::nullopt);
    EXPECT_EQ(doc.Value(QStringLiteral("S")), std::nullopt);
}

TEST(IniDocument, EveryTextWrittenReadsBack) {
    const QStringList values = {QString(),
                                QStringLiteral(" "),
                                QStringLiteral("\""),
                                QStringLiteral("\\"),
                                QStringLiteral("@"),
                                QStringLiteral("@String(") + Nul() + QStringLiteral(")"),
                                Nul() + QStringLiteral("0f"),
                                QStringLiteral("\x1f"
                                               "ab"),
                                QStringLiteral("a\"b"),
                                QStringLiteral("; x"),
                                QStringLiteral("#x"),
                                QStringLiteral("[x]"),
                                QStringLiteral("\r\n")};
    for (const QString& value : values) {
        IniDocument doc;
        doc.Set(QStringLiteral("S/k"), value);
        EXPECT_EQ(Parsed(doc.Serialize()).Value(QStringLiteral("S/k")), value)
            << doc.Serialize().constData();
    }
}

}  // namespace
