// The device table as CSV, for a spreadsheet and for `import`: UTF-8, a header line
// "Name,Group address,Type,DMX channel", one line per device in table order, LF line ends.
// Fields that hold a comma, a quote, a line break, or blanks at either end are quoted, with
// quotes doubled inside (RFC 4180). The group address is in the dialog's main/middle/sub form,
// the type "Dimmer" or "Switch" (the stored number for any other), the channel in decimal.
//
// A spreadsheet runs a cell that begins with "=", "+", "-" or "@" (or a tab or CR before
// them) as a formula: such a name is written with a leading "'", which spreadsheets take as
// "text". A name that itself begins with "'" gets one too, so that import can take exactly
// one away (RestoreExportedName) and give back the name as it was.
//
// Ownership: a pure function.
#pragma once

#include <QByteArray>

#include "model/DeviceTable.h"

namespace config {

QByteArray DeviceTableCsv(const DeviceTable& table);

// The name as the export writes it, and back.
QString NeutraliseName(const QString& name);
QString RestoreExportedName(const QString& written);

}  // namespace config
