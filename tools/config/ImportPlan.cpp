#include "tools/config/ImportPlan.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <QHashFunctions>
#include <QStringList>

#include "model/GroupAddressText.h"
#include "tools/config/DatapointKind.h"
#include "tools/config/TextTable.h"

namespace config {

namespace {

constexpr std::int32_t kLastChannel = 1024;

struct Candidate {
    const ExportRow* row;
    std::int32_t type;
};

// Same address, kind, channel and name; where the file gives no channels only the address
// counts. The name is seen in the table or the file, which outlive the keys.
using DeviceKey = std::tuple<std::int32_t, std::int32_t, std::int32_t, QStringView>;

// Looked up once per row: a hash, not a tree of thousands of nodes.
struct DeviceKeyHash {
    std::size_t operator()(const DeviceKey& key) const {
        return qHashMulti(0, std::get<0>(key), std::get<1>(key), std::get<2>(key),
                          std::get<3>(key));
    }
};

}  // namespace

bool IsUnder(std::int32_t address, const GroupFilter& filter) {
    // The parts as the dialog shows them (truncated toward zero).
    const std::int64_t v = address;
    const std::int64_t main = v / 2048;
    const std::int64_t middle = (v - main * 2048) / 256;
    return main == filter.main && (!filter.middle || middle == *filter.middle);
}

namespace {

// The advice for an import that does not fit the channels, from the options not yet used.
QString ChannelAdvice(const ImportOptions& options) {
    QStringList ways;
    if (!options.firstChannel)
        ways.append(QStringLiteral("give --first-channel a lower channel"));
    else if (*options.firstChannel > 1)
        ways.append(
            QStringLiteral("start lower than --first-channel %1").arg(*options.firstChannel));
    if (!options.under)
        ways.append(QStringLiteral("import fewer with --under"));
    else if (!options.under->middle)
        ways.append(QStringLiteral("import fewer with --under %1/MIDDLE").arg(options.under->main));
    if (!options.replace)
        ways.append(QStringLiteral("--replace the table"));
    if (ways.isEmpty())
        return QStringLiteral("the addresses chosen are more than the channels");
    if (ways.size() == 1)
        return ways.front();
    const QString last = ways.takeLast();
    return ways.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

QString ChannelList(const std::vector<std::int32_t>& channels) {
    QStringList shown;
    for (std::size_t i = 0; i < channels.size() && i < 10; ++i)
        shown.append(QString::number(channels[i]));
    if (channels.size() > 10)
        shown.append(QStringLiteral("..."));
    return shown.join(QStringLiteral(", "));
}

}  // namespace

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
        if (row.stateRole && !options.includeState) {
            plan.skipped.push_back(
                {row.line, row.name, row.address,
                 QStringLiteral("the state address of \"%1\": the actuator reports on it "
                                "(--include-state keeps it)")
                     .arg(OneLine(row.function))});
            continue;
        }
        const DatapointKind kind = ClassifyDatapointType(row.typeText);
        switch (kind.kind) {
            case DatapointKind::Kind::Device:
                if (kind.state && !options.includeState) {
                    plan.skipped.push_back(
                        {row.line, row.name, row.address,
                         QStringLiteral("a state (1.011): the actuator reports on it "
                                        "(--include-state keeps it)")});
                    break;
                }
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

    const auto keyOf = [&](std::int32_t address, std::int32_t type, std::int32_t channel,
                           const QString& name) {
        return file.hasChannels ? DeviceKey{address, type, channel, QStringView(name)}
                                : DeviceKey{address, 0, 0, QStringView()};
    };
    std::unordered_set<DeviceKey, DeviceKeyHash> inTable;
    inTable.reserve(static_cast<std::size_t>(plan.table.UpperBound()));
    std::set<std::int32_t> channelsInTable;
    std::int32_t highest = 0;
    for (std::int32_t k = 1; k <= plan.table.UpperBound(); ++k) {
        const VarnellDevice& d = plan.table[k];
        inTable.insert(keyOf(d.GroupAddress, d.Type, d.DMXChannel, d.Name));
        channelsInTable.insert(d.DMXChannel);
        highest = std::max(highest, d.DMXChannel);
    }
    std::unordered_map<DeviceKey, int, DeviceKeyHash> fromFile;  // key -> line of its first row
    fromFile.reserve(candidates.size());
    std::vector<Candidate> accepted;
    accepted.reserve(candidates.size());
    for (const Candidate& c : candidates) {
        const DeviceKey key =
            keyOf(c.row->address, c.type, c.row->channel.value_or(0), c.row->name);
        if (inTable.count(key) != 0) {
            plan.skipped.push_back(
                {c.row->line, c.row->name, c.row->address, QStringLiteral("already in the table")});
        } else if (const auto [it, first] = fromFile.try_emplace(key, c.row->line); !first) {
            plan.skipped.push_back({c.row->line, c.row->name, c.row->address,
                                    QStringLiteral("listed before, on line %1").arg(it->second)});
        } else {
            accepted.push_back(c);
        }
    }
    std::stable_sort(plan.skipped.begin(), plan.skipped.end(),
                     [](const SkippedRow& a, const SkippedRow& b) { return a.line < b.line; });

    if (options.replace && accepted.empty()) {
        plan.error = QStringLiteral(
            "--replace with nothing to add would only empty the table: the file gives no "
            "device (see what was skipped); the table is kept");
        return plan;
    }

    // One channel per light: the rows of one function share the channel of its first
    // address; every other row has one of its own. In address order.
    std::vector<std::size_t> group(accepted.size());
    std::size_t groups = 0;
    {
        std::map<QString, std::size_t> ofFunction;
        for (std::size_t i = 0; i < accepted.size(); ++i) {
            const ExportRow& row = *accepted[i].row;
            const QString& function = row.functionId.isEmpty() ? row.function : row.functionId;
            if (row.function.isEmpty()) {
                group[i] = groups++;
            } else if (const auto it = ofFunction.find(function); it != ofFunction.end()) {
                group[i] = it->second;
            } else {
                ofFunction.emplace(function, groups);
                group[i] = groups++;
            }
        }
    }

    const std::int64_t channels = static_cast<std::int64_t>(groups);
    const std::int64_t first =
        options.firstChannel.value_or(std::max<std::int32_t>(highest, 0) + 1);
    if (!file.hasChannels && channels > 0 && first + channels - 1 > kLastChannel) {
        plan.error = QStringLiteral("the new devices would need DMX channels %1 to %2, past %3: %4")
                         .arg(first)
                         .arg(first + channels - 1)
                         .arg(kLastChannel)
                         .arg(ChannelAdvice(options));
        return plan;
    }
    const std::int64_t count = static_cast<std::int64_t>(accepted.size());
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
    std::vector<std::int32_t> shared;
    for (std::size_t i = 0; i < accepted.size(); ++i) {
        const Candidate& c = accepted[i];
        VarnellDevice& d = plan.table.Edit(++k);
        if (!c.row->function.isEmpty())
            d.Name = c.row->function;
        else if (QStringView(c.row->name).trimmed().isEmpty())
            d.Name = FormatGroupAddress(c.row->address);
        else
            d.Name = c.row->name;
        d.GroupAddress = c.row->address;
        d.Type = c.type;
        d.DMXChannel =
            file.hasChannels ? *c.row->channel : static_cast<std::int32_t>(first + group[i]);
        d.LastSendVal = -1;
        plan.added.push_back({c.row->line, d});
        if (!file.hasChannels && channelsInTable.count(d.DMXChannel) != 0 &&
            (shared.empty() || shared.back() != d.DMXChannel))
            shared.push_back(d.DMXChannel);
    }
    if (!shared.empty()) {
        plan.notes.push_back(
            QStringLiteral("%1 %2 in use in the table already: the new devices there share "
                           "%3 with the devices before")
                .arg(shared.size() == 1 ? QStringLiteral("channel") : QStringLiteral("channels"),
                     ChannelList(shared),
                     shared.size() == 1 ? QStringLiteral("it") : QStringLiteral("them")));
    }
    return plan;
}

}  // namespace config
