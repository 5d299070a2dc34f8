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
        {"\"a, b\"", QStringLiteral("a, b")},  // the form the program writes itself
        {"C:\\path\\to", QStringLiteral("C:\\path\\to")},
        {"ends with \\", QStringLiteral("ends with \\")},
        {"@foo", QStringLiteral("@foo")},
        {"@String(x)", QStringLiteral("@String(x)")},
        {"say \"hi\"", QStringLiteral("say \"hi\"")},
        {"\"a\" ; not closed at the end", QStringLiteral("\"a\" ; not closed at the end")},
        {"\"", QStringLiteral("\"")},
        {"'single'", QStringLiteral("'single'")},
        {"# not a comment after =", QStringLiteral("# not a comment after =")},
        {"", QString()},
    };
    for (const auto& [text, value] : table) {
        EXPECT_EQ(Parsed("[S]\nk = " + text + "\n").Value(QStringLiteral("S/k")), value)
            << text.constData();
    }
}

// A value in double quotes reads as the text between them, as every INI reader does, with
// the escapes the program writes; a backslash that starts no such escape stays.
TEST(IniDocument, ValuesQuotedByHandReadWithoutTheirQuotes) {
    const std::vector<std::pair<QByteArray, QString>> table = {
        {"\"quoted by hand\"", QStringLiteral("quoted by hand")},
        {"\"127.0.0.1\"", QStringLiteral("127.0.0.1")},
        {" \" padded inside \" ", QStringLiteral(" padded inside ")},
        {"\"\"", QString()},
        {"\"say \\\"hi\\\"\"", QStringLiteral("say \"hi\"")},
        {"\"a\"b\"", QStringLiteral("a\"b")},
        {"\"C:\\path\\dir\"", QStringLiteral("C:\\path\\dir")},
        {"\"C:\\temp\"", QStringLiteral("C:\temp")},  // "\t" is an escape within quotes
        {"\"C:\\\\dir\"", QStringLiteral("C:\\dir")},
        {"\"tab\\there\\n\"", QStringLiteral("tab\there\n")},
        {"\"\\x41\\x\"", QStringLiteral("A\\x")},
        {"\"ends \\\"", QStringLiteral("ends \\")},
        {"\"@foo\"", QStringLiteral("@foo")},
        {"\"@String(x)\"", QStringLiteral("@String(x)")},
        {"\"a; b\"", QStringLiteral("a; b")},
        {"\"\xc3\xbc\"", QString::fromUtf16(u"\u00fc")},
    };
    for (const auto& [text, value] : table) {
        const QByteArray file = "[S]\nk=" + text + "\n";
        IniDocument doc = Parsed(file);
        EXPECT_EQ(doc.Value(QStringLiteral("S/k")), value) << text.constData();
        // Setting the value it reads as leaves the line as the user wrote it.
        doc.Set(QStringLiteral("S/k"), value);
        EXPECT_EQ(doc.Serialize(), file) << text.constData();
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
        {"[S]\r\nk=v\r\n[S] trailing text\r\n", 3},
        {"[S]x\n", 1},
        {"[S]]\n", 1},
        {"\xEF\xBB\xBF\xEF\xBB\xBF[S]\n", 1},  // a second mark is text, not a section
    };
    for (const Case& c : cases) {
        IniDocument::Problem problem;
        EXPECT_FALSE(IniDocument::Parse(c.file, &problem).has_value()) << c.file.constData();
        EXPECT_EQ(problem.line, c.line) << c.file.constData();
        EXPECT_FALSE(problem.reason.isEmpty());
    }
}

// Blanks inside the brackets and a comment after them: the same section as "[Plugins]", so
// a save finds its keys there instead of adding a second block of defaults.
TEST(IniDocument, SectionNamesAreTrimmedAndMayCarryAComment) {
    const std::vector<QByteArray> headers = {
        "[Plugins]",
        "[ Plugins ]",
        "[\tPlugins]",
        "  [Plugins]  ",
        "[Plugins] ; note",
        "[Plugins]# note",
        "[ Plugins ]\t;; note ] [x]",
    };
    for (const QByteArray& header : headers) {
        const QByteArray file = "; top\n" + header + "\r\nVarnell.out\\Server=srv\r\n";
        IniDocument doc = Parsed(file);
        EXPECT_EQ(doc.Value(QStringLiteral("Plugins/Varnell.out/Server")), QStringLiteral("srv"))
            << header.constData();
        doc.Set(QStringLiteral("Plugins/Varnell.out/Server"), QStringLiteral("srv"));
        doc.Set(QStringLiteral("Plugins/Varnell.out/Port"), QStringLiteral("7003"));
        EXPECT_EQ(doc.Serialize(), file + "Varnell.out\\Port=7003\r\n") << header.constData();
    }
    EXPECT_EQ(Parsed("[ %General ]\nk=1\n[ General ]\nk=2\n").Value(QStringLiteral("General/k")),
              QStringLiteral("1"));
    EXPECT_EQ(Parsed("[ %General ]\nk=1\n[ General ]\nk=2\n").Value(QStringLiteral("k")),
              QStringLiteral("2"));
}

