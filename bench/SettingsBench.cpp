// LoadSettings + SaveSettings of a 10,000-device table through the real settings store,
// beside a baseline that reads the same file, splits it into the same key/value pairs and
// writes them back with plain file I/O (read, write, fsync, rename). Both work in a
// temporary home on a RAM file system where there is one (/dev/shm), so the figures show
// the code's cost rather than the disk's; nothing waits, so the figures are CPU time.
//
// Then the contents that made the store's time grow with the square of the file: a load of
// a file whose 120,000 other keys were crafted to collide in the store's previous key index
// (an unseeded hash with linear probing), beside the same number of ordinary keys; and a
// registration over a class registry that repeats one key 20,000 times, beside one with
// 20,000 distinct keys.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "bench/ComparisonTable.h"
#include "bench/HeapCounter.h"
#include "model/DeviceTable.h"
#include "model/PluginError.h"
#include "runtime/Registry.h"
#include "settings/LoadSettings.h"
#include "settings/SaveSettings.h"
#include "settings/SettingsStore.h"

namespace {

constexpr std::int32_t kDevices = 10000;
const QString kApp = QStringLiteral("BenchHost");
const QString kPluginFile = QStringLiteral("Varnell.out.so");

// The settings and the table a load fills and a save writes.
using Fields = PluginConfiguration;

// Loads into f as Init does (what was read stays in f); throws the load's error, if any.
void Load(const QString& app, Fields& f) {
    ConfigurationLoad load = LoadSettings(app, kPluginFile, std::move(f));
    f = std::move(load.Values);
    if (load.Error)
        throw std::move(*load.Error);
}

// A home of its own with the table stored once, made on first use and kept for the run.
const QString& StoreFile() {
    static const QString file = [] {
        static QTemporaryDir home(QFileInfo(QStringLiteral("/dev/shm")).isDir()
                                      ? QStringLiteral("/dev/shm/varnell-bench-XXXXXX")
                                      : QDir::tempPath() + QStringLiteral("/varnell-bench-XXXXXX"));
        qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
        Fields f;
        f.Settings.Server = QStringLiteral("knx-server.local");
        f.Settings.Port = 7003;
        f.Settings.Password = QStringLiteral("secret");
        f.Devices = DeviceTable(kDevices);
        for (std::int32_t k = 1; k <= kDevices; ++k) {
            VarnellDevice& d = f.Devices.Edit(k);
            d.Name = QStringLiteral("Device %1, floor %2").arg(k).arg(k % 7);
            d.GroupAddress = 2048 + k % 30000;
            d.Type = k % 2;
            d.DMXChannel = 1 + k % 1024;
        }
        SaveSettings(kApp, kPluginFile, f);
        return SettingsSection::FilePath(kApp);
    }();
    return file;
}

// The store keeps its last unchanged parse of a file for the next reader of the same file
// (Term's save takes what Init's load parsed). A row that measures loads one after another,
// each as Init in a new process does it, reads a small file of another application before each
// load, so that every load parses its file again; both sides of a comparison pay the same.
void ForgetKeptParse(benchmark::State& state) {
    static const QString app = QStringLiteral("BenchOther");
    static const bool written = [] {
        QDir().mkpath(SettingsSection::Folder());
        QFile file(SettingsSection::FilePath(app));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write("[Other]\nKey=1\n") > 0;
    }();
    if (!written || SettingsSection(app, QStringLiteral("Other")).Read(QStringLiteral("Key")) !=
                        QStringLiteral("1"))
        state.SkipWithError("cannot read the other application's file");
}

// Runs LoadSettings, then SaveSettings with the server name changed (a save that changes
// nothing writes nothing), so that every save writes the whole file. False with the row
// marked when the store refuses.
bool LoadAndSave(benchmark::State& state, Fields& f, bool load, bool save, int round) {
    try {
        if (load)
            Load(kApp, f);
        if (save) {
            f.Settings.Server =
                round % 2 ? QStringLiteral("knx-server.local") : QStringLiteral("knx-other.local");
            SaveSettings(kApp, kPluginFile, f);
        }
    } catch (const PluginError& e) {
        state.SkipWithError(("the store failed: " + e.description.toStdString()).c_str());
        return false;
    }
    return true;
}

// Whether the file holds the table and the server name the last save wrote.
bool Saved(const Fields& f) {
    Fields again;
    try {
        Load(kApp, again);
    } catch (const PluginError&) {
        return false;
    }
    return again.Settings.Server == f.Settings.Server && again.Devices.UpperBound() == kDevices &&
           again.Devices[kDevices].Name == f.Devices[kDevices].Name;
}

void Settings_LoadSave(benchmark::State& state) {
    const QString& file = StoreFile();
    Fields f;
    // The heap's peak over one round, measured outside the timed loop (counting slows
    // every allocation down).
    heap::StartPeak();
    const bool first = LoadAndSave(state, f, true, true, 0);
    const std::int64_t peak = heap::StopPeak();
    if (!first)
        return;
    int round = 0;
    for (auto _ : state) {
        if (!LoadAndSave(state, f, true, true, ++round))
            return;
    }
    if (f.Devices.UpperBound() != kDevices || !Saved(f))
        state.SkipWithError("the table did not load or the save did not reach the file");
    state.counters["file_bytes"] = static_cast<double>(QFileInfo(file).size());
    state.counters["peak_heap_bytes"] = static_cast<double>(peak);
}

// Each half alone, to show where the time goes.
void Settings_Load(benchmark::State& state) {
    StoreFile();
    Fields f;
    for (auto _ : state) {
        ForgetKeptParse(state);
        if (!LoadAndSave(state, f, true, false, 0))
            return;
    }
    if (f.Devices.UpperBound() != kDevices)
        state.SkipWithError("the table did not load");
}

void Settings_Save(benchmark::State& state) {
    StoreFile();
    Fields f;
    if (!LoadAndSave(state, f, true, false, 0))
        return;
    int round = 0;
    for (auto _ : state) {
        if (!LoadAndSave(state, f, false, true, ++round))
            return;
    }
    if (!Saved(f))
        state.SkipWithError("the save did not reach the file");
}

// Term's merging save of a session that changed the server (each round to another name, so
// that every save writes), decided under the store's lock on the content it replaces: the
// whole table is read as Init reads it there and compared with what Init loaded.
void Settings_TermSave(benchmark::State& state) {
    StoreFile();
    Fields loaded;
    if (!LoadAndSave(state, loaded, true, false, 0))
        return;
    Fields session = loaded;
    // A name no save wrote before, so that each round's differs from what Init read.
    static int saves = 0;
    for (auto _ : state) {
        session.Settings.Server = QStringLiteral("knx-term-%1.local").arg(++saves);
        try {
            SaveSettings(kApp, kPluginFile, session, loaded);
        } catch (const PluginError& e) {
            state.SkipWithError(("the store failed: " + e.description.toStdString()).c_str());
            return;
        }
    }
    if (!Saved(session))
        state.SkipWithError("the save did not reach the file");
}

bool ReadFile(const std::string& path, std::string* out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    out->clear();
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        out->append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return n == 0;
}

bool WriteFile(const std::string& path, const std::string& text) {
    const std::string scratch = path + ".baseline";
    const int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                    ::fsync(fd) == 0;
    ::close(fd);
    return ok && ::rename(scratch.c_str(), path.c_str()) == 0;
}

// The same text read and written with plain file I/O: every "key=value" line split at its
// "=" into a pair of strings, the pairs joined again and written to a copy of the file.
void Settings_BaselinePlainFileIo(benchmark::State& state) {
    const std::string source = StoreFile().toStdString();
    const std::string copy = source + ".copy";
    std::string text;
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string out;
    for (auto _ : state) {
        if (!ReadFile(source, &text)) {
            state.SkipWithError("cannot read the file");
            break;
        }
        pairs.clear();
        for (std::string_view rest(text); !rest.empty();) {
            const std::size_t end = rest.find('\n');
            const std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            const std::size_t equals = line.find('=');
            if (equals != std::string_view::npos)
                pairs.emplace_back(line.substr(0, equals), line.substr(equals + 1));
        }
        out.clear();
        out += "[Plugins]\n";
        for (const auto& [key, value] : pairs) {
            out += key;
            out += '=';
            out += value;
            out += '\n';
        }
        if (!WriteFile(copy, out)) {
            state.SkipWithError("cannot write the file");
            break;
        }
    }
    benchmark::DoNotOptimize(pairs.data());
    state.counters["pairs"] = static_cast<double>(pairs.size());
}

// --- Keys crafted against the previous key index ---

constexpr int kCraftedKeys = 120000;
const QString kCraftedApp = QStringLiteral("BenchCrafted");
const QString kOrdinaryApp = QStringLiteral("BenchOrdinary");

// The previous index: FNV-1a over the UTF-16 units of "section/key", folded to 32 bits, its
// low bits the first slot of a linearly probed table sized to the file's lines.
constexpr std::uint64_t kFnvSeed = 0xcbf29ce484222325ULL;
std::uint64_t Fnv(std::uint64_t hash, char16_t unit) {
    return (hash ^ unit) * 0x100000001b3ULL;
}
std::uint64_t Fnv(std::uint64_t hash, std::string_view text) {
    for (const char c : text)
        hash = Fnv(hash, static_cast<char16_t>(static_cast<unsigned char>(c)));
    return hash;
}

// A file with a few devices and kCraftedKeys keys in a section of their own: keys made to
// start in one narrow window of the previous index (one 64th of its slots), so that it
// probed through one run of all of them, or ordinary keys of the same length.
QByteArray MakeCraftedFile(bool crafted) {
    QByteArray text =
        "[Plugins]\nVarnell.out.so\\Server=knx\nVarnell.out.so\\Port=7003\n"
        "Varnell.out.so\\EntryCount=10\n";
    for (int k = 1; k <= 10; ++k) {
        text += "Varnell.out.so\\EntryName_" + QByteArray::number(k) + "=Device " +
                QByteArray::number(k) + "\nVarnell.out.so\\EntryDMXAddress_" +
                QByteArray::number(k) + "=" + QByteArray::number(k) + "\n";
    }
    text += "[Crafted]\n";
    const std::size_t lines = 24 + kCraftedKeys;
    std::size_t slotCount = 16;
    while (slotCount * 3 < lines * 4)
        slotCount *= 2;
    const std::uint64_t window = slotCount / 64;
    constexpr std::string_view kAlphabet =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    const std::uint64_t section = Fnv(Fnv(kFnvSeed, "Crafted"), u'/');
    int made = 0;
    for (int prefix = 0; made < kCraftedKeys; ++prefix) {
        const QByteArray head = "K" + QByteArray::number(prefix).rightJustified(6, '0');
        const std::uint64_t h = Fnv(section, std::string_view(head.constData(), head.size()));
        int taken = 0;
        for (const char a : kAlphabet) {
            const std::uint64_t ha = Fnv(h, static_cast<char16_t>(a));
            for (const char b : kAlphabet) {
                const std::uint64_t hb = Fnv(ha, static_cast<char16_t>(b));
                const auto folded = static_cast<std::uint32_t>(hb ^ (hb >> 32));
                if (crafted && (folded & (slotCount - 1)) >= window)
                    continue;
                text += head + a + b + "=" + QByteArray::number(made) + "\n";
                if (++made == kCraftedKeys || ++taken == 8)
                    break;
            }
            if (made == kCraftedKeys || taken == 8)
                break;
        }
    }
    return text;
}

const QByteArray& CraftedFile(bool crafted) {
    static const QByteArray craftedText = MakeCraftedFile(true);
    static const QByteArray ordinaryText = MakeCraftedFile(false);
    return crafted ? craftedText : ordinaryText;
}

void WriteSettingsFile(const QString& app, const QByteArray& text) {
    StoreFile();  // the bench's home
    QDir().mkpath(SettingsSection::Folder());
    QFile file(SettingsSection::FilePath(app));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text);
}

