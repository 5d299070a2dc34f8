// The import planner in-process, as tables of cases: which rows become devices on which
// channels under which names, what is skipped and why, and when the plan fails.
#include <gtest/gtest.h>

#include "model/DeviceType.h"
#include "tools/config/ImportPlan.h"

namespace config {
namespace {

ExportRow Row(int line, const char* name, std::int32_t address, const char* type,
              const char* function = "", bool stateRole = false) {
    ExportRow row;
    row.line = line;
    row.name = QString::fromUtf8(name);
    row.address = address;
    row.typeText = QString::fromUtf8(type);
    row.function = QString::fromUtf8(function);
    row.stateRole = stateRole;
    return row;
}

constexpr std::int32_t Ga(int main, int middle, int sub) {
    return main * 2048 + middle * 256 + sub;
}

struct Device {
    QString name;
    std::int32_t address;
    std::int32_t type;
    std::int32_t channel;
    bool operator==(const Device&) const = default;
};

void PrintTo(const Device& d, std::ostream* os) {
    *os << d.name.toStdString() << " " << d.address << " type " << d.type << " channel "
        << d.channel;
}

std::vector<Device> Devices(const DeviceTable& table) {
    std::vector<Device> out;
    for (std::int32_t k = 1; k <= table.UpperBound(); ++k)
        out.push_back({table[k].Name, table[k].GroupAddress, table[k].Type, table[k].DMXChannel});
    return out;
}

GroupAddressExport Project(std::vector<ExportRow> rows) {
    GroupAddressExport file;
    file.rows = std::move(rows);
    return file;
}

// A project with functions: a light with switching, its state, relative dimming (no device
// type) and brightness value; a second light; an address of no function.
const GroupAddressExport kLights = Project({
    Row(10, "Hall switching", Ga(1, 2, 3), "DPST-1-1", "Hall light"),
    Row(11, "Hall switch state", Ga(1, 2, 4), "DPST-1-1", "Hall light", true),
    Row(12, "Hall dimming", Ga(1, 2, 6), "DPST-3-7", "Hall light"),
    Row(13, "Hall brightness", Ga(1, 2, 5), "DPST-5-1", "Hall light"),
    Row(14, "Hall brightness state", Ga(1, 2, 7), "DPST-5-1", "Hall light", true),
    Row(20, "Desk", Ga(1, 3, 1), "DPST-1-1", "Desk lamp"),
    Row(30, "Central off", Ga(1, 1, 1), "DPST-1-1"),
    Row(31, "Door state", Ga(1, 1, 2), "DPST-1-11"),
});

TEST(ImportPlanning, OneLightIsOneChannelAndStatesAreNoDevices) {
    const ImportPlan plan = PlanImport(DeviceTable(), kLights, ImportOptions{});
    ASSERT_TRUE(plan.error.isEmpty()) << plan.error.toStdString();
    // In address order of each light's first address; the light's devices share a channel
    // and its name.
    EXPECT_EQ(Devices(plan.table), (std::vector<Device>{
                                       {"Central off", Ga(1, 1, 1), typeSwitch, 1},
                                       {"Hall light", Ga(1, 2, 3), typeSwitch, 2},
                                       {"Hall light", Ga(1, 2, 5), typeDimmer, 2},
                                       {"Desk lamp", Ga(1, 3, 1), typeSwitch, 3},
                                   }));
    std::vector<std::pair<int, bool>> skipped;  // line, says --include-state
    for (const SkippedRow& s : plan.skipped)
        skipped.emplace_back(s.line, s.reason.contains("--include-state"));
    EXPECT_EQ(skipped,
              (std::vector<std::pair<int, bool>>{{11, true}, {12, false}, {14, true}, {31, true}}));
}

TEST(ImportPlanning, FunctionsOfOneNameAreLightsOfTheirOwn) {
    const auto row = [](int line, std::int32_t address, const char* type, const char* id) {
        ExportRow r = Row(line, "", address, type, "Ceiling light");
        r.functionId = QString::fromUtf8(id);
        return r;
    };
    const ImportPlan plan = PlanImport(DeviceTable(),
                                       Project({
                                           row(1, Ga(1, 0, 1), "DPST-1-1", "F-1"),
                                           row(2, Ga(2, 0, 1), "DPST-1-1", "F-2"),
                                           row(3, Ga(1, 0, 2), "DPST-5-1", "F-1"),
                                           row(4, Ga(2, 0, 2), "DPST-5-1", "F-2"),
                                       }),
                                       ImportOptions{});
    ASSERT_TRUE(plan.error.isEmpty()) << plan.error.toStdString();
    EXPECT_EQ(Devices(plan.table), (std::vector<Device>{
                                       {"Ceiling light", Ga(1, 0, 1), typeSwitch, 1},
                                       {"Ceiling light", Ga(1, 0, 2), typeDimmer, 1},
                                       {"Ceiling light", Ga(2, 0, 1), typeSwitch, 2},
                                       {"Ceiling light", Ga(2, 0, 2), typeDimmer, 2},
                                   }));
}

TEST(ImportPlanning, IncludeStateKeepsThemOnTheLightsChannel) {
    ImportOptions options;
    options.includeState = true;
    options.firstChannel = 100;
    const ImportPlan plan = PlanImport(DeviceTable(), kLights, options);
    ASSERT_TRUE(plan.error.isEmpty());
    EXPECT_EQ(Devices(plan.table), (std::vector<Device>{
                                       {"Central off", Ga(1, 1, 1), typeSwitch, 100},
                                       {"Door state", Ga(1, 1, 2), typeSwitch, 101},
                                       {"Hall light", Ga(1, 2, 3), typeSwitch, 102},
                                       {"Hall light", Ga(1, 2, 4), typeSwitch, 102},
                                       {"Hall light", Ga(1, 2, 5), typeDimmer, 102},
                                       {"Hall light", Ga(1, 2, 7), typeDimmer, 102},
                                       {"Desk lamp", Ga(1, 3, 1), typeSwitch, 103},
                                   }));
}

TEST(ImportPlanning, ALightNeedsOneChannelOfTheRangeLeft) {
    // Three lights fit in channels 1022 to 1024, although they are five devices.
    ImportOptions options;
    options.firstChannel = 1022;
    EXPECT_TRUE(PlanImport(DeviceTable(), kLights, options).error.isEmpty());
    options.firstChannel = 1023;
    EXPECT_TRUE(
        PlanImport(DeviceTable(), kLights, options).error.contains("channels 1023 to 1025"));
}

TEST(ImportPlanning, TheAdviceFitsTheOptionsGiven) {
    const struct {
        std::optional<std::int32_t> first;
        bool under;
        bool replace;
        const char* says;
        const char* saysNot;
    } cases[] = {
        {std::nullopt, false, false,
         "give --first-channel a lower channel, import fewer with --under or --replace the table",
         ""},
        {1024, false, true, "start lower than --first-channel 1024 or import fewer with --under",
         "--replace"},
        {1, false, true, "import fewer with --under", "first-channel"},
        {1, true, true, "import fewer with --under 1/MIDDLE", "replace"},
    };
    DeviceTable full;
    full.Resize(1);
    full.Edit(1) = VarnellDevice{QStringLiteral("Last"), Ga(9, 0, 0), typeDimmer, 1024, -1};
    GroupAddressExport many;
    for (int sub = 1; sub <= 255; ++sub)
        for (int middle = 0; middle < 5; ++middle)
            many.rows.push_back(Row(sub, "x", Ga(1, middle, sub), "DPT-1"));
    for (const auto& c : cases) {
        ImportOptions options;
        options.firstChannel = c.first;
        options.replace = c.replace;
        if (c.under)
            options.under = GroupFilter{1, std::nullopt};
        const ImportPlan plan = PlanImport(full, many, options);
        EXPECT_TRUE(plan.error.contains(c.says)) << plan.error.toStdString();
        if (*c.saysNot) {
            EXPECT_FALSE(plan.error.contains(c.saysNot)) << plan.error.toStdString();
        }
    }
}

TEST(ImportPlanning, AFileWithChannelsKeepsDevicesThatDifferOnlyByName) {
    GroupAddressExport file = Project({
        Row(2, "Twin one", Ga(1, 2, 3), "Dimmer"), Row(3, "Twin two", Ga(1, 2, 3), "Dimmer"),
        Row(4, "Twin two", Ga(1, 2, 3), "Dimmer"),  // the same device again
    });
    file.hasChannels = true;
    for (ExportRow& row : file.rows)
        row.channel = 7;
    const ImportPlan plan = PlanImport(DeviceTable(), file, ImportOptions{});
    EXPECT_EQ(Devices(plan.table), (std::vector<Device>{{"Twin one", Ga(1, 2, 3), typeDimmer, 7},
                                                        {"Twin two", Ga(1, 2, 3), typeDimmer, 7}}));
    ASSERT_EQ(plan.skipped.size(), 1u);
    EXPECT_EQ(plan.skipped[0].reason, "listed before, on line 3");
    // Into the table it came from, nothing is new.
    EXPECT_TRUE(PlanImport(plan.table, file, ImportOptions{}).added.empty());
}

TEST(ImportPlanning, AReplacementThatAddsNothingFails) {
    DeviceTable current;
    current.Resize(1);
    current.Edit(1) = VarnellDevice{QStringLiteral("Keep"), Ga(1, 2, 3), typeDimmer, 5, -1};
    const GroupAddressExport untyped = Project({Row(2, "A", Ga(1, 1, 1), "")});
    ImportOptions options;
    options.replace = true;
    const ImportPlan plan = PlanImport(current, untyped, options);
    EXPECT_TRUE(plan.error.contains("--replace with nothing to add")) << plan.error.toStdString();
    // Adding to the table is no fault: it stays as it is.
    EXPECT_TRUE(PlanImport(current, untyped, ImportOptions{}).error.isEmpty());
}

TEST(ImportPlanning, ChannelsInUseAreNoted) {
    DeviceTable current;
    current.Resize(1);
    current.Edit(1) = VarnellDevice{QStringLiteral("Desk"), Ga(7, 7, 7), typeDimmer, 2, -1};
    ImportOptions options;
    options.firstChannel = 1;
    const ImportPlan plan = PlanImport(current, kLights, options);
    ASSERT_EQ(plan.notes.size(), 1u);
    EXPECT_TRUE(plan.notes[0].startsWith("channel 2 in use")) << plan.notes[0].toStdString();
    options.firstChannel = 3;
    EXPECT_TRUE(PlanImport(current, kLights, options).notes.empty());
}

}  // namespace
}  // namespace config