// A section written in two blocks is one section: each key reads from the block that holds
// it, a changed key is rewritten where it stands, new keys go to the first block, and no
// block is added.
TEST(IniDocument, RepeatedSectionBlocksAreOneSection) {
    IniDocument doc = Parsed(
        "[P]\n"
        "a=1\n"
        "; end of the first block\n"
        "[Q]\n"
        "x=1\n"
        "[ P ] ; again\n"
        "b=2\n"
        "a=3\n");
    EXPECT_EQ(doc.Value(QStringLiteral("P/a")), QStringLiteral("3"));  // the last line counts
    EXPECT_EQ(doc.Value(QStringLiteral("P/b")), QStringLiteral("2"));
    EXPECT_EQ(doc.Value(QStringLiteral("Q/x")), QStringLiteral("1"));
    doc.Set(QStringLiteral("P/b"), QStringLiteral("20"));
    doc.Set(QStringLiteral("P/a"), QStringLiteral("30"));
    doc.Set(QStringLiteral("P/c"), QStringLiteral("4"));
    doc.Set(QStringLiteral("P/d"), QStringLiteral("5"));
    doc.Set(QStringLiteral("Q/y"), QStringLiteral("6"));
    EXPECT_EQ(doc.Serialize(),
              "[P]\n"
              "a=1\n"
              "c=4\n"
              "d=5\n"
              "; end of the first block\n"
              "[Q]\n"
              "x=1\n"
              "y=6\n"
              "[ P ] ; again\n"
              "b=20\n"
              "a=30\n");
    // Top-level keys and a later [General] block are one section too.
    IniDocument top = Parsed("t=1\n[S]\ns=1\n[General]\nu=2\n");
    EXPECT_EQ(top.Value(QStringLiteral("u")), QStringLiteral("2"));
    top.Set(QStringLiteral("v"), QStringLiteral("3"));
    EXPECT_EQ(top.Serialize(), "t=1\nv=3\n[S]\ns=1\n[General]\nu=2\n");
}

// Lines added follow the file's own line ends; every line kept keeps its own, and a last line
// without a line break stays so unless a line follows it.
TEST(IniDocument, LinesAddedFollowTheFilesLineEnds) {
    struct Case {
        QByteArray file;
        QByteArray saved;  // after Set of S/k := "new", S/n := "1" and T/t := "2"
    };
    const std::vector<Case> cases = {
        {"[S]\r\nk=old\r\n", "[S]\r\nk=new\r\nn=1\r\n\r\n[T]\r\nt=2\r\n"},
        {"[S]\nk=old\n", "[S]\nk=new\nn=1\n\n[T]\nt=2\n"},
        {"[S]\r\nk=old", "[S]\r\nk=new\r\nn=1\r\n\r\n[T]\r\nt=2\r\n"},
        {"[S]\nk=old", "[S]\nk=new\nn=1\n\n[T]\nt=2\n"},
        // Mixed: the ending most lines have.
        {"[S]\r\nk=old\n; a\r\n; b\r\n", "[S]\r\nk=new\nn=1\r\n; a\r\n; b\r\n\r\n[T]\r\nt=2\r\n"},
        {"\xEF\xBB\xBF[S]\r\nk=old\r\n", "\xEF\xBB\xBF[S]\r\nk=new\r\nn=1\r\n\r\n[T]\r\nt=2\r\n"},
        {"[T]\r\n[S]\r\nk = old \r\n; end", "[T]\r\nt=2\r\n[S]\r\nk = new \r\nn=1\r\n; end"},
        // A last line with only the CR of its line break gets the rest when a line follows.
        {"[S]\r\nk=old\r", "[S]\r\nk=new\r\nn=1\r\n\r\n[T]\r\nt=2\r\n"},
        {"[S]\nk=old\r", "[S]\nk=new\r\nn=1\n\n[T]\nt=2\n"},
    };
    for (const Case& c : cases) {
        IniDocument doc = Parsed(c.file);
        EXPECT_EQ(doc.Serialize(), c.file);
        doc.Set(QStringLiteral("S/k"), QStringLiteral("new"));
        doc.Set(QStringLiteral("S/n"), QStringLiteral("1"));
        doc.Set(QStringLiteral("T/t"), QStringLiteral("2"));
        EXPECT_EQ(doc.Serialize(), c.saved) << c.file.constData();
    }
}

