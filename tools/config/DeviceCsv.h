// The device table as CSV, for a spreadsheet and for `import`: UTF-8, a header line
// "Name,Group address,Type,DMX channel", one line per device in table order, LF line ends.
// Fields that hold a comma, a quote, a line break, or blanks at either end are quoted, with
// quotes doubled inside (RFC 4180). The group address is in the dialog's main/middle/sub form,
// the type "Dimmer" or "Switch" (the stored number for any other), the channel in decimal.
//
// Ownership: a pure function.
#pragma once

#include <QByteArray>

#include "model/DeviceTable.h"

namespace config {

QByteArray DeviceTableCsv(const DeviceTable& table);

}  // namespace config
