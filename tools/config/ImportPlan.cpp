#include "tools/config/ImportPlan.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "dialog/GroupAddressText.h"
#include "tools/config/DatapointKind.h"

namespace config {

namespace {

constexpr std::int32_t kLastChannel = 1024;

struct Candidate {
    const ExportRow* row;
    std::int32_t type;
};

// Same address, kind and channel; the channel is 0 where the file gives none and only the
// address counts.
using DeviceKey = std::tuple<std::int32_t, std::int32_t, std::int32_t>;

}  // namespace

bool IsUnder(std::int32_t address, const GroupFilter& filter) {
    // The parts as the dialog shows them (truncated toward zero).
    const std::int64_t v = address;
    const std::int64_t main = v / 2048;
    const std::int64_t middle = (v - main * 2048) / 256;
    return main == filter.main && (!filter.middle || middle == *filter.middle);
}

ImportPlan PlanImport(const DeviceTable& current, const GroupAddressExport& file,
                      const ImportOptions& options) {
    ImportPlan plan;
    plan.table = options.replace ? DeviceTable() : current;

    std::vector<Candidate> candidates;
    candidates.reserve(file.rows.size());
    for (const ExportRow& row : file.rows) {
        if (!row.hasAddress) {
            plan.skipped.push_back(
                {row.line, row.name, std::nullopt, QStringLiteral("no group address")});
            continue;
        }
        if (options.under && !IsUnder(row.address, *options.under)) {
            ++plan.outsideFilter;
            continue;
        }
        const DatapointKind kind = ClassifyDatapointType(row.typeText);
        switch (kind.kind) {
            case DatapointKind::Kind::Device:
                candidates.push_back({&row, kind.type});
                break;
            case DatapointKind::Kind::Unusable:
                plan.skipped.push_back({row.line, row.name, row.address, kind.reason});
                break;
            case DatapointKind::Kind::Untyped:
                switch (options.untyped) {
                    case Untyped::Skip:
                        plan.skipped.push_back(
                            {row.line, row.name, row.address,
                             QStringLiteral("no datapoint type (--untyped takes it as a dimmer "
                                            "or a switch)")});
                        break;
                    case Untyped::Dimmer:
                        candidates.push_back({&row, typeDimmer});
                        break;
                    case Untyped::Switch:
                        candidates.push_back({&row, typeSwitch});
                        break;
                }
                break;
        }
    }
    if (!file.hasChannels) {
        std::stable_sort(
            candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.row->address < b.row->address; });
    }

    const auto keyOf = [&](std::int32_t address, std::int32_t type, std::int32_t channel) {
        return file.hasChannels ? DeviceKey{address, type, channel} : DeviceKey{address, 0, 0};
    };
    std::set<DeviceKey> inTable;
    std::int32_t highest = 0;
    for (std::int32_t k = 1; k <= plan.table.UpperBound(); ++k) {
        const VarnellDevice& d = plan.table[k];
        inTable.insert(keyOf(d.GroupAddress, d.Type, d.DMXChannel));
        highest = std::max(highest, d.DMXChannel);
    }
    std::map<DeviceKey, int> fromFile;  // key -> line of its first row
    std::vector<Candidate> accepted;
    accepted.reserve(candidates.size());
    for (const Candidate& c : candidates) {
        const DeviceKey key = keyOf(c.row->address, c.type, c.row->channel.value_or(0));
        if (inTable.count(key) != 0) {
            plan.skipped.push_back(
                {c.row->line, c.row->name, c.row->address, QStringLiteral("already in the table")});
        } else if (const auto it = fromFile.find(key); it != fromFile.end()) {
            plan.skipped.push_back({c.row->line, c.row->name, c.row->address,
                                    QStringLiteral("listed before, on line %1").arg(it->second)});
        } else {
            fromFile.emplace(key, c.row->line);
            accepted.push_back(c);
        }
    }
    std::stable_sort(plan.skipped.begin(), plan.skipped.end(),
                     [](const SkippedRow& a, const SkippedRow& b) { return a.line < b.line; });

    const std::int64_t count = static_cast<std::int64_t>(accepted.size());
    std::int64_t channel = options.firstChannel.value_or(std::max<std::int32_t>(highest, 0) + 1);
    if (!file.hasChannels && count > 0 && channel + count - 1 > kLastChannel) {
        plan.error = QStringLiteral(
                         "the %1 new devices would need DMX channels %2 to %3, past %4: "
                         "start lower with --first-channel, import fewer with --under, "
                         "or --replace the table")
                         .arg(count)
                         .arg(channel)
                         .arg(channel + count - 1)
                         .arg(kLastChannel);
        return plan;
    }
    const std::int64_t size = plan.table.UpperBound() + count;
    if (size > DeviceTable::kMaxUpperBound) {
        plan.error = QStringLiteral("the table would hold %1 devices; the plug-in takes at most %2")
                         .arg(size)
                         .arg(DeviceTable::kMaxUpperBound);
        return plan;
    }

    std::int32_t k = plan.table.UpperBound();
    plan.table.Resize(static_cast<std::int32_t>(size));
    plan.added.reserve(accepted.size());
    for (const Candidate& c : accepted) {
        VarnellDevice& d = plan.table.Edit(++k);
        d.Name = c.row->name.trimmed().isEmpty() ? FormatGroupAddress(c.row->address) : c.row->name;
        d.GroupAddress = c.row->address;
        d.Type = c.type;
        d.DMXChannel = file.hasChannels ? *c.row->channel : static_cast<std::int32_t>(channel++);
        d.LastSendVal = -1;
        plan.added.push_back({c.row->line, d});
    }
    return plan;
}

}  // namespace config
