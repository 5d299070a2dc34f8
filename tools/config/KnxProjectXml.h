// The XML parts of a KNX project file, each read in one pass as a stream (expat, which
// tokenises the installation data about twice as fast as QXmlStreamReader; only the
// attributes kept become QStrings), keeping only what the import needs:
// - project.xml: the project's name and its group address style (ThreeLevel, TwoLevel, Free);
// - 0.xml (the installation data): the installations' names and, of one installation, its
//   group addresses (Id, Address as a number, Name, DatapointType) in document order, the
//   group objects of its devices with the addresses they are linked to (ETS4/5: Send and
//   Receive connectors naming the address's Id; ETS6: the Links attribute naming its short
//   Id), and the addresses its ETS6 functions list with their roles, each function with its
//   Id and the room (the innermost BuildingPart or Space) it lies in;
// - a manufacturer's Hardware.xml: the application program of each hardware-to-program
//   reference a device names;
// - an application program: the datapoint types of its group objects (ComObject) and of its
//   references to them (ComObjectRef), its own and those of its module definitions
//   (ModuleDefs, which follow its own Static part). The bytes before the object table are
//   searched for it, not parsed (the prolog is); after the references the bytes are searched
//   for the module definitions, up to the program's Dynamic part, and reading stops at their
//   end (or there, in a program without modules).
//
// A part with a document type declaration (and so with entity declarations) fails where the
// declaration begins, before anything in it is read: a project part has none, and entities
// are what blows a small file up. Errors name the part and the line.
//
// Ownership: pure functions over a stream the caller owns; the results own their texts.
#pragma once

#include <QHash>
#include <QIODevice>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace config {

struct KnxGroupAddress {
    int line = 0;
    QString id;
    std::int32_t address = 0;
    QString name;
    QString type;  // the address's own DatapointType; empty: none
};

struct KnxObjectLink {
    QString program;         // the device's Hardware2ProgramRefId
    QString refId;           // the object reference in the application program, as written
    QString type;            // the object instance's own DatapointType; empty: none
    QStringList addressIds;  // full Ids (connectors) or short ones (ETS6 Links)
};

struct KnxFunctionRef {
    QString function;    // the function's name
    QString functionId;  // its Id: functions of one name (a "Ceiling light" per room) differ
    QString space;       // the name of the building part or space enclosing it; empty: none
    QString addressId;
    QString role;
};

struct KnxInstallation {
    QString name;
    std::vector<KnxGroupAddress> addresses;  // document order
    std::vector<KnxObjectLink> links;        // document order
    std::vector<KnxFunctionRef> functionRefs;
};

struct KnxProjectInformation {
    int schema = 0;  // the number ending the namespace, http://knx.org/xml/project/NN
    QString name;
    QString addressStyle;  // ThreeLevel, TwoLevel or Free, as written; empty: not given
};

// Of the program and its module definitions alike, by full Id ({program}_MD-1_O-2-0_R-0 for
// a module's reference).
struct KnxProgramTypes {
    QHash<QString, QString> objects;                         // ComObject Id -> type
    QHash<QString, std::pair<QString, QString>> references;  // ComObjectRef Id -> (RefId, type)
};

bool ReadKnxProjectInformation(QIODevice* part, const QString& partName, KnxProjectInformation* out,
                               QString* error);

// The installation named `wanted`, or the first when there is none. `names` gets every
// installation's name; `found` says whether the wanted one was there.
bool ReadKnxInstallation(QIODevice* part, const QString& partName,
                         const std::optional<QString>& wanted, KnxInstallation* out,
                         QStringList* names, bool* found, int* schema, QString* error);

// For each wanted Hardware2Program Id, the Id of its (first) application program.
bool ReadKnxHardwarePrograms(QIODevice* part, const QString& partName, const QSet<QString>& wanted,
                             QHash<QString, QString>* programOf, QString* error);

bool ReadKnxApplicationProgram(QIODevice* part, const QString& partName, KnxProgramTypes* out,
                               QString* error);

}  // namespace config