void LoadCrafted(benchmark::State& state, const QString& app, bool crafted) {
    static const bool written = [] {
        WriteSettingsFile(kCraftedApp, CraftedFile(true));
        WriteSettingsFile(kOrdinaryApp, CraftedFile(false));
        return true;
    }();
    (void)written;
    Fields f;
    for (auto _ : state) {
        ForgetKeptParse(state);
        try {
            Load(app, f);
        } catch (const PluginError& e) {
            state.SkipWithError(("LoadSettings failed: " + e.description.toStdString()).c_str());
            return;
        }
    }
    // The load did the work it claims: the table, and the other keys read back through the
    // same store.
    const SettingsSection other(app, QStringLiteral("Crafted"));
    const QByteArray& text = CraftedFile(crafted);
    const qsizetype last = text.lastIndexOf("\nK") + 1;
    const QByteArray lastKey = text.mid(last, text.indexOf('=', last) - last);
    if (f.Devices.UpperBound() != 10 || f.Devices[10].DMXChannel != 10 ||
        other.Read(QString::fromLatin1(lastKey)) != QString::number(kCraftedKeys - 1)) {
        state.SkipWithError("the file did not load completely");
    }
    state.counters["keys"] = kCraftedKeys;
}

void Settings_LoadCraftedKeys(benchmark::State& state) {
    LoadCrafted(state, kCraftedApp, true);
}

