// varnell-config's reading of a KNX project file of 10,000 group addresses whose devices use
// 20 MB of application programs, planned and saved into an empty settings store, beside a
// baseline that only inflates the parts the import reads with libzip (what `unzip -p` of
// those parts does). Both on a RAM file system where there is one (/dev/shm). Each iteration
// starts from no settings file.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <zip.h>

#include "bench/BenchSupport.h"
#include "bench/ComparisonTable.h"
#include "tools/config/ConfigStore.h"
#include "tools/config/ImportPlan.h"
#include "tools/config/KnxProject.h"

namespace {

constexpr int kDevices = 1000;
constexpr int kObjectsPerDevice = 10;  // 10,000 addresses, one per object
constexpr int kPrograms = 10;
constexpr int kProgramBytes = 2 * 1024 * 1024;  // each; half before the objects, half after
constexpr int kLamps = 1000;                    // devices 0..499: a switch and a dimmer object each
const QString kApp = QStringLiteral("KnxProjectBench");

struct Project {
    QString home;
    QString file;
    QString settingsFile;
    std::vector<std::string> partsRead;  // what the import inflates
};

QByteArray ProgramId(int p) {
    return "M-0083_A-00" + QByteArray::number(10 + p) + "-11-ABCD";
}

QByteArray HardwareProgramId(int p) {
    return "M-0083_H-00" + QByteArray::number(10 + p) + "-1_HP-00" + QByteArray::number(10 + p) +
           "-11-ABCD";
}

// An application program as the project tool stores it: parameters before the group objects,
// the dynamic part after them, each about half of kProgramBytes. Objects O-0 to O-9: O-0 a
// switch (type on the object), O-1 a brightness value (type on its reference), the others
// temperatures.
QByteArray Program(int p) {
    const QByteArray id = ProgramId(p);
    QByteArray xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<KNX "
        "xmlns=\"http://knx.org/xml/project/20\"><ManufacturerData><Manufacturer "
        "RefId=\"M-0083\"><ApplicationPrograms><ApplicationProgram Id=\"" +
        id + "\" ApplicationNumber=\"" + QByteArray::number(10 + p) + "\"><Static>\n<Parameters>\n";
    for (int n = 0; xml.size() < kProgramBytes / 2; ++n) {
        xml += "<Parameter Id=\"" + id + "_P-" + QByteArray::number(n) + "\" Name=\"Channel" +
               QByteArray::number(n % 64) + "Delay" + QByteArray::number(n) +
               "\" ParameterType=\"" + id + "_PT-Delay\" Text=\"Switch-off delay\" Value=\"" +
               QByteArray::number(n % 300) + "\" />\n";
    }
    xml += "</Parameters>\n<ComObjectTable>\n";
    for (int o = 0; o < kObjectsPerDevice; ++o) {
        xml += "<ComObject Id=\"" + id + "_O-" + QByteArray::number(o) + "\" Name=\"Object " +
               QByteArray::number(o) + "\" Number=\"" + QByteArray::number(o) + "\"" +
               (o == 0   ? QByteArray(" DatapointType=\"DPST-1-1\"")
                : o == 1 ? QByteArray()
                         : QByteArray(" DatapointType=\"DPST-9-1\"")) +
               " />\n";
    }
    xml += "</ComObjectTable>\n<ComObjectRefs>\n";
    for (int o = 0; o < kObjectsPerDevice; ++o) {
        xml += "<ComObjectRef Id=\"" + id + "_O-" + QByteArray::number(o) + "_R-" +
               QByteArray::number(o) + "\" RefId=\"" + id + "_O-" + QByteArray::number(o) + "\"" +
               (o == 1 ? QByteArray(" DatapointType=\"DPST-5-1\"") : QByteArray()) + " />\n";
    }
    xml += "</ComObjectRefs>\n</Static>\n<Dynamic>\n";
    for (int n = 0; xml.size() < kProgramBytes; ++n) {
        xml += "<choose ParamRefId=\"" + id + "_P-" + QByteArray::number(n) + "_R-" +
               QByteArray::number(n) + "\"><when test=\"1\"><ParameterRefRef RefId=\"" + id +
               "_P-" + QByteArray::number(n) + "_R-" + QByteArray::number(n) +
               "\" /></when></choose>\n";
    }
    return xml +
           "</Dynamic></ApplicationProgram></ApplicationPrograms></Manufacturer>"
           "</ManufacturerData></KNX>\n";
}

// 1,000 devices of ten objects, each object linked to an address of its own. The addresses
// of the first 500 devices' switch and brightness objects (the lamps) have no type of their
// own; of the others' two the addresses have one (a counter); every other address takes the
// object's temperature type.
QByteArray Installation() {
    QByteArray topology = "<Topology><Area Id=\"P-0123-0_A-1\" Address=\"1\">";
    QByteArray addresses = "<GroupAddresses><GroupRanges>";
    int ga = 0;
    for (int d = 0; d < kDevices; ++d) {
        if (d % 64 == 0)
            topology += (d ? "</Line>" : "") + QByteArray("<Line Id=\"P-0123-0_L-") +
                        QByteArray::number(d / 64) + "\" Address=\"" + QByteArray::number(d / 64) +
                        "\">";
        topology += "<DeviceInstance Id=\"P-0123-0_DI-" + QByteArray::number(d) + "\" Address=\"" +
                    QByteArray::number(d % 64) +
                    "\" ProductRefId=\"M-0083_H-0010-1_P-1\" Hardware2ProgramRefId=\"" +
                    HardwareProgramId(d % kPrograms) + "\"><ComObjectInstanceRefs>";
        for (int o = 0; o < kObjectsPerDevice; ++o, ++ga) {
            topology += "<ComObjectInstanceRef RefId=\"O-" + QByteArray::number(o) + "_R-" +
                        QByteArray::number(o) +
                        "\"><Connectors><Send GroupAddressRefId=\"P-0123-0_GA-" +
                        QByteArray::number(ga + 1) + "\" /></Connectors></ComObjectInstanceRef>";
            const int value = ga + 2049;  // from 1/0/1 on
            if (ga % 256 == 0)
                addresses +=
                    (ga ? "</GroupRange>" : "") + QByteArray("<GroupRange Id=\"P-0123-0_GR-") +
                    QByteArray::number(ga / 256) + "\" RangeStart=\"" + QByteArray::number(value) +
                    "\" RangeEnd=\"" + QByteArray::number(value + 255) + "\" Name=\"Range " +
                    QByteArray::number(ga / 256) + "\">";
            addresses += "<GroupAddress Id=\"P-0123-0_GA-" + QByteArray::number(ga + 1) +
                         "\" Address=\"" + QByteArray::number(value) + "\" Name=\"Raum " +
                         QByteArray::number(d) + " Küche " + QByteArray::number(o) + "\"" +
                         (o < 2 && d * 2 >= kLamps ? QByteArray(" DatapointType=\"DPST-12-1\"")
                                                   : QByteArray()) +
                         " />";
        }
        topology += "</ComObjectInstanceRefs></DeviceInstance>\n";
    }
    topology += "</Line></Area></Topology>\n";
    addresses += "</GroupRange></GroupRanges></GroupAddresses>\n";
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<KNX "
           "xmlns=\"http://knx.org/xml/project/20\"><Project Id=\"P-0123\"><Installations>"
           "<Installation Name=\"\">\n" +
           topology + addresses + "</Installation></Installations></Project></KNX>\n";
}

QByteArray Hardware() {
    QByteArray xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<KNX "
        "xmlns=\"http://knx.org/xml/project/20\"><ManufacturerData><Manufacturer "
        "RefId=\"M-0083\"><Hardware>";
    for (int p = 0; p < kPrograms; ++p)
        xml += "<Hardware Id=\"M-0083_H-00" + QByteArray::number(10 + p) +
               "-1\"><Hardware2Programs><Hardware2Program Id=\"" + HardwareProgramId(p) +
               "\"><ApplicationProgramRef RefId=\"" + ProgramId(p) +
               "\" /></Hardware2Program></Hardware2Programs></Hardware>";
    return xml + "</Hardware></Manufacturer></ManufacturerData></KNX>\n";
}

const Project& BenchProject() {
    static const Project project = [] {
        static QTemporaryDir home(QFileInfo(QStringLiteral("/dev/shm")).isDir()
                                      ? QStringLiteral("/dev/shm/varnell-knxproj-bench-XXXXXX")
                                      : QDir::tempPath() +
                                            QStringLiteral("/varnell-knxproj-bench-XXXXXX"));
        Project p;
        p.home = home.path();
        p.file = home.path() + QStringLiteral("/bench.knxproj");
        p.settingsFile =
            home.path() + QStringLiteral("/config/app-settings/") + kApp + QStringLiteral(".ini");
        QDir().mkpath(QFileInfo(p.settingsFile).absolutePath());
        std::vector<std::pair<std::string, QByteArray>> parts = {
            {"knx_master.xml",
             "<?xml version=\"1.0\"?><KNX "
             "xmlns=\"http://knx.org/xml/project/20\"><MasterData /></KNX>"},
            {"P-0123/project.xml",
             "<?xml version=\"1.0\"?><KNX xmlns=\"http://knx.org/xml/project/20\"><Project "
             "Id=\"P-0123\"><ProjectInformation Name=\"Bench\" GroupAddressStyle=\"ThreeLevel\" "
             "/></Project></KNX>"},
            {"P-0123/0.xml", Installation()},
            {"M-0083/Hardware.xml", Hardware()},
        };
        for (int i = 0; i < kPrograms; ++i)
            parts.push_back({"M-0083/" + ProgramId(i).toStdString() + ".xml", Program(i)});
        for (std::size_t i = 1; i < parts.size(); ++i)
            p.partsRead.push_back(parts[i].first);
        int code = 0;
        zip_t* archive =
            zip_open(QFile::encodeName(p.file).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        if (!archive)
            qFatal("cannot create the project file");
        for (const auto& [name, data] : parts) {
            zip_source_t* source = zip_source_buffer(archive, data.constData(),
                                                     static_cast<zip_uint64_t>(data.size()), 0);
            if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0)
                qFatal("cannot add a part");
        }
        if (zip_close(archive) != 0)
            qFatal("cannot write the project file");
        return p;
    }();
    return project;
}

// What `varnell-config import` does with a project file: read it, plan, save.
void KnxProject_Import(benchmark::State& state) {
    const Project& project = BenchProject();
    const BenchHome home(project.home);
    const QString plugin = QStringLiteral("Varnell.out.so");
    if (config::ConfigStore(kApp, plugin).FilePath() != project.settingsFile) {
        state.SkipWithError("the store is not in the benchmark's home");
        return;
    }
    std::size_t added = 0;
    std::size_t rows = 0;
    std::string error;
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(project.settingsFile);
        state.ResumeTiming();
        config::GroupAddressExport file;
        config::ExportProblem problem;
        if (!config::ReadKnxProject(project.file, {}, &file, &problem)) {
            error = "cannot read the project: " + problem.reason.toStdString();
            break;
        }
        config::ConfigStore store(kApp, plugin);
        const DeviceTable before = store.LoadDevices();
        const config::ImportPlan plan = config::PlanImport(before, file, {});
        if (!plan.error.isEmpty()) {
            error = "the plan failed: " + plan.error.toStdString();
            break;
        }
        store.SetDevices(before, plan.table);
        store.Commit();
        added = plan.added.size();
        rows = file.rows.size();
    }
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    // The row stands only if every lamp address became a device and the store holds them.
    const std::int32_t devices =
        config::ConfigStore(kApp, QStringLiteral("Varnell.out.so")).LoadDevices().UpperBound();
    if (rows != static_cast<std::size_t>(kDevices * kObjectsPerDevice))
        state.SkipWithError("the project did not give 10,000 addresses");
    else if (added != static_cast<std::size_t>(kLamps) || devices != kLamps)
        state.SkipWithError("the store does not hold the 1,000 lamps");
    state.counters["devices"] = devices;
    state.counters["file_bytes"] = static_cast<double>(QFileInfo(project.file).size());
}

