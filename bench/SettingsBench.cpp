// LoadSettings + SaveSettings of a 10,000-device table through the real settings store,
// beside a baseline that reads the same file, splits it into the same key/value pairs and
// writes them back with plain file I/O (read, write, fsync, rename). Both work in a
// temporary home on a RAM file system where there is one (/dev/shm), so the figures show
// the code's cost rather than the disk's; nothing waits, so the figures are CPU time.
#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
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
#include "settings/LoadSettings.h"
#include "settings/SaveSettings.h"
#include "settings/SettingsStore.h"

namespace {

constexpr std::int32_t kDevices = 10000;
const QString kApp = QStringLiteral("BenchHost");
const QString kPluginFile = QStringLiteral("Varnell.out.so");

struct Fields {
    QString Server;
    std::int32_t Port = 0;
    QString Password;
    bool DelayedStart = true;
    DeviceTable Devices;
    SettingsFields Ref() { return {Server, Port, Password, DelayedStart, Devices}; }
};

// A home of its own with the table stored once, made on first use and kept for the run.
const QString& StoreFile() {
    static const QString file = [] {
        static QTemporaryDir home(QFileInfo(QStringLiteral("/dev/shm")).isDir()
                                      ? QStringLiteral("/dev/shm/varnell-bench-XXXXXX")
                                      : QDir::tempPath() + QStringLiteral("/varnell-bench-XXXXXX"));
        qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
        Fields f;
        f.Server = QStringLiteral("knx-server.local");
        f.Port = 7003;
        f.Password = QStringLiteral("secret");
        f.Devices = DeviceTable(kDevices);
        for (std::int32_t k = 1; k <= kDevices; ++k) {
            VarnellDevice& d = f.Devices.Edit(k);
            d.Name = QStringLiteral("Device %1, floor %2").arg(k).arg(k % 7);
            d.GroupAddress = 2048 + k % 30000;
            d.Type = k % 2;
            d.DMXChannel = 1 + k % 1024;
        }
        SaveSettings(kApp, kPluginFile, f.Ref());
        return SettingsSection::FilePath(kApp);
    }();
    return file;
}

void Settings_LoadSave(benchmark::State& state) {
    const QString& file = StoreFile();
    Fields f;
    // The heap's peak over one round, measured outside the timed loop (counting slows
    // every allocation down).
    heap::StartPeak();
    LoadSettings(kApp, kPluginFile, f.Ref());
    SaveSettings(kApp, kPluginFile, f.Ref());
    const std::int64_t peak = heap::StopPeak();
    for (auto _ : state) {
        LoadSettings(kApp, kPluginFile, f.Ref());
        SaveSettings(kApp, kPluginFile, f.Ref());
    }
    if (f.Devices.UpperBound() != kDevices)
        state.SkipWithError("the table did not load");
    state.counters["file_bytes"] = static_cast<double>(QFileInfo(file).size());
    state.counters["peak_heap_bytes"] = static_cast<double>(peak);
}

// Each half alone, to show where the time goes.
void Settings_Load(benchmark::State& state) {
    StoreFile();
    Fields f;
    for (auto _ : state)
        LoadSettings(kApp, kPluginFile, f.Ref());
}

void Settings_Save(benchmark::State& state) {
    StoreFile();
    Fields f;
    LoadSettings(kApp, kPluginFile, f.Ref());
    for (auto _ : state)
        SaveSettings(kApp, kPluginFile, f.Ref());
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

BENCHMARK(Settings_BaselinePlainFileIo)
    ->Name("Settings/Baseline/PlainFileIo10000")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Settings_LoadSave)->Name("Settings/LoadSave10000")->Unit(benchmark::kMillisecond);

BENCHMARK(Settings_Load)->Name("Settings/Load10000")->Unit(benchmark::kMillisecond);
BENCHMARK(Settings_Save)->Name("Settings/Save10000")->Unit(benchmark::kMillisecond);

const int kRows[] = {
    AddComparison({"LoadSettings + SaveSettings, 10,000 devices (store file 1.6 MB)",
                   "Settings/LoadSave10000", "Settings/Baseline/PlainFileIo10000",
                   Comparison::Kind::TimeWithin, 3.0, "≤ 3×", 1, ""}),
};

}  // namespace
