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
// before the program's root element (a DTD, say).
std::vector<ZipEntry> StandardManufacturer(const QByteArray& programStart = {});

}  // namespace testing_knx
