// KNX project files made at test time, in the shapes the project tool writes them: the
// archive with knx_master.xml, the project data in the folder P-0123/ or in the inner
// archive P-0123.zip (protected: ZIP 2.0 with the password itself in ETS4/5, WinZip AES in
// ETS6 with the key derived from it, given by the test), and the manufacturers' parts
// (Hardware.xml, application programs) beside them.
//
// Ownership: free functions; the files belong to the test's temporary folder.
#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

namespace testing_knx {

struct ZipEntry {
    QString name;
    QByteArray data;
    QByteArray password;  // empty: not encrypted
    bool aes = false;     // WinZip AES-256 instead of ZIP 2.0
};

// Writes the archive with libzip (deflated entries); fails the test when it cannot.
void WriteZip(const QString& path, const std::vector<ZipEntry>& entries);

struct ProjectShape {
    int schema = 20;  // the namespace's number: 11 ETS4, 12 to 20 ETS5, 21 and up ETS6
    QString style = QStringLiteral("ThreeLevel");
    QByteArray installations;  // the <Installation> elements of 0.xml
    QByteArray zipPassword;    // the inner archive's zip password; empty: not protected
    bool aes = false;
    bool innerArchive = false;           // the data in P-0123.zip also when not protected
    std::vector<ZipEntry> manufacturer;  // M-XXXX/... parts
    QByteArray installationXml;          // replaces the whole of 0.xml when set
};

// The path of the project file written into `folder` as `name`.
QString WriteProject(const QString& folder, const QString& name, const ProjectShape& shape);

// A group address element as 0.xml holds it (type: empty for none).
QByteArray GroupAddressXml(int id, int address, const QString& name, const QString& type = {});

// The hardware-to-program reference the fixtures' devices name, and the application program
// Hardware.xml gives for it (not the one its name suggests, so that the lookup is used).
inline constexpr const char* kHardwareProgram = "M-0083_H-0001-1_HP-0001-11-ABCD";
inline constexpr const char* kApplication = "M-0083_A-0001-12-BEEF";

// The installation most tests use, named `name`, with six addresses (2305 to 2310):
//   2305 "Küche Decke schalten" DPST-1-1, 2306 "Küche Decke dimmen" DPST-3-7 (own types);
//   2307 "Küche Decke Wert": none of its own, linked to an object whose reference in the
//        application program has DPST-5-1;
//   2308 "Küche Decke Status": none, linked to an object instance of type DPST-1-11;
//   2309 "Flur": none, linked to an object whose reference has none and whose object has
//        DPST-1-1;
//   2310 "Reserve": none, linked to nothing.
// ETS4/5 link through connectors, ETS6 through Links, and the ETS6 shape has the function
// "Küche Decke" listing 2305 (SwitchOnOff), 2307 (BrightnessValue) and 2308 (InfoOnOff).
QByteArray StandardInstallation(const QString& name, bool ets6);

// An ETS6 installation (Locations of Spaces) named "Haus" whose functions share names:
//   Space "Küche": function "Deckenlicht": 1/0/1 (2049) "Küche schalten" DPST-1-1 SwitchOnOff,
//        1/0/2 (2050) "Küche Wert" DPST-5-1 BrightnessValue, 1/0/3 (2051) "Küche Status"
//        DPST-1-11 InfoOnOff;
//   Space "Flur": function "Deckenlicht": 2/0/1, 2/0/2, 2/0/3 (4097 to 4099) likewise, "Flur
//        schalten", "Flur Wert", "Flur Status";
//   Space "Dach": two functions "Wandlicht": 3/0/1 (6145) "Dach West" and 3/0/2 (6146)
//        "Dach Ost", each DPST-1-1 SwitchOnOff; 3/0/3 (6147) "Dach Steckdose" DPST-1-1 in
//        none; and the function "Terrasse" (directly in the building): 3/0/4 (6148)
//        "Terrasse" DPST-1-1.
QByteArray RoomsInstallation();

// Hardware.xml and the application program for StandardInstallation; `programStart` goes
// before the program's root element (a DTD, say); `moduleDefs` (ModuleDefXml elements), when
// given, follow the program's Static part inside <ModuleDefs>, and a Dynamic part follows
// them, as in a program built of modules.
std::vector<ZipEntry> StandardManufacturer(const QByteArray& programStart = {},
                                           const QByteArray& moduleDefs = {});

// A group object of a module definition: its Id within the module (O-1-0), its reference's
// (O-1-0_R-0), and the types of each (empty: none).
struct ModuleObject {
    const char* object;
    const char* reference;
    const char* objectType;
    const char* referenceType;
};

// A module definition of kApplication, Id {kApplication}_MD-`number`, as ETS5.7/ETS6 write
// one: arguments, then in its own Static part parameters, the objects (ComObjects) and their
// references (ComObjectRefs), then a Dynamic part of its own.
QByteArray ModuleDefXml(int number, const std::vector<ModuleObject>& objects);

// The module definitions of a two-channel actuator for ModuleInstallation: MD-1 (a channel)
// with O-1-0 (no type; its reference O-1-0_R-0 DPST-1-1) and O-2-0 (DPST-5-1; its reference
// O-2-0_R-1 none); MD-2 (heating) with O-1-0 (DPST-9-1; its reference O-1-0_R-0 none), so
// that the two definitions share an object's and a reference's Id within them.
QByteArray ActuatorModuleDefs();

// An installation "Haus" with one device of kHardwareProgram whose objects are of module
// instances (RefIds such as MD-1_M-1_MI-2_O-1-0_R-0), ETS6 (Links) or ETS5.7 (connectors)
// style; no address has a type of its own:
//   2305 "Kanal A schalten": MD-1_M-1_MI-1_O-1-0_R-0 (the reference's DPST-1-1);
//   2306 "Kanal A Wert": MD-1_M-1_MI-1_O-2-0_R-1 (the object's DPST-5-1);
//   2307 "Kanal B schalten": MD-1_M-1_MI-2_O-1-0_R-0, the second instance;
//   2308 "Kanal B Wert": the long form {kApplication}_MD-1_M-1_MI-2_O-2-0_R-1;
//   2309 "Heizung": MD-2_M-2_MI-1_O-1-0_R-0 (MD-2's object, DPST-9-1);
//   2310 "Unbekannt": MD-9_M-9_MI-1_O-1-0_R-0, a module the program does not define;
//   2311 "Untermodul": MD-1_M-1_MI-1_SM-1_M-1_MI-1_O-4-0_R-0, a sub-module it does not define
//        (a made-up nesting: how ETS names the objects of nested modules is not known here);
//   2312 "Zentral": O-1_R-2, the program's own object (the reference's DPST-5-1).
QByteArray ModuleInstallation(bool ets6);

}  // namespace testing_knx
