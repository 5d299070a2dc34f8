#include "tests/config/KnxProjectFixture.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zip.h>

namespace testing_knx {

void WriteZip(const QString& path, const std::vector<ZipEntry>& entries) {
    int code = 0;
    zip_t* archive =
        zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(archive, nullptr) << "zip_open " << code;
    for (const ZipEntry& e : entries) {
        // libzip reads the buffer at zip_close; the entries outlive it.
        zip_source_t* source = zip_source_buffer(archive, e.data.constData(),
                                                 static_cast<zip_uint64_t>(e.data.size()), 0);
        ASSERT_NE(source, nullptr);
        const zip_int64_t index =
            zip_file_add(archive, e.name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0) << zip_strerror(archive);
        if (!e.password.isEmpty()) {
            ASSERT_EQ(zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index),
                                              e.aes ? ZIP_EM_AES_256 : ZIP_EM_TRAD_PKWARE,
                                              e.password.constData()),
                      0)
                << zip_strerror(archive);
        }
    }
    ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

QByteArray GroupAddressXml(int id, int address, const QString& name, const QString& type) {
    QString xml = QStringLiteral("<GroupAddress Id=\"P-0123-0_GA-%1\" Address=\"%2\" Name=\"%3\"")
                      .arg(id)
                      .arg(address)
                      .arg(name);
    if (!type.isEmpty())
        xml += QStringLiteral(" DatapointType=\"%1\"").arg(type);
    return (xml + QStringLiteral(" />\n")).toUtf8();
}

QString WriteProject(const QString& folder, const QString& name, const ProjectShape& shape) {
    const QByteArray ns = "http://knx.org/xml/project/" + QByteArray::number(shape.schema);
    const QByteArray master = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<KNX xmlns=\"" + ns +
                              "\" CreatedBy=\"ETS\"><MasterData /></KNX>\n";
    const QByteArray project =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<KNX xmlns=\"" + ns +
        "\">\n  <Project Id=\"P-0123\">\n    <ProjectInformation Name=\"Haus Birke\" "
        "GroupAddressStyle=\"" +
        shape.style.toUtf8() + "\" />\n  </Project>\n</KNX>\n";
    const QByteArray installation =
        !shape.installationXml.isEmpty()
            ? shape.installationXml
            : "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<KNX xmlns=\"" + ns +
                  "\">\n<Project Id=\"P-0123\">\n<Installations>\n" + shape.installations +
                  "</Installations>\n</Project>\n</KNX>\n";
    std::vector<ZipEntry> outer{{QStringLiteral("knx_master.xml"), master, {}, false}};
    if (shape.zipPassword.isEmpty() && !shape.innerArchive) {
        outer.push_back({QStringLiteral("P-0123/project.xml"), project, {}, false});
        outer.push_back({QStringLiteral("P-0123/0.xml"), installation, {}, false});
    } else {
        const QString innerPath = folder + QStringLiteral("/inner-") + name;
        WriteZip(innerPath,
                 {{QStringLiteral("project.xml"), project, shape.zipPassword, shape.aes},
                  {QStringLiteral("0.xml"), installation, shape.zipPassword, shape.aes}});
        QFile inner(innerPath);
        EXPECT_TRUE(inner.open(QIODevice::ReadOnly));
        outer.push_back({QStringLiteral("P-0123.zip"), inner.readAll(), {}, false});
        outer.push_back({QStringLiteral("P-0123.signature"), "signature", {}, false});
    }
    for (const ZipEntry& e : shape.manufacturer)
        outer.push_back(e);
    const QString path = folder + u'/' + name;
    WriteZip(path, outer);
    return path;
}

