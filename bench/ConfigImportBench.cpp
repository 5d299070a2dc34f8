// varnell-config's import of a KNX project's group-address export of 10,000 addresses into an
// empty settings store, and the save, beside a baseline that reads the same file and writes
// the same settings with plain file I/O (read, split, write, fsync, rename). Both work in a
// temporary home on a RAM file system where there is one (/dev/shm), so the figures show the
// code's cost rather than the disk's. Each iteration starts from no settings file.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "bench/BenchSupport.h"
#include "bench/ComparisonTable.h"
#include "tools/config/ConfigCommandLine.h"
#include "tools/config/ConfigRunner.h"
#include "tools/config/ConfigStore.h"

namespace {

constexpr int kAddresses = 10000;
const QString kApp = QStringLiteral("ImportBench");

struct Files {
    QString home;          // the temporary home
    QString exportFile;    // the group-address export
    QString settingsFile;  // where the import saves
    QString baselineFile;  // where the baseline writes
};

// The project tool's CSV export, three-level layout, semicolon separated, every field quoted,
// UTF-8 with its mark and CR LF, as the tool writes it: range rows for every main and middle
// group, then 10,000 addresses (from 1/0/0 on), dimmers and switches alternating. A DMX channel
// column has been added to it (in a spreadsheet, say): channels assigned in address order would run
// past 1024 long before 10,000 devices, so the channels repeat 1 to 1024. Made once per run.
const Files& BenchFiles() {
    static const Files files = [] {
        static QTemporaryDir home(QFileInfo(QStringLiteral("/dev/shm")).isDir()
                                      ? QStringLiteral("/dev/shm/varnell-import-bench-XXXXXX")
                                      : QDir::tempPath() +
                                            QStringLiteral("/varnell-import-bench-XXXXXX"));
        QByteArray csv =
            "\xEF\xBB\xBF\"Main\";\"Middle\";\"Sub\";\"Address\";\"Central\";\"Unfiltered\";"
            "\"Description\";\"DatapointType\";\"Security\";\"DMX channel\"\r\n";
        int written = 0;
        for (int main = 1; main < 32 && written < kAddresses; ++main) {
            csv += QStringLiteral(
                       "\"Floor %1\";\"\";\"\";\"%1/-/-\";\"\";\"\";\"\";\"\";\"Auto\";\"\"\r\n")
                       .arg(main)
                       .toUtf8();
            for (int middle = 0; middle < 8 && written < kAddresses; ++middle) {
                csv += QStringLiteral(
                           "\"\";\"Room "
                           "%1.%2\";\"\";\"%1/%2/-\";\"\";\"\";\"\";\"\";\"Auto\";\"\"\r\n")
                           .arg(main)
                           .arg(middle)
                           .toUtf8();
                for (int sub = 0; sub < 256 && written < kAddresses; ++sub, ++written) {
                    csv += QStringLiteral(
                               "\"\";\"\";\"Lamp %1, Küche %2\";\"%3/%4/%5\";\"\";\"\";"
                               "\"ceiling\";\"%6\";\"Auto\";\"%7\"\r\n")
                               .arg(written + 1)
                               .arg(sub)
                               .arg(main)
                               .arg(middle)
                               .arg(sub)
                               .arg(written % 2 == 0 ? QStringLiteral("DPST-5-1")
                                                     : QStringLiteral("DPST-1-1"))
                               .arg(written % 1024 + 1)
                               .toUtf8();
                }
            }
        }
        Files f;
        f.home = home.path();
        f.exportFile = home.path() + QStringLiteral("/export.csv");
        QFile out(f.exportFile);
        if (!out.open(QIODevice::WriteOnly) || out.write(csv) != csv.size())
            qFatal("cannot write the export");
        f.settingsFile =
            home.path() + QStringLiteral("/config/app-settings/") + kApp + QStringLiteral(".ini");
        f.baselineFile = home.path() + QStringLiteral("/baseline.ini");
        QDir().mkpath(QFileInfo(f.settingsFile).absolutePath());
        return f;
    }();
    return files;
}

void Config_Import(benchmark::State& state) {
    const Files& files = BenchFiles();
    const BenchHome home(files.home);
    if (config::ConfigStore(kApp, QStringLiteral("Varnell.out.so")).FilePath() !=
        files.settingsFile) {
        state.SkipWithError("the store is not in the benchmark's home");
        return;
    }
    config::ConfigCommand command;
    command.app = kApp;
    config::ImportCommand import;
    import.file = files.exportFile;
    command.command = import;
    qint64 printed = 0;
    QString added;  // the report's count of devices added
    std::string errors;
    const config::ConfigOutput output{[&](const QString& line) {
                                          printed += line.size();
                                          if (line.startsWith(QStringLiteral("Added: ")))
                                              added = line;
                                      },
                                      [&](const QString& line) { errors += line.toStdString(); },
                                      [&](const QByteArray& bytes) { printed += bytes.size(); }};
    int code = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(files.settingsFile);
        added.clear();
        state.ResumeTiming();
        code = config::RunConfigCommand(command, output);
        if (code != config::kExitDone)
            break;
    }
    if (code != config::kExitDone) {
        const std::string why = "the import failed: " + errors;
        state.SkipWithError(why.c_str());
        return;
    }
    // The row stands only if the last run added every address and the store now holds them.
    const std::int32_t devices =
        config::ConfigStore(kApp, QStringLiteral("Varnell.out.so")).LoadDevices().UpperBound();
    if (!added.startsWith(QStringLiteral("Added: %1 devices").arg(kAddresses)))
        state.SkipWithError("the import did not add 10,000 devices");
    else if (devices != kAddresses)
        state.SkipWithError("the table does not hold 10,000 devices");
    state.counters["devices"] = devices;
    state.counters["export_bytes"] = static_cast<double>(QFileInfo(files.exportFile).size());
    state.counters["settings_bytes"] = static_cast<double>(QFileInfo(files.settingsFile).size());
    benchmark::DoNotOptimize(printed);
}