// Only the reading of the project file, to show how the time divides.
void KnxProject_Read(benchmark::State& state) {
    const Project& project = BenchProject();
    std::size_t rows = 0;
    for (auto _ : state) {
        config::GroupAddressExport file;
        config::ExportProblem problem;
        if (!config::ReadKnxProject(project.file, {}, &file, &problem)) {
            state.SkipWithError("cannot read the project");
            return;
        }
        rows = file.rows.size();
    }
    if (rows != static_cast<std::size_t>(kDevices * kObjectsPerDevice))
        state.SkipWithError("the project did not give 10,000 addresses");
}

// Inflating the parts the import reads, whole, with libzip: the work no reader can avoid.
void KnxProject_BaselineInflate(benchmark::State& state) {
    const Project& project = BenchProject();
    const QByteArray path = QFile::encodeName(project.file);
    std::vector<char> buffer(64 * 1024);
    double inflated = 0;
    for (auto _ : state) {
        int code = 0;
        zip_t* archive = zip_open(path.constData(), ZIP_RDONLY, &code);
        if (!archive) {
            state.SkipWithError("cannot open the project file");
            return;
        }
        inflated = 0;
        for (const std::string& name : project.partsRead) {
            zip_file_t* part = zip_fopen(archive, name.c_str(), 0);
            if (!part) {
                state.SkipWithError("cannot open a part");
                zip_discard(archive);
                return;
            }
            zip_int64_t n = 0;
            while ((n = zip_fread(part, buffer.data(), buffer.size())) > 0)
                inflated += static_cast<double>(n);
            zip_fclose(part);
        }
        zip_discard(archive);
    }
    if (inflated < kPrograms * static_cast<double>(kProgramBytes))
        state.SkipWithError("the parts inflated to less than the programs' 20 MB");
    state.counters["inflated_bytes"] = inflated;
}

BENCHMARK(KnxProject_BaselineInflate)
    ->Name("Config/Baseline/InflateProjectParts")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(KnxProject_Import)->Name("Config/ImportKnxProject10000")->Unit(benchmark::kMillisecond);
BENCHMARK(KnxProject_Read)->Name("Config/ReadKnxProject10000")->Unit(benchmark::kMillisecond);

const int kRows[] = {
    AddComparison({"varnell-config import of a 10,000-address project file (20 MB of programs)",
                   "Config/ImportKnxProject10000", "Config/Baseline/InflateProjectParts",
                   Comparison::Kind::TimeWithin, 3.0, "≤ 3×", 1, ""}),
};

}  // namespace