TEST(IniDocument, LineNumbersNameTheLineThatIsRead) {
    IniDocument doc = Parsed("; c\r\n[S]\r\na=1\r\n\r\nb=2\r\n[T]\r\nc=3\r\n[S]\r\na=4\r\n");
    EXPECT_EQ(doc.LineNumber(QStringLiteral("S/a")), 9);
    EXPECT_EQ(doc.LineNumber(QStringLiteral("S/b")), 5);
    EXPECT_EQ(doc.LineNumber(QStringLiteral("T/c")), 7);
    EXPECT_EQ(doc.LineNumber(QStringLiteral("S/c")), std::nullopt);
    doc.Set(QStringLiteral("S/b"), QStringLiteral("rewritten"));
    doc.Set(QStringLiteral("S/new"), QStringLiteral("added"));
    EXPECT_EQ(doc.LineNumber(QStringLiteral("S/b")), 5);
    EXPECT_EQ(doc.LineNumber(QStringLiteral("S/new")), std::nullopt);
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

// A save reads and writes keys in the order the file holds them: each step sees the removals,
// rewrites and keys added again before it, and keys spelled with escapes or other scripts
// read as the keys they stand for.
TEST(IniDocument, ReadsAndWritesInFileOrderSeeEveryChange) {
    IniDocument doc = Parsed("[S]\na=1\nb=2\nc=3\nb=4\nd=5\n%C4=6\nx\\y=7\n\xC3\xA9=8\n");
    doc.Remove(QStringLiteral("S/b"));
    const std::vector<std::pair<QString, std::optional<QString>>> before = {
        {QStringLiteral("S/a"), QStringLiteral("1")},
        {QStringLiteral("S/b"), std::nullopt},
        {QStringLiteral("S/c"), QStringLiteral("3")},
        {QStringLiteral("S/d"), QStringLiteral("5")},
        {QStringLiteral("S/\u00C4"), QStringLiteral("6")},
        {QStringLiteral("S/x/y"), QStringLiteral("7")},
        {QStringLiteral("S/\u00E9"), QStringLiteral("8")},
    };
    for (const auto& [key, value] : before)
        EXPECT_EQ(doc.Value(key), value) << key.toStdString();
    for (const QString& key : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")})
        doc.Set(QStringLiteral("S/") + key, key + key);
    doc.Set(QStringLiteral("S/d"), QStringLiteral("5"));
    for (const QString& key : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")})
        EXPECT_EQ(doc.Value(QStringLiteral("S/") + key), key + key) << key.toStdString();
    EXPECT_EQ(doc.Serialize(), "[S]\na=aa\nc=cc\nd=5\n%C4=6\nx\\y=7\n\xC3\xA9=8\nb=bb\n");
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

// A new line is written with a shortcut for printable ASCII; it must hold exactly the form
// EncodeValue gives, which the file's readers (and earlier versions) expect.
TEST(IniDocument, NewLinesHoldTheWrittenFormOfTheirValues) {
    const QStringList values = {QString(),
                                QStringLiteral("plain"),
                                QStringLiteral("Lamp 3, hall"),
                                QStringLiteral(" lead"),
                                QStringLiteral("trail "),
                                QStringLiteral("a=b"),
                                QStringLiteral("a;b"),
                                QStringLiteral("@x, y"),
                                QStringLiteral("x\"y, z"),
                                QStringLiteral("back\\slash, z"),
                                QStringLiteral("tab\tx"),
                                QStringLiteral("del\x7f, z"),
                                QStringLiteral("~!$%&()*+-./:<>?[]^_`{|}"),
                                QStringLiteral("K\u00fcche, 1"),
                                QStringLiteral("K\u00fcche"),
                                QStringLiteral(" \u00fc "),
                                QStringLiteral("@\u00fc, 1"),
                                QStringLiteral("\u00fc\"1\", 2"),
                                QString(QChar(0xD800)) + QStringLiteral(", lone")};
    for (const QString& value : values) {
        IniDocument doc;
        doc.Set(QStringLiteral("S/k"), value);
        EXPECT_EQ(doc.Serialize(), "[S]\nk=" + IniDocument::EncodeValue(value) + '\n')
            << value.toStdString();
    }
}

}  // namespace

namespace {

// keys added to document below group in one AddAbsentKeys, in Latin-1 and UTF-8 as it takes
// them.
void AddAtOnce(IniDocument& document, const QString& group,
               const std::vector<std::pair<QString, QString>>& keys) {
    std::vector<std::pair<QByteArray, QByteArray>> bytes;
    for (const auto& [key, value] : keys)
        bytes.emplace_back(key.toLatin1(), value.toUtf8());
    document.AddAbsentKeys(
        group, static_cast<qsizetype>(bytes.size()),
        [&](qsizetype i) {
            const auto& [key, value] = bytes[static_cast<std::size_t>(i)];
            return IniDocument::NewKey{key, value};
        },
        0);
}

// Keys added all at once, without an index entry each, give the bytes that adding them one
// by one gives, in every kind of file; the document then still answers lookups and changes.
TEST(IniDocument, KeysAddedAtOnceWriteWhatSetWrites) {
    const std::vector<QByteArray> files = {
        "",
        "[General]\nTop=1\n",
        "; kept\r\n[Plugins]\r\nOther=x\r\n",
        "[Plugins]\nA=1\n[Else]\nB=2\n[Plugins]\nC=3",  // two blocks, no final line break
        "[Plugins]\nA=1\r",
        Bytes("\xEF\xBB\xBF[Else]\nB=2\n"),
    };
    const std::vector<std::pair<QString, QString>> keys = {
        {QStringLiteral("Name_1"), QStringLiteral("Hall, left")},
        {QStringLiteral("Port"), QStringLiteral("3671")},
        {QStringLiteral("Empty"), QString()},
        {QStringLiteral("Odd key=;"), QStringLiteral(" \"quoted\"\n@")},
        {QStringLiteral("Ünï"), QStringLiteral("ß\\") + Nul()},
        {QStringLiteral("a/b"), QStringLiteral("x;y")},
        {QStringLiteral("Lead"), QStringLiteral(" lead")},
        {QStringLiteral("Trail"), QStringLiteral("trail ")},
        {QStringLiteral("Quote"), QStringLiteral("\"q\"")},
        {QStringLiteral("At"), QStringLiteral("@x")},
        {QStringLiteral("Control"), QStringLiteral("\x01")},
        {QStringLiteral("Wide"), QStringLiteral("Küche, 1")},
        {QStringLiteral("Wider"), QString::fromUtf16(u"\u65e5\U0001F600")},
        {QStringLiteral("Equals"), QStringLiteral("a=b")},
    };
    for (const QString& group :
         {QStringLiteral("Plugins/Varnell.out"), QStringLiteral("Plugins")}) {
        for (const QByteArray& file : files) {
            SCOPED_TRACE(group.toStdString() + " in " + file.toStdString());
            const QString prefix = group + u'/';
            IniDocument oneByOne = Parsed(file);
            for (const auto& [key, value] : keys)
                oneByOne.Set(prefix + key, value);
            IniDocument atOnce = Parsed(file);
            AddAtOnce(atOnce, group, keys);
            EXPECT_EQ(atOnce.Serialize(), oneByOne.Serialize());

            for (const auto& [key, value] : keys)
                EXPECT_EQ(atOnce.Value(prefix + key), value);
            atOnce.Set(prefix + QStringLiteral("Port"), QStringLiteral("1"));
            oneByOne.Set(prefix + QStringLiteral("Port"), QStringLiteral("1"));
            atOnce.Remove(prefix + QStringLiteral("Empty"));
            oneByOne.Remove(prefix + QStringLiteral("Empty"));
            EXPECT_EQ(atOnce.Serialize(), oneByOne.Serialize());
        }
    }
}

// WriteTo hands the file over in pieces of at most 64 KiB (a longer line alone), which end to
// end are what Serialize answers, and stops when told to.
TEST(IniDocument, WriteToGivesTheFileInPieces) {
    IniDocument doc = Parsed("[Plugins]\nA=1\n");
    for (int i = 0; i < 9000; ++i)
        doc.Set(QStringLiteral("Plugins/Key_%1").arg(i), QStringLiteral("value %1").arg(i));
    doc.Set(QStringLiteral("Plugins/Long"), QString(100000, u'x'));
    doc.Set(QStringLiteral("Plugins/Z"), QStringLiteral("last"));
    QByteArray joined;
    int pieces = 0;
    EXPECT_TRUE(doc.WriteTo([&](QByteArrayView piece) {
        EXPECT_TRUE(piece.size() <= 65536 || piece.size() > 100000) << piece.size();
        joined += piece;
        ++pieces;
        return true;
    }));
    EXPECT_GE(pieces, 4);
    EXPECT_EQ(joined, doc.Serialize());
    EXPECT_TRUE(joined.endsWith("Z=last\n"));

    int calls = 0;
    EXPECT_FALSE(doc.WriteTo([&](QByteArrayView) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);
}

}  // namespace