// The same command with --dry-run: reading, planning and the report, without the save, to
// show how the time divides between the import and the store.
void Config_ImportDryRun(benchmark::State& state) {
    const Files& files = BenchFiles();
    const BenchHome home(files.home);
    QFile::remove(files.settingsFile);
    config::ConfigCommand command;
    command.app = kApp;
    config::ImportCommand import;
    import.file = files.exportFile;
    import.dryRun = true;
    command.command = import;
    QString last;
    std::string errors;
    const config::ConfigOutput output{[&](const QString& line) { last = line; },
                                      [&](const QString& line) { errors += line.toStdString(); },
                                      [&](const QByteArray&) {}};
    int code = 0;
    for (auto _ : state) {
        code = config::RunConfigCommand(command, output);
        if (code != config::kExitDone)
            break;
    }
    if (code != config::kExitDone) {
        const std::string why = "the import failed: " + errors;
        state.SkipWithError(why.c_str());
    } else if (!last.contains(QStringLiteral("would hold 10000 devices"))) {
        const std::string why = "the plan does not hold 10,000 devices: " + last.toStdString();
        state.SkipWithError(why.c_str());
    }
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
    const std::string scratch = path + ".scratch";
    const int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                    ::fsync(fd) == 0;
    ::close(fd);
    return ok && ::rename(scratch.c_str(), path.c_str()) == 0;
}

// main/middle/sub as main * 2048 + middle * 256 + sub.
int AddressValue(std::string_view text) {
    int parts[3] = {};
    const char* at = text.data();
    const char* end = text.data() + text.size();
    for (int& part : parts) {
        at = std::from_chars(at, end, part).ptr;
        if (at < end)
            ++at;  // the "/"
    }
    return parts[0] * 2048 + parts[1] * 256 + parts[2];
}

// The same export read with plain file I/O: lines split at ";" into fields, the quotes taken
// off (and the line's CR), range rows passed over; the same settings keys (count, then name,
// address, type and channel of each device) written to a fresh file.
void Config_BaselinePlainFileIo(benchmark::State& state) {
    const Files& files = BenchFiles();
    const std::string source = files.exportFile.toStdString();
    const std::string target = files.baselineFile.toStdString();
    std::string text;
    std::vector<std::string_view> fields;
    std::string out;
    int devices = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ::unlink(target.c_str());
        state.ResumeTiming();
        if (!ReadFile(source, &text)) {
            state.SkipWithError("cannot read the export");
            break;
        }
        out.clear();
        std::string body;
        devices = 0;
        bool header = true;
        for (std::string_view rest(text); !rest.empty();) {
            const std::size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            if (header) {
                header = false;
                continue;
            }
            fields.clear();
            for (std::size_t from = 0;;) {
                const std::size_t semi = line.find(';', from);
                std::string_view field = line.substr(from, semi - from);
                if (field.size() >= 2 && field.front() == '"')
                    field = field.substr(1, field.size() - 2);
                fields.push_back(field);
                if (semi == std::string_view::npos)
                    break;
                from = semi + 1;
            }
            if (fields.size() < 10 || fields[3].find('-') != std::string_view::npos)
                continue;  // a range row
            ++devices;
            const std::string k = std::to_string(devices);
            body += "Varnell.out.so\\EntryName_" + k + "=\"" + std::string(fields[2]) + "\"\n";
            body += "Varnell.out.so\\EntryGroupAddress_" + k + "=" +
                    std::to_string(AddressValue(fields[3])) + "\n";
            body += "Varnell.out.so\\EntryType_" + k + "=" + (fields[7] == "DPST-5-1" ? "0" : "1") +
                    "\n";
            body += "Varnell.out.so\\EntryDMXAddress_" + k + "=" + std::string(fields[9]) + "\n";
        }
        out += "[Plugins]\nVarnell.out.so\\EntryCount=" + std::to_string(devices) + "\n";
        out += body;
        if (!WriteFile(target, out)) {
            state.SkipWithError("cannot write the settings");
            break;
        }
    }
    if (devices != kAddresses)
        state.SkipWithError("the baseline did not read 10,000 addresses");
    state.counters["devices"] = devices;
}

BENCHMARK(Config_BaselinePlainFileIo)
    ->Name("Config/Baseline/PlainFileIo10000")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Config_Import)->Name("Config/Import10000")->Unit(benchmark::kMillisecond);
BENCHMARK(Config_ImportDryRun)->Name("Config/ImportDryRun10000")->Unit(benchmark::kMillisecond);

const int kRows[] = {
    AddComparison({"varnell-config import of a 10,000-address export and save (CSV 0.8 MB)",
                   "Config/Import10000", "Config/Baseline/PlainFileIo10000",
                   Comparison::Kind::TimeWithin, 3.0, "≤ 3×", 1, ""}),
    // The import's own part (read, decode, plan, report): with room for the store's save
    // within the whole import's 3×.
    AddComparison({"varnell-config import --dry-run of the same export (everything but the save)",
                   "Config/ImportDryRun10000", "Config/Baseline/PlainFileIo10000",
                   Comparison::Kind::TimeWithin, 1.5, "≤ 1.5×", 1, ""}),
};

}  // namespace
