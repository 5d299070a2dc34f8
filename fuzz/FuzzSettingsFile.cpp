// Fuzz target: the settings store (settings/SettingsStore.h) over the raw bytes of a settings
// file, as an editor, a crash of another program or a damaged disk can leave it.
//
// The input is the whole file. It is written to the store's place in a temporary XDG home
// (made once per process); then a section of the plug-in reads "Server", writes it changed,
// adds "FuzzAdded" and commits.
//
// Invariants:
// - Reading and committing either work or throw PluginError 75, nothing else.
// - A file that cannot be read is not written over: its bytes stay as they were.
// - After a commit, both keys read back what was written, also through a fresh section,
//   and every line of the old file comes back byte for byte and in order, except the lines
//   that held the two keys; at most four lines are new (the two keys, and a blank line and a
//   header when the section was not there).
// - Writing back the value a key already reads as changes nothing: the file keeps its bytes
//   and is not replaced (same inode).
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <optional>

#include <sys/stat.h>

#include "fuzz/FuzzSupport.h"
#include "model/PluginError.h"
#include "runtime/IniDocument.h"
#include "settings/SettingsStore.h"

namespace {

const QString kApp = QStringLiteral("FuzzHost");
const QString kSection = QStringLiteral("Plugins\\Varnell.out.so");
// The same keys as the document addresses them (both names need no encoding).
const QString kServerKey = QStringLiteral("Plugins/Varnell.out.so/Server");
const QString kAddedKey = QStringLiteral("Plugins/Varnell.out.so/FuzzAdded");
// A value that needs quotes and escapes when written.
const QString kNewServer = QStringLiteral("fuzz \"server\", \\ ; =") + QChar(1);

QByteArray FileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

ino_t Inode(const QString& path) {
    struct stat st {};
    FUZZ_CHECK(::stat(QFile::encodeName(path).constData(), &st) == 0);
    return st.st_ino;
}

void Fail(const char* what, const PluginError& e) {
    std::fprintf(stderr, "%s: error %d: %s\n", what, e.number, qPrintable(e.description));
}

// The lines of text, without the empty piece after a final line break.
QList<QByteArray> Lines(const QByteArray& text) {
    if (text.isEmpty())
        return {};
    QList<QByteArray> lines = text.split('\n');
    if (text.endsWith('\n'))
        lines.removeLast();
    return lines;
}

// Whether every line of before, except the given 1-based line numbers, is in after, in order;
// *unmatched is then the number of lines of after that are not those. The last line of before
// may have had no line break and gained one (LF, or CR LF in a CR LF file).
bool KeepsOtherLines(const QByteArray& beforeText, const QByteArray& afterText, qsizetype skipA,
                     qsizetype skipB, qsizetype* unmatched) {
    const QList<QByteArray> before = Lines(beforeText);
    const QList<QByteArray> after = Lines(afterText);
    const bool lastOpen = !beforeText.isEmpty() && !beforeText.endsWith('\n');
    qsizetype at = 0;
    qsizetype kept = 0;
    for (qsizetype i = 0; i < before.size(); ++i) {
        if (i + 1 == skipA || i + 1 == skipB)
            continue;
        const bool last = lastOpen && i + 1 == before.size();
        while (at < after.size() && after[at] != before[i] &&
               !(last && after[at] == before[i] + '\r'))
            ++at;
        if (at == after.size())
            return false;
        ++at;
        ++kept;
    }
    *unmatched = after.size() - kept;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MakeTemporaryHome();
    EnsureCoreApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray before(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString path = SettingsSection::FilePath(kApp);
    {
        QDir().mkpath(SettingsSection::Folder());
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(before) == before.size());
    }

    // Which lines hold the keys, if the file can be read: those may change.
    rt::IniDocument::Problem problem;
    const std::optional<rt::IniDocument> parsed = rt::IniDocument::Parse(before, &problem);
    const qsizetype serverLine = parsed ? parsed->LineNumber(kServerKey).value_or(0) : 0;
    const qsizetype addedLine = parsed ? parsed->LineNumber(kAddedKey).value_or(0) : 0;

    SettingsSection store(kApp, kSection);
    bool readable = true;
    try {
        store.Read(QStringLiteral("Server"));
    } catch (const PluginError& e) {
        FUZZ_CHECK(e.number == 75);
        readable = false;
    }
    FUZZ_CHECK(readable == parsed.has_value());
    store.Write(QStringLiteral("Server"), kNewServer);
    store.Write(QStringLiteral("FuzzAdded"), QStringLiteral("1"));
    try {
        store.Commit();
    } catch (const PluginError& e) {
        if (readable)
            Fail("commit", e);
        FUZZ_CHECK(!readable && e.number == 75);
        FUZZ_CHECK(FileBytes(path) == before);
        return 0;
    }
    FUZZ_CHECK(readable);

    const QByteArray after = FileBytes(path);
    FUZZ_CHECK(SettingsSection(kApp, kSection).Read(QStringLiteral("Server")) == kNewServer);
    FUZZ_CHECK(SettingsSection(kApp, kSection).Read(QStringLiteral("FuzzAdded")) ==
               QStringLiteral("1"));
    FUZZ_CHECK(store.Read(QStringLiteral("Server")) == kNewServer);
    qsizetype added = 0;
    // The byte-order mark stays, and is no line of its own.
    const QByteArray bom("\xEF\xBB\xBF");
    FUZZ_CHECK(before.startsWith(bom) == after.startsWith(bom));
    const qsizetype skip = before.startsWith(bom) ? bom.size() : 0;
    if (!KeepsOtherLines(before.mid(skip), after.mid(skip), serverLine, addedLine, &added)) {
        std::fprintf(stderr, "a line was lost or changed; the file became:\n%s\n",
                     after.constData());
        FUZZ_CHECK(!"every other line comes back byte for byte");
    }
    FUZZ_CHECK(added <= 4);

    // A value written as it already reads changes nothing and writes nothing.
    const ino_t inode = Inode(path);
    SettingsSection again(kApp, kSection);
    again.Write(QStringLiteral("Server"), kNewServer);
    try {
        again.Commit();
    } catch (const PluginError& e) {
        Fail("second commit", e);
        FUZZ_CHECK(!"a commit that changes nothing succeeds");
    }
    FUZZ_CHECK(FileBytes(path) == after);
    FUZZ_CHECK(Inode(path) == inode);
    return 0;
}
