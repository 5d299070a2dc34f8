// The CSV layouts of a group-address export (see GroupAddressExport.h).
#include <optional>

#include "tools/config/CsvReader.h"
#include "tools/config/DeviceCsv.h"
#include "tools/config/ExportAddress.h"
#include "tools/config/GroupAddressExport.h"

namespace config {

namespace {

struct Columns {
    int name = -1;
    int main = -1;
    int middle = -1;
    int sub = -1;
    int address = -1;
    int type = -1;
    int channel = -1;
};

// Column names as the project tool and varnell-config's export write them, in any letter case.
Columns FindColumns(const QStringList& header) {
    Columns c;
    for (int i = 0; i < header.size(); ++i) {
        const QString name = header[i].trimmed().toLower();
        int* slot = nullptr;
        if (name == u"group name" || name == u"name")
            slot = &c.name;
        else if (name == u"main")
            slot = &c.main;
        else if (name == u"middle")
            slot = &c.middle;
        else if (name == u"sub")
            slot = &c.sub;
        else if (name == u"address" || name == u"group address")
            slot = &c.address;
        else if (name == u"datapointtype" || name == u"datapoint type" || name == u"type")
            slot = &c.type;
        else if (name == u"dmx channel")
            slot = &c.channel;
        if (slot && *slot < 0)
            *slot = i;  // the first of two equal names counts
    }
    return c;
}

QString SeparatorName(QChar separator) {
    if (separator == u'\t')
        return QStringLiteral("tab");
    if (separator == u';')
        return QStringLiteral("semicolon");
    return QStringLiteral("comma");
}

QStringView Field(const CsvFields& record, int column) {
    return column >= 0 && static_cast<std::size_t>(column) < record.fields.size()
               ? record.fields[static_cast<std::size_t>(column)]
               : QStringView();
}

QStringView Field(const CsvRecord& record, int column) {
    return column >= 0 && column < record.fields.size() ? QStringView(record.fields[column])
                                                        : QStringView();
}

bool AllEmpty(const CsvFields& record) {
    for (const QStringView f : record.fields) {
        if (!f.trimmed().isEmpty())
            return false;
    }
    return true;
}

// An address or a range as the project tool writes them in its two- and three-level styles:
// digits, "/" and "-" only, with at least one "/" (so that a column of mere numbers, which
// could be anything, is not taken for addresses). An address outside the KNX ranges counts:
// the row is then refused naming its line.
bool LooksLikeAddress(QStringView text) {
    const QStringView trimmed = text.trimmed();
    if (!trimmed.contains(u'/'))
        return false;
    for (const QChar c : trimmed) {
        if (!(c >= u'0' && c <= u'9') && c != u'/' && c != u'-')
            return false;
    }
    const ExportAddress::Kind kind = ReadExportAddress(trimmed).kind;
    return kind == ExportAddress::Kind::Address || kind == ExportAddress::Kind::Range ||
           kind == ExportAddress::Kind::OutOfRange;
}

// Without column names it knows (a header in another language, or none): the project tool's
// layouts by position, one name column ("name";"address";...;"type" sixth) or three levels
// ("main";"middle";"sub";"address";...;"type" eighth), when every filled cell of the address
// column below the first line holds a two- or three-level address or a range. Sets *firstRow
// to 0 when the first line is data itself. Reads the text once more, record by record.
std::optional<Columns> ColumnsByPosition(QStringView text, QChar separator, const CsvRecord& header,
                                         std::size_t* firstRow) {
    for (const int address : {1, 3}) {
        bool any = false;
        bool all = true;
        bool first = true;
        CsvProblem ignored;  // the text was read whole once already
        ReadCsvRecords(
            text, separator,
            [&](const CsvFields& record) {
                if (first) {
                    first = false;
                    return true;
                }
                const QStringView cell = Field(record, address);
                if (cell.trimmed().isEmpty())
                    return true;
                any = true;
                all = LooksLikeAddress(cell);
                return all;
            },
            &ignored);
        const bool headerless = LooksLikeAddress(Field(header, address));
        if (!all || (!any && !headerless))
            continue;
        Columns c;
        c.address = address;
        if (address == 1) {
            c.name = 0;
            c.type = 5;
        } else {
            c.main = 0;
            c.middle = 1;
            c.sub = 2;
            c.type = 7;
        }
        *firstRow = headerless ? 0 : 1;
        return c;
    }
    return std::nullopt;
}

// The row a record gives, added to out; false with problem set when the record is refused.
// A range or a line of empty fields gives no row.
bool ReadRow(const CsvFields& record, const Columns& c, GroupAddressExport* out,
             ExportProblem* problem) {
    const QStringView addressText = Field(record, c.address);
    const ExportAddress address = ReadExportAddress(addressText);
    if (address.kind == ExportAddress::Kind::Range)
        return true;  // structure, not a device
    if (address.kind == ExportAddress::Kind::Empty && AllEmpty(record))
        return true;  // a line of empty fields
    if (address.kind == ExportAddress::Kind::Invalid ||
        address.kind == ExportAddress::Kind::OutOfRange) {
        *problem = {record.line, AddressProblem(addressText, address)};
        return false;
    }
    ExportRow row;
    row.line = record.line;
    if (c.name >= 0) {
        row.name = Field(record, c.name).toString();
    } else {
        // The name stands in its level's column: the last one filled.
        QStringView named;
        for (const int column : {c.main, c.middle, c.sub}) {
            const QStringView level = Field(record, column);
            if (!level.trimmed().isEmpty())
                named = level;
        }
        row.name = named.toString();
    }
    if (out->hasChannels && row.name.startsWith(u'\''))
        row.name = RestoreExportedName(row.name);
    row.hasAddress = address.kind == ExportAddress::Kind::Address;
    row.address = address.value;
    row.typeText = Field(record, c.type).toString();
    if (out->hasChannels && row.hasAddress) {
        const QStringView channelText = Field(record, c.channel).trimmed();
        bool digits = !channelText.isEmpty() && channelText.size() <= 4;
        for (const QChar ch : channelText)
            digits = digits && ch >= u'0' && ch <= u'9';
        int channel = 0;
        for (qsizetype i = 0; digits && i < channelText.size(); ++i)
            channel = channel * 10 + (channelText[i].unicode() - u'0');
        if (channel < 1 || channel > 1024) {
            *problem = {record.line,
                        QStringLiteral("DMX channel \"%1\" is not a whole number from 1 to 1024")
                            .arg(channelText)};
            return false;
        }
        row.channel = channel;
    }
    return AddExportRow(out, std::move(row), problem);
}

}  // namespace

bool ReadCsvExport(QStringView text, GroupAddressExport* out, ExportProblem* problem) {
    const QChar separator = GuessCsvSeparator(text);
    out->rows.clear();
    // One pass reads the header and, when it names its columns, the rows. A row's problem
    // waits for the end of the pass, which checks the whole text's quoting: a quoting problem
    // anywhere is the one named.
    std::optional<CsvRecord> header;
    Columns c;
    bool named = false;  // the header names the columns the rows are read by
    std::optional<ExportProblem> rowProblem;
    CsvProblem csv;
    const bool read = ReadCsvRecords(
        text, separator,
        [&](const CsvFields& record) {
            if (!header) {
                header.emplace().line = record.line;
                for (const QStringView field : record.fields)
                    header->fields.append(field.toString());
                c = FindColumns(header->fields);
                named =
                    c.address >= 0 && (c.name >= 0 || c.main >= 0 || c.middle >= 0 || c.sub >= 0);
                out->hasChannels = named && c.channel >= 0;
            } else if (named && !rowProblem) {
                ExportProblem refused;
                if (!ReadRow(record, c, out, &refused))
                    rowProblem = std::move(refused);
            }
            return true;
        },
        &csv);
    if (!read) {
        *problem = {csv.line, csv.reason};
        return false;
    }
    if (!header) {
        *problem = {0, QStringLiteral("the file is empty")};
        return false;
    }
    bool threeLevels = c.main >= 0 || c.middle >= 0 || c.sub >= 0;
    bool byPosition = false;
    if (!named) {
        std::size_t firstRow = 1;
        const std::optional<Columns> positional =
            ColumnsByPosition(text, separator, *header, &firstRow);
        if (!positional) {
            *problem = {header->line,
                        QStringLiteral("no \"Address\" and name columns in the first line: not a "
                                       "group-address export of the KNX project tool, nor a "
                                       "table written by varnell-config export (export the "
                                       "group addresses as CSV 1/1 or 3/1, or as XML; the 3/3 "
                                       "layout, without an address column, is not read)")};
            return false;
        }
        c = *positional;
        threeLevels = c.main >= 0;
        byPosition = true;
        out->hasChannels = c.channel >= 0;
        // The rows by those positions, in one more pass.
        std::size_t r = 0;
        ReadCsvRecords(
            text, separator,
            [&](const CsvFields& record) {
                if (r++ < firstRow)
                    return true;
                ExportProblem refused;
                if (ReadRow(record, c, out, &refused))
                    return true;
                rowProblem = std::move(refused);
                return false;
            },
            &csv);
    }
    out->format = QStringLiteral("CSV, %1, %2 separated%3%4")
                      .arg(threeLevels ? QStringLiteral("three-level layout")
                                       : QStringLiteral("one name column"),
                           SeparatorName(separator),
                           out->hasChannels ? QStringLiteral(", with DMX channels") : QString(),
                           byPosition ? QStringLiteral(", columns by position") : QString());
    if (rowProblem) {
        *problem = *rowProblem;
        return false;
    }
    return true;
}

}  // namespace config
