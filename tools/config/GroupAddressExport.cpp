#include "tools/config/GroupAddressExport.h"

#include "tools/config/ImportText.h"

namespace config {

bool AddExportRow(GroupAddressExport* out, ExportRow row, ExportProblem* problem) {
    if (row.name.size() > kMaxNameChars) {
        *problem = {row.line, QStringLiteral("a name of %1 characters; a group address's name "
                                             "holds at most %2")
                                  .arg(row.name.size())
                                  .arg(kMaxNameChars)};
        return false;
    }
    if (out->rows.size() >= kMaxExportRows) {
        *problem = {row.line, QStringLiteral("more than %1 group addresses, more than a KNX "
                                             "installation holds")
                                  .arg(kMaxExportRows)};
        return false;
    }
    out->rows.push_back(std::move(row));
    return true;
}

bool ReadGroupAddressExport(const QByteArray& bytes, GroupAddressExport* out,
                            ExportProblem* problem) {
    ImportText decoded = DecodeImportText(bytes);
    if (!decoded.error.isEmpty()) {
        *problem = {0, decoded.error};
        return false;
    }
    const QStringView text(decoded.text);
    qsizetype first = 0;
    while (first < text.size() && text[first].isSpace())
        ++first;
    if (first == text.size()) {
        *problem = {0, QStringLiteral("the file is empty")};
        return false;
    }
    const bool ok =
        text[first] == u'<' ? ReadXmlExport(text, out, problem) : ReadCsvExport(text, out, problem);
    out->encoding = decoded.encoding;
    return ok;
}

}  // namespace config