void Settings_LoadOrdinaryKeys(benchmark::State& state) {
    LoadCrafted(state, kOrdinaryApp, false);
}

// --- A class registry that repeats a key ---

constexpr int kRepeats = 20000;

rt::Guid BenchId(std::uint32_t n) {
    return rt::Guid{n, 0xBE7C, 0x4A11, {1, 2, 3, 4, 5, 6, 7, 8}};
}

const rt::LibraryDesc& BenchLibrary() {
    static const rt::LibraryDesc library{
        .name = "BenchLib",
        .libid = BenchId(1),
        .interfaces = {{.name = "_Main", .iid = BenchId(2), .dual = true, .members = {}}},
        .classes = {{.name = "Main",
                     .progId = "BenchLib.Main",
                     .clsid = BenchId(3),
                     .defaultInterface = "_Main"}},
    };
    return library;
}

// The registry before each registration: the class's module line repeated (an old editor's
// or tool's leftovers), or as many lines of distinct other classes.
QByteArray RegistryFile(bool repeated) {
    QByteArray text = "[Classes]\n";
    for (int i = 0; i < kRepeats; ++i) {
        const std::string id = BenchId(repeated ? 3 : 1000 + i).ToString();
        text += QByteArray::fromStdString(id.substr(1, id.size() - 2)) + "\\Module=/old/" +
                QByteArray::number(i) + ".so\n";
    }
    return text;
}

