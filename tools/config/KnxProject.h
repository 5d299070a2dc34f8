// Reading the group addresses of a KNX project file (.knxproj of ETS4, ETS5 or ETS6) into
// the rows an import takes, as a group-address export would give them.
//
// The project data sits in the archive's folder P-XXXX/ or, in a protected project, in the
// inner archive P-XXXX.zip (see KnxProjectArchive.h, KnxProjectPassword.h). Of one
// installation (the first, unless `installation` names one) every group address becomes a
// row: its number, its name and its datapoint type as ETS spells it ("DPST-5-1"). An address
// without a type of its own takes the type of the group objects linked to it, as ETS shows
// it: the first linked object's instance type, else the type its reference has in the
// device's application program, else the type of the object the reference names; an
// object of a module instance (a channel of an actuator whose program is built of modules)
// takes its reference and object from the module's definition. The application programs
// (M-XXXX/M-XXXX_A-....xml, found through M-XXXX/Hardware.xml) are read only for such addresses,
// each once. In a project with ETS6 functions an address listed by a function gets the function's
// Id and name, and stateRole when its role there is a state or info role (one starting with "Info",
// or naming a state or status). A name several functions share (a "Ceiling light" in every room) is
// given with the room the function lies in, "Ceiling light (Kitchen)", numbered where the room does
// not tell them apart.
//
// Ranges are structure and give no row. Every part is read as a stream within the bounds of
// KnxBudget; a part with a DTD fails (KnxProjectXml.h).
//
// Ownership: pure functions; the results own their texts.
#pragma once

#include <QString>
#include <optional>

#include "tools/config/GroupAddressExport.h"
#include "tools/config/KnxProjectArchive.h"

namespace config {

struct KnxProjectOptions {
    QString password;                     // empty: none
    std::optional<QString> installation;  // none: the first (a name may be empty)
    KnxBudget budget;                     // the bounds; tests make them small
};

// Whether the file starts as a zip archive does (a project file, if anything we read).
bool LooksLikeKnxProject(const QByteArray& firstBytes);

// Whether the project is protected by a password; false with a problem when the file is no
// project file that can be read.
bool KnxProjectIsProtected(const QString& path, bool* isProtected, ExportProblem* problem);

// The rows of the project's installation; out->format names the project tool, the address
// style and the installation, out->encoding "UTF-8". A wrong password, a part beyond the
// bounds or with a DTD, an installation that is not there: false with the problem (line 0;
// the reason names the part and its line).
bool ReadKnxProject(const QString& path, const KnxProjectOptions& options, GroupAddressExport* out,
                    ExportProblem* problem);

}  // namespace config