QByteArray StandardInstallation(const QString& name, bool ets6) {
    const auto object = [&](const char* ref, const char* type, std::initializer_list<int> ids) {
        QByteArray xml = QByteArray("<ComObjectInstanceRef RefId=\"") + ref + "\"";
        if (*type)
            xml += QByteArray(" DatapointType=\"") + type + "\"";
        if (ets6) {
            QByteArrayList links;
            for (int id : ids)
                links.append("GA-" + QByteArray::number(id));
            return xml + " Links=\"" + links.join(' ') + "\" />\n";
        }
        xml += "><Connectors>";
        bool first = true;
        for (int id : ids) {
            xml += QByteArray(first ? "<Send" : "<Receive") + " GroupAddressRefId=\"P-0123-0_GA-" +
                   QByteArray::number(id) + "\" />";
            first = false;
        }
        return xml + "</Connectors></ComObjectInstanceRef>\n";
    };
    QByteArray xml = "<Installation Name=\"" + name.toUtf8() +
                     "\" BCUKey=\"4294967295\">\n<Topology><Area Id=\"P-0123-0_A-1\" "
                     "Address=\"1\"><Line Id=\"P-0123-0_L-1\" Address=\"1\">\n";
    xml += QByteArray(ets6 ? "<Segment Id=\"P-0123-0_S-1\">" : "") +
           "<DeviceInstance Id=\"P-0123-0_DI-1\" Address=\"1\" "
           "ProductRefId=\"M-0083_H-0001-1_P-1\" Hardware2ProgramRefId=\"" +
           kHardwareProgram + "\">\n<ComObjectInstanceRefs>\n";
    xml += object("O-1_R-2", "", {3});
    xml += object("O-2_R-3", "DPST-1-11", {4});
    xml += object("O-0_R-1", "", {5, 1});
    xml += QByteArray("</ComObjectInstanceRefs>\n</DeviceInstance>") + (ets6 ? "</Segment>" : "") +
           "</Line></Area></Topology>\n";
    xml +=
        "<GroupAddresses><GroupRanges>\n<GroupRange Id=\"P-0123-0_GR-1\" RangeStart=\"2048\" "
        "RangeEnd=\"4095\" Name=\"Licht\">\n<GroupRange Id=\"P-0123-0_GR-2\" "
        "RangeStart=\"2304\" RangeEnd=\"2559\" Name=\"Erdgeschoss\">\n";
    xml += GroupAddressXml(1, 2305, QStringLiteral("Küche Decke schalten"),
                           QStringLiteral("DPST-1-1"));
    xml +=
        GroupAddressXml(2, 2306, QStringLiteral("Küche Decke dimmen"), QStringLiteral("DPST-3-7"));
    xml += GroupAddressXml(3, 2307, QStringLiteral("Küche Decke Wert"));
    xml += GroupAddressXml(4, 2308, QStringLiteral("Küche Decke Status"));
    xml += GroupAddressXml(5, 2309, QStringLiteral("Flur"));
    xml += GroupAddressXml(6, 2310, QStringLiteral("Reserve"));
    xml += "</GroupRange>\n</GroupRange>\n</GroupRanges></GroupAddresses>\n";
    if (ets6) {
        xml +=
            "<Buildings><BuildingPart Id=\"P-0123-0_BP-1\" Name=\"Haus\" Type=\"Building\">"
            "<BuildingPart Id=\"P-0123-0_BP-2\" Name=\"Küche\" Type=\"Room\">\n"
            "<Function Id=\"P-0123-0_F-1\" Name=\"Küche Decke\" Type=\"FT-6\">\n"
            "<GroupAddressRef Id=\"P-0123-0_F-1_GR-1\" RefId=\"P-0123-0_GA-1\" "
            "Name=\"Schalten\" Role=\"SwitchOnOff\" />\n"
            "<GroupAddressRef Id=\"P-0123-0_F-1_GR-2\" RefId=\"P-0123-0_GA-3\" "
            "Name=\"Helligkeit\" Role=\"BrightnessValue\" />\n"
            "<GroupAddressRef Id=\"P-0123-0_F-1_GR-3\" RefId=\"P-0123-0_GA-4\" "
            "Name=\"Status\" Role=\"InfoOnOff\" />\n"
            "</Function>\n</BuildingPart></BuildingPart></Buildings>\n";
    }
    return xml + "</Installation>\n";
}

