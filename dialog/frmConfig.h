// The modal configuration dialog.
//
// (Skeleton: the dialog work completes this. The driver core calls exactly this.)
#pragma once

#include <QString>
#include <cstdint>

#include "model/DeviceTable.h"

class frmConfig {
public:
    // Shows the dialog modally on the five values and returns when it has closed. After OK
    // the five hold the edited values; after Cancel, Esc or the close box they are unchanged.
    static void Configure(QString& Server, std::int32_t& Port, QString& Password,
                          bool& DelayedStart, DeviceTable& Devices);
};
