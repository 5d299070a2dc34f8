// Reading a group-address export into rows: the KNX project tool's CSV export in both of its
// layouts (one name column: "Group name";"Address";...; three levels: "Main";"Middle";"Sub";
// "Address";..., the name in its level's column), its XML export (GroupAddress-Export with
// nested GroupRange and GroupAddress elements), and the CSV that varnell-config's export
// writes (Name,Group address,Type,DMX channel). CSV columns are found by their names in the
// first line, in any order; a file whose first line names none of them (a header in another
// language, or no header) is read by the positions of the tool's two layouts when its address
// column holds addresses. The separator (tab, ";" or ",") is that of the first line; the
// encoding as DecodeImportText says.
//
// Rows of ranges ("1/-/-", "1/2/-") are structure and give no row. A row whose address is
// empty gives a row without address (the import lists it); an address of no known form, a DMX
// channel that is not 1 to 1024, and a file of none of these formats are problems that name
// the line. A document type (and with it any entity) in the XML is refused before it is
// used, and names and row counts are bounded (below), so that no file costs more than a small
// multiple of its size in memory.
//
// Ownership: pure functions; the result owns its texts.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace config {

struct ExportRow {
    int line = 0;  // where the row starts in the file, counted from 1
    QString name;
    bool hasAddress = true;
    std::int32_t address = 0;
    QString typeText;                     // empty when the file has no type or the row none
    std::optional<std::int32_t> channel;  // set in every row of a file with a DMX channel column
    QString function;    // the project's function (a light) this address belongs to; empty: none
    QString functionId;  // what tells functions of one name apart; empty: the name does
    bool stateRole = false;  // the function lists the address in a state/info role
};

struct GroupAddressExport {
    QString format;    // for the report
    QString encoding;  // for the report
    bool hasChannels = false;
    std::vector<ExportRow> rows;  // in file order
};

struct ExportProblem {
    int line = 0;  // 0: the file as a whole
    QString reason;
};

// Bounds on what a file may hold: a KNX installation has at most 65,536 group addresses, and
// the project tool keeps a name to 255 characters.
inline constexpr std::size_t kMaxExportRows = 100'000;
inline constexpr qsizetype kMaxNameChars = 1024;

// Appends row to out->rows, or answers false with problem naming the row's line when its
// name is longer than kMaxNameChars or out already holds kMaxExportRows rows. For every
// reader, the project file's included.
bool AddExportRow(GroupAddressExport* out, ExportRow row, ExportProblem* problem);

bool ReadGroupAddressExport(const QByteArray& bytes, GroupAddressExport* out,
                            ExportProblem* problem);

// The two formats on their own, for text already decoded.
bool ReadCsvExport(QStringView text, GroupAddressExport* out, ExportProblem* problem);
bool ReadXmlExport(QStringView text, GroupAddressExport* out, ExportProblem* problem);

}  // namespace config