QByteArray RoomsInstallation() {
    int ref = 0;
    const auto function = [&](int id, const QString& name,
                              const std::vector<std::pair<int, const char*>>& refs) {
        QByteArray xml = "<Function Id=\"P-0123-0_F-" + QByteArray::number(id) + "\" Name=\"" +
                         name.toUtf8() + "\" Type=\"FT-1\"><GroupAddressRefs>\n";
        for (const auto& [address, role] : refs)
            xml += "<GroupAddressRef Id=\"P-0123-0_F-" + QByteArray::number(id) + "_GR-" +
                   QByteArray::number(++ref) + "\" RefId=\"P-0123-0_GA-" +
                   QByteArray::number(address) + "\" Role=\"" + role + "\" />\n";
        return xml + "</GroupAddressRefs></Function>\n";
    };
    const QString light = QStringLiteral("Deckenlicht");
    const QString wall = QStringLiteral("Wandlicht");
    QByteArray xml = "<Installation Name=\"Haus\"><GroupAddresses><GroupRanges>\n";
    const struct {
        int id;
        int address;
        const char* name;
        const char* type;
    } addresses[] = {
        {1, 2049, "Küche schalten", "DPST-1-1"}, {2, 2050, "Küche Wert", "DPST-5-1"},
        {3, 2051, "Küche Status", "DPST-1-11"},  {4, 4097, "Flur schalten", "DPST-1-1"},
        {5, 4098, "Flur Wert", "DPST-5-1"},      {6, 4099, "Flur Status", "DPST-1-11"},
        {7, 6145, "Dach West", "DPST-1-1"},      {8, 6146, "Dach Ost", "DPST-1-1"},
        {9, 6147, "Dach Steckdose", "DPST-1-1"}, {10, 6148, "Terrasse", "DPST-1-1"},
    };
    for (const auto& a : addresses)
        xml +=
            GroupAddressXml(a.id, a.address, QString::fromUtf8(a.name), QString::fromUtf8(a.type));
    xml +=
        "</GroupRanges></GroupAddresses>\n<Locations><Space Id=\"P-0123-0_BP-1\" "
        "Type=\"Building\" Name=\"Haus\">\n<Space Id=\"P-0123-0_BP-2\" Type=\"Room\" "
        "Name=\"Küche\">\n";
    xml += function(1, light, {{1, "SwitchOnOff"}, {2, "BrightnessValue"}, {3, "InfoOnOff"}});
    xml += "</Space>\n<Space Id=\"P-0123-0_BP-3\" Type=\"Room\" Name=\"Flur\">\n";
    xml += function(2, light, {{4, "SwitchOnOff"}, {5, "BrightnessValue"}, {6, "InfoOnOff"}});
    xml += "</Space>\n<Space Id=\"P-0123-0_BP-4\" Type=\"Room\" Name=\"Dach\">\n";
    xml += function(3, wall, {{7, "SwitchOnOff"}});
    xml += function(4, wall, {{8, "SwitchOnOff"}});
    xml += "</Space>\n";
    xml += function(5, QStringLiteral("Terrasse"), {{10, "SwitchOnOff"}});
    return xml + "</Space></Locations>\n</Installation>\n";
}

std::vector<ZipEntry> StandardManufacturer(const QByteArray& programStart,
                                           const QByteArray& moduleDefs) {
    const QByteArray app = kApplication;
    const QByteArray hardware =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<KNX "
        "xmlns=\"http://knx.org/xml/project/20\"><ManufacturerData><Manufacturer "
        "RefId=\"M-0083\"><Hardware><Hardware Id=\"M-0083_H-0001-1\" Name=\"Dimmaktor\">"
        "<Hardware2Programs><Hardware2Program Id=\"" +
        QByteArray(kHardwareProgram) + "\"><ApplicationProgramRef RefId=\"" + app +
        "\" /></Hardware2Program></Hardware2Programs></Hardware></Hardware></Manufacturer>"
        "</ManufacturerData></KNX>\n";
    const QByteArray program =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + programStart +
        "<KNX xmlns=\"http://knx.org/xml/project/20\"><ManufacturerData><Manufacturer "
        "RefId=\"M-0083\"><ApplicationPrograms><ApplicationProgram Id=\"" +
        app + "\"><Static>\n<Parameters><Parameter Id=\"" + app +
        "_P-1\" Name=\"Mode\" /></Parameters>\n<ComObjectTable>\n<ComObject Id=\"" + app +
        "_O-0\" Name=\"Switch\" DatapointType=\"DPST-1-1\" />\n<ComObject Id=\"" + app +
        "_O-1\" Name=\"Value\" />\n<ComObject Id=\"" + app +
        "_O-2\" Name=\"State\" DatapointType=\"DPST-1-1\" />\n</ComObjectTable>\n"
        "<ComObjectRefs>\n<ComObjectRef Id=\"" +
        app + "_O-0_R-1\" RefId=\"" + app + "_O-0\" />\n<ComObjectRef Id=\"" + app +
        "_O-1_R-2\" RefId=\"" + app + "_O-1\" DatapointType=\"DPST-5-1\" />\n<ComObjectRef Id=\"" +
        app + "_O-2_R-3\" RefId=\"" + app +
        "_O-2\" />\n</ComObjectRefs>\n<AddressTable MaxEntries=\"255\" />\n</Static>\n" +
        (moduleDefs.isEmpty()
             ? QByteArray()
             : "<ModuleDefs>\n" + moduleDefs +
                   "</ModuleDefs>\n<Dynamic><ChannelIndependentBlock>"
                   "<ParameterBlock Id=\"" +
                   app + "_PB-1\" Name=\"General\" /></ChannelIndependentBlock></Dynamic>\n") +
        "</ApplicationProgram></ApplicationPrograms></Manufacturer></ManufacturerData></KNX>\n";
    return {{QStringLiteral("M-0083/Hardware.xml"), hardware, {}, false},
            {QStringLiteral("M-0083/") + QString::fromLatin1(app) + QStringLiteral(".xml"),
             program,
             {},
             false}};
}

