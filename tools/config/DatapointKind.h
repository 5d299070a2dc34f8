// Which kind of device a group address's datapoint type makes, for the import.
//
// The KNX project tool writes types as "DPST-<main>-<sub>" or "DPT-<main>" (a list, comma
// separated, where an address carries several: the address's own type comes last). A
// percentage (5.001, or main type 5 alone) drives a dimmer, a 1-bit type (main type 1) a
// switch; any other type drives neither. 1.011 is the state an actuator reports: a switch,
// marked as a state (the import leaves such addresses out unless asked). varnell-config's own
// export writes "Dimmer" or "Switch"; a bare number is no type and drives neither. The dotted
// form other KNX tools use ("5.001", "1.001") is read as well.
//
// Ownership: pure functions; no state.
#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>

namespace config {

struct DatapointKind {
    enum class Kind { Device, Untyped, Unusable } kind = Kind::Untyped;
    std::int32_t type = 0;  // for Device: a DeviceType
    bool state = false;     // for Device: 1.011, an actuator's state
    QString reason;         // for Unusable: why, naming the type
};

DatapointKind ClassifyDatapointType(QStringView text);

}  // namespace config