void Register(benchmark::State& state, bool repeated) {
    StoreFile();  // the bench's home
    const QString path = QString::fromStdString(rt::ClassRegistry::Location());
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray before = RegistryFile(repeated);
    for (auto _ : state) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(before) != before.size()) {
            state.SkipWithError("cannot write the registry");
            return;
        }
        file.close();
        rt::ErrorInfo error;
        if (rt::ClassRegistry::Register(BenchLibrary(), "/bench/BenchLib.so", &error) != rt::kOk) {
            state.SkipWithError("Register failed");
            return;
        }
    }
    // Registered, and the class's old lines gone (all of them when repeated).
    const std::optional<rt::ClassRegistration> found =
        rt::ClassRegistry::FindByProgId("BenchLib.Main");
    QFile file(path);
    const QByteArray after = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    const qsizetype oldLines = after.count("\\Module=/old/");
    if (!found || found->modulePath != "/bench/BenchLib.so" ||
        oldLines != (repeated ? 0 : kRepeats))
        state.SkipWithError("the registration did not do what it claims");
    state.counters["lines"] = kRepeats;
}

void Registry_RegisterRepeatedKey(benchmark::State& state) {
    Register(state, true);
}

void Registry_RegisterDistinctKeys(benchmark::State& state) {
    Register(state, false);
}

BENCHMARK(Settings_BaselinePlainFileIo)
    ->Name("Settings/Baseline/PlainFileIo10000")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Settings_LoadSave)->Name("Settings/LoadSave10000")->Unit(benchmark::kMillisecond);

BENCHMARK(Settings_Load)->Name("Settings/Load10000")->Unit(benchmark::kMillisecond);
BENCHMARK(Settings_Save)->Name("Settings/Save10000")->Unit(benchmark::kMillisecond);
BENCHMARK(Settings_TermSave)->Name("Settings/TermSave10000")->Unit(benchmark::kMillisecond);

BENCHMARK(Settings_LoadCraftedKeys)
    ->Name("Settings/Load/CraftedKeys120000")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Settings_LoadOrdinaryKeys)
    ->Name("Settings/Load/OrdinaryKeys120000")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Registry_RegisterRepeatedKey)
    ->Name("Registry/Register/RepeatedKey20000")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Registry_RegisterDistinctKeys)
    ->Name("Registry/Register/DistinctKeys20000")
    ->Unit(benchmark::kMillisecond);

const int kRows[] = {
    AddComparison({"LoadSettings + SaveSettings, 10,000 devices (store file 1.6 MB)",
                   "Settings/LoadSave10000", "Settings/Baseline/PlainFileIo10000",
                   Comparison::Kind::TimeWithin, 3.0, "≤ 3×", 1, ""}),
    AddComparison({"Term's merging save (decided under the lock), 10,000 devices, beside the "
                   "plain SaveSettings",
                   "Settings/TermSave10000", "Settings/Save10000", Comparison::Kind::TimeWithin,
                   1.5, "≤ 1.5×", 1, ""}),
    AddComparison({"LoadSettings of a file with 120,000 keys crafted to collide in the previous "
                   "key index, beside 120,000 ordinary keys",
                   "Settings/Load/CraftedKeys120000", "Settings/Load/OrdinaryKeys120000",
                   Comparison::Kind::TimeWithin, 1.5, "≤ 1.5× (linear for any content)", 1, ""}),
    AddComparison({"Registration over a class registry that repeats one key 20,000 times, "
                   "beside 20,000 distinct keys",
                   "Registry/Register/RepeatedKey20000", "Registry/Register/DistinctKeys20000",
                   Comparison::Kind::TimeWithin, 1.5, "≤ 1.5× (linear for any content)", 1, ""}),
};

}  // namespace
