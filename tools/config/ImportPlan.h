// What an import does to the device table, worked out before anything is written: which rows
// become devices (with which kind and channel), which are skipped and why, and the table that
// results. The command writes that table only when the plan has no error.
//
// Rules:
// - A row's datapoint type decides its kind (DatapointKind.h); a row without a type follows
//   `untyped`; a type that makes neither kind is skipped with its reason.
// - A state address is no device (the actuator reports on it; writing to it would be
//   wrong): a row of type 1.011, and a row in a state role of its project function, is
//   skipped with the reason unless `includeState`.
// - Rows of one project function (the same non-empty `function`, and the same `functionId`
//   where the rows carry one) drive one light: they become devices on one channel, each
//   named after the function. Every other row has a channel of its own.
// - `under` keeps only the addresses under one main group, or one middle group.
// - An export without a DMX channel column gets channels in address order, one per device,
//   from `firstChannel` (default: one past the highest channel in the table, 1 for an empty
//   one); past 1024 the plan fails, with advice that fits the options given. A channel the
//   table uses already is noted. A file with a DMX channel column keeps its channels and its
//   row order.
// - A device already in the table is not added again, nor one the file lists twice: the same
//   group address, or, for a file with channels, the same address, kind, channel and name
//   (so that devices sharing an address, as a table may hold them, survive an export and
//   import).
// - `replace` starts from an empty table instead of the current one; a replacement that
//   adds nothing fails (it would only empty the table).
//
// Ownership: a pure function; the plan owns its data.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "model/DeviceTable.h"
#include "tools/config/GroupAddressExport.h"

namespace config {

enum class Untyped { Skip, Dimmer, Switch };

struct GroupFilter {
    std::int32_t main = 0;
    std::optional<std::int32_t> middle;
};

struct ImportOptions {
    std::optional<std::int32_t> firstChannel;
    std::optional<GroupFilter> under;
    Untyped untyped = Untyped::Skip;
    bool replace = false;
    bool includeState = false;
};

struct AddedDevice {
    int line = 0;
    VarnellDevice device;
};

struct SkippedRow {
    int line = 0;
    QString name;
    std::optional<std::int32_t> address;
    QString reason;
};

struct ImportPlan {
    DeviceTable table;                // the table after the import
    std::vector<AddedDevice> added;   // in table order
    std::vector<SkippedRow> skipped;  // in file order
    int outsideFilter = 0;            // addresses that `under` left out
    std::vector<QString> notes;       // worth telling, but no reason to stop
    QString error;                    // set when the import cannot be done
};

ImportPlan PlanImport(const DeviceTable& current, const GroupAddressExport& file,
                      const ImportOptions& options);

// Whether the address lies under the main (and middle) group of the filter.
bool IsUnder(std::int32_t address, const GroupFilter& filter);

}  // namespace config