QByteArray ModuleDefXml(int number, const std::vector<ModuleObject>& objects) {
    const QByteArray md = QByteArray(kApplication) + "_MD-" + QByteArray::number(number);
    QByteArray xml = "<ModuleDef Id=\"" + md + "\" Name=\"Module " + QByteArray::number(number) +
                     "\">\n<Arguments><Argument Id=\"" + md +
                     "_A-1\" Name=\"ObjNumberBase\" /></Arguments>\n<Static>\n<Parameters>"
                     "<Parameter Id=\"" +
                     md +
                     "_P-1\" Name=\"Mode\" /></Parameters>\n<ParameterRefs><ParameterRef Id=\"" +
                     md + "_P-1_R-1\" RefId=\"" + md + "_P-1\" /></ParameterRefs>\n<ComObjects>\n";
    const auto typed = [](const char* type) {
        return *type ? QByteArray(" DatapointType=\"") + type + "\"" : QByteArray();
    };
    for (const ModuleObject& o : objects)
        xml += "<ComObject Id=\"" + md + "_" + o.object + "\" Name=\"" + o.object +
               "\" Number=\"1\"" + typed(o.objectType) + " />\n";
    xml += "</ComObjects>\n<ComObjectRefs>\n";
    for (const ModuleObject& o : objects)
        xml += "<ComObjectRef Id=\"" + md + "_" + o.reference + "\" RefId=\"" + md + "_" +
               o.object + "\"" + typed(o.referenceType) + " />\n";
    return xml + "</ComObjectRefs>\n</Static>\n<Dynamic><ParameterRefRef RefId=\"" + md +
           "_P-1_R-1\" /></Dynamic>\n</ModuleDef>\n";
}

QByteArray ActuatorModuleDefs() {
    return ModuleDefXml(1, {{"O-1-0", "O-1-0_R-0", "", "DPST-1-1"},
                            {"O-2-0", "O-2-0_R-1", "DPST-5-1", ""}}) +
           ModuleDefXml(2, {{"O-1-0", "O-1-0_R-0", "DPST-9-1", ""}});
}

QByteArray ModuleInstallation(bool ets6) {
    const QByteArray app = kApplication;
    const struct {
        QByteArray ref;
        const char* name;
    } objects[] = {
        {"MD-1_M-1_MI-1_O-1-0_R-0", "Kanal A schalten"},
        {"MD-1_M-1_MI-1_O-2-0_R-1", "Kanal A Wert"},
        {"MD-1_M-1_MI-2_O-1-0_R-0", "Kanal B schalten"},
        {app + "_MD-1_M-1_MI-2_O-2-0_R-1", "Kanal B Wert"},
        {"MD-2_M-2_MI-1_O-1-0_R-0", "Heizung"},
        {"MD-9_M-9_MI-1_O-1-0_R-0", "Unbekannt"},
        {"MD-1_M-1_MI-1_SM-1_M-1_MI-1_O-4-0_R-0", "Untermodul"},
        {"O-1_R-2", "Zentral"},
    };
    QByteArray refs;
    QByteArray addresses;
    int id = 0;
    for (const auto& o : objects) {
        ++id;
        const QByteArray ga = QByteArray::number(id);
        refs += "<ComObjectInstanceRef RefId=\"" + o.ref + "\"" +
                (ets6 ? " Links=\"GA-" + ga + "\" />\n"
                      : "><Connectors><Send GroupAddressRefId=\"P-0123-0_GA-" + ga +
                            "\" /></Connectors></ComObjectInstanceRef>\n");
        addresses += GroupAddressXml(id, 2304 + id, QString::fromUtf8(o.name));
    }
    return "<Installation Name=\"Haus\"><Topology><Area Id=\"P-0123-0_A-1\" Address=\"1\">"
           "<Line Id=\"P-0123-0_L-1\" Address=\"1\">\n" +
           QByteArray(ets6 ? "<Segment Id=\"P-0123-0_S-1\">" : "") +
           "<DeviceInstance Id=\"P-0123-0_DI-1\" Address=\"1\" "
           "ProductRefId=\"M-0083_H-0001-1_P-1\" Hardware2ProgramRefId=\"" +
           kHardwareProgram + "\">\n<ComObjectInstanceRefs>\n" + refs +
           "</ComObjectInstanceRefs>\n</DeviceInstance>" + (ets6 ? "</Segment>" : "") +
           "</Line></Area></Topology>\n<GroupAddresses><GroupRanges>\n<GroupRange "
           "Id=\"P-0123-0_GR-1\" RangeStart=\"2304\" RangeEnd=\"2559\" Name=\"Aktor\">\n" +
           addresses + "</GroupRange>\n</GroupRanges></GroupAddresses>\n</Installation>\n";
}

}  // namespace testing_knx
