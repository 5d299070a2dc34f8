// Fuzz target: reading a group-address export and planning its import
// (tools/config/GroupAddressExport.h, ImportPlan.h, DeviceCsv.h).
//
// The input is the file's bytes. Invariants: any bytes are read without a crash, hang or
// sanitizer report, and either give rows or a problem whose line lies within the file; every
// row's line lies within the file; an import of the rows into an empty table either fails
// with a reason or gives a table of exactly the devices it lists as added, each with a
// channel from 1 to 1024 and a name that is not blank; and that table, written by export and
// read back by import with --replace, is the same table (names, addresses, types, channels,
// order).
#include <QByteArray>
#include <cstdint>

#include "fuzz/FuzzSupport.h"
#include "tools/config/DeviceCsv.h"
#include "tools/config/GroupAddressExport.h"
#include "tools/config/ImportPlan.h"

namespace {

bool SameDevices(const DeviceTable& a, const DeviceTable& b) {
    if (a.UpperBound() != b.UpperBound())
        return false;
    for (std::int32_t k = 1; k <= a.UpperBound(); ++k) {
        const VarnellDevice& x = a[k];
        const VarnellDevice& y = b[k];
        if (x.Name != y.Name || x.GroupAddress != y.GroupAddress || x.Type != y.Type ||
            x.DMXChannel != y.DMXChannel)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EnsureCoreApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // Any line break (LF, or CR alone) can start a line; one more for the last line.
    const int lines = static_cast<int>(bytes.count('\n') + bytes.count('\r')) + 1;
    // UTF-16 holds a line break in two bytes.
    const int maxLine = lines + static_cast<int>(size / 2) + 1;

    config::GroupAddressExport file;
    config::ExportProblem problem;
    if (!config::ReadGroupAddressExport(bytes, &file, &problem)) {
        FUZZ_CHECK(!problem.reason.isEmpty());
        FUZZ_CHECK(problem.line >= 0 && problem.line <= maxLine);
        return 0;
    }
    for (const config::ExportRow& row : file.rows) {
        FUZZ_CHECK(row.line >= 1 && row.line <= maxLine);
        FUZZ_CHECK(!file.hasChannels || !row.hasAddress ||
                   (row.channel && *row.channel >= 1 && *row.channel <= 1024));
    }

    config::ImportOptions options;
    options.untyped = config::Untyped::Switch;
    const config::ImportPlan plan = config::PlanImport(DeviceTable(), file, options);
    if (!plan.error.isEmpty())
        return 0;
    FUZZ_CHECK(plan.table.UpperBound() == static_cast<std::int32_t>(plan.added.size()));
    for (std::int32_t k = 1; k <= plan.table.UpperBound(); ++k) {
        const VarnellDevice& d = plan.table[k];
        FUZZ_CHECK(d.DMXChannel >= 1 && d.DMXChannel <= 1024);
        FUZZ_CHECK(!d.Name.trimmed().isEmpty());
        FUZZ_CHECK(d == plan.added[static_cast<std::size_t>(k - 1)].device);
    }

    // Export, then import with --replace: the same table.
    config::GroupAddressExport again;
    FUZZ_CHECK(
        config::ReadGroupAddressExport(config::DeviceTableCsv(plan.table), &again, &problem));
    FUZZ_CHECK(again.hasChannels);
    config::ImportOptions replace;
    replace.replace = true;
    const config::ImportPlan back = config::PlanImport(plan.table, again, replace);
    // A replacement that adds nothing is refused, so that it cannot wipe the table.
    if (plan.table.UpperBound() == 0) {
        FUZZ_CHECK(!back.error.isEmpty());
        return 0;
    }
    FUZZ_CHECK(back.error.isEmpty());
    FUZZ_CHECK(back.skipped.empty());
    FUZZ_CHECK(SameDevices(back.table, plan.table));
    return 0;
}
