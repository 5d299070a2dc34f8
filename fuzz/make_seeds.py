#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

The seeds are committed; rerun this only to change them. Inputs of targets that read control
values with FuzzedDataProvider are laid out as it reads them: strings from the front, numbers
and flags from the back, the last byte first.
"""
import hashlib
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for seed in seeds:
        name = hashlib.sha1(seed).hexdigest()[:16]
        with open(os.path.join(folder, name), "wb") as f:
            f.write(seed)


class Provider:
    """Builds an input for FuzzedDataProvider: front bytes, and back values in read order."""

    def __init__(self):
        self.front = b""
        self.back = []  # bytes objects, in the order they are consumed

    def string(self, s):
        self.front += s.replace(b"\\", b"\\\\") + b"\\x"

    def byte(self, v):
        self.back.append(bytes([v]))

    def uint(self, v, size):
        # ConsumeIntegral takes bytes from the end, most significant first.
        self.back.append(v.to_bytes(size, "big"))

    def raw(self, b):
        self.front += b

    def data(self):
        return self.front + b"".join(b[::-1] for b in reversed(self.back))


def incoming():
    texts = [
        b"1|2563|50\x0099||\x002|2564|1\x00",
        b"1|2563|5",
        b"1| 2563 |50.5\r\n\x001|2563.4|150\x001|2563|-5\x00",
        b"2|2563|0.6\x002|2563|0.5\x001|2564|-3\x00",
        b"1|1/2/3|50\x003|2563|50\x00X|Y\x0099|anything|more\x001|2563\x0099\x00",
        b"\x00\x00\r\n\x00\x0099|\x00",
        b"1|-1|100\x001|2147483647|10\x002|-2147483648|1\x001|2147483648|1\x001|0|1e2\x00",
        b"1|2563|90\x00 1|2563|50\x001|2563|5\r\n0\x00",
    ]
    cuts = [0x20000000, 0x60000000, 0xA0000000, 0xE0000000]
    cases = {
        "plain": [(0, 1), (0, 1)],
        "cuts": [(0, 1), (len(cuts), 1)] + [(c, 4) for c in cuts],
        "script": [(8 | 16, 1), (0xFFFFFFFFFFFFFFFF, 8), (5, 4), (len(cuts), 1)] + [(c, 4) for c in cuts],
        "pad": [(0xE4, 1), (0, 1), (7, 4), (ord("0"), 1), (16, 1)],
        "utf16": [(1, 1), (0, 1)],
    }
    seeds = []
    for i, text in enumerate(texts):
        for case, values in cases.items():
            if case == "pad" and i not in (0, 7):
                continue  # long runs are slow: two seeds carry them
            p = Provider()
            for v, size in values:
                p.uint(v, size)
            p.raw(text.decode("latin-1").encode("utf-16-le") if case == "utf16" else text)
            seeds.append(p.data())
    return seeds


def group_address():
    texts = ["1/2/3", "1\\2\\3", "1,2,3", "1;2;3", "1:2:3", "1/2:3", "1 / 2 / 3", "1/515", "2563",
             "31/7/255", "0/0/256", "0/8/0", "40/9/300", "1/300", "0/0/2.5", "0/0/3.5", "0.5/0/0",
             "1e1/0/0", "-1/2/3", "0/-5/-253", "", "1//3", "/1/2", "1/2/", "1/2/3/4", "1.2.3",
             "a/2/3", "1048575/7/255", "-1048576/0/0", "1048576/0/0", "1e400/0/0", "\t7\t"]
    seeds = [b"\x00" + t.encode() for t in texts]
    seeds.append(b"\x01" + "1/2/3".encode("utf-16-le"))
    seeds.append(b"\x00" + struct.pack("<i", -1533))
    return seeds


def numeric_text():
    texts = ["7003", " 12.5 ", "\t-0.5", "2.5", "3.5", "+3.5E+2", ".5", "5.", "007", "1e308", "1e309",
             "-1e309", "1e-400", "4.9e-324", "123456789012345678901234567890", "2147483647.5",
             "2147483646.5", "-2147483648.5", "-2147483649", "abc", "", "  ", "1e", "1e+", "1.2.3",
             "+-1", ".", "-.5e-3", "1,5"]
    seeds = [b"\x00" + t.encode() for t in texts]
    seeds.append(b"\x01" + "42.5".encode("utf-16-le"))
    seeds.append(b"\x00" + struct.pack("<d", 2.5))
    seeds.append(b"\x00" + struct.pack("<d", -2147483648.5))
    return seeds


def leading_number():
    texts = ["7003", "7003abc", "70 03", "", "12.5", "13.5", "-1", "&H1B5B", "&h1b5b", "&O17",
             "&o777", "&X12", "1D3", "1d-3", "1e", "1e+", ".5", "-.5", "-", "&", "1e999", "1e-999",
             "KEY 12", "\t1\n2", "1.2.3", "&HFFFFFFFFFFFFFFFFFFFF"]
    seeds = [bytes([0, 128]) + t.encode() for t in texts]
    seeds.append(bytes([1, 200]) + "7003".encode("utf-16-le"))
    return seeds


def load_settings():
    keys = ["Server", "Port", "PW", "DelayedStart", "EntryCount"]
    for k in range(1, 7):
        keys += [f"EntryName_{k}", f"EntryGroupAddress_{k}", f"EntryType_{k}", f"EntryDMXAddress_{k}"]

    def seed(values):
        p = Provider()
        for key in keys:
            value = values.get(key)
            p.byte(1 if value is not None else 0)
            if value is not None:
                p.string(value.encode("utf-8"))
                p.byte(1)  # read as UTF-8
        return p.data()

    full = {"Server": "192.168.1.5", "Port": "7003", "PW": "secret", "DelayedStart": "False",
            "EntryCount": "3",
            "EntryName_1": "Hall", "EntryGroupAddress_1": "2563", "EntryType_1": "0",
            "EntryDMXAddress_1": "12",
            "EntryName_2": "Lamp", "EntryGroupAddress_2": "2564", "EntryType_2": "1",
            "EntryDMXAddress_2": "13",
            "EntryName_3": "Odd", "EntryGroupAddress_3": "-1", "EntryType_3": "7",
            "EntryDMXAddress_3": "1024"}
    variants = [
        {},
        full,
        dict(full, Port="7003.5"),
        dict(full, Port="abc"),
        dict(full, Port="2147483648"),
        dict(full, DelayedStart="yes"),
        dict(full, DelayedStart="TRUE"),
        dict(full, DelayedStart="-1"),
        dict(full, EntryCount="-1"),
        dict(full, EntryCount="2000000"),
        dict(full, EntryCount="0"),
        dict(full, EntryCount="5"),
        dict(full, EntryGroupAddress_2="1e10"),
        dict(full, EntryDMXAddress_1=""),
        dict(full, PW="varnell-secretbox:1:AAAA", Server=""),
    ]
    return [seed(v) for v in variants]


def group_address_export():
    # The test fixtures of every export layout and encoding, and a table as export writes it.
    fixtures = os.path.join(HERE, "..", "tests", "config", "fixtures")
    names = ["one-name-semicolon-utf8-bom.csv", "three-level-tab-utf16le.csv",
             "one-name-comma-cp1252.csv", "two-level-semicolon-utf8.csv",
             "free-tab-utf16be.csv", "export.xml", "export-utf16.xml", "unclosed-quote.csv",
             "one-name-localized-header.csv", "three-level-no-header.csv"]
    seeds = []
    for name in names:
        with open(os.path.join(fixtures, name), "rb") as f:
            seeds.append(f.read())
    seeds.append(b'Name,Group address,Type,DMX channel\n"Hall, left",1/2/3,Dimmer,12\n'
                 b'"Say ""hi""",1/2/4,Switch,13\nx,-1/2/3,7,1024\n')
    return seeds


def settings_file():
    # Whole settings files, as editors and other programs leave them.
    plugin = (b"[Plugins]\nVarnell.out.so\\Server=knx.local\nVarnell.out.so\\Port=7003\n"
              b"Varnell.out.so\\PW=\"a, b\"\nVarnell.out.so\\EntryCount=1\n"
              b"Varnell.out.so\\EntryName_1=Hall ; left\n")
    return [
        b"",
        plugin,
        b"\xef\xbb\xbf; by hand\r\n" + plugin.replace(b"\n", b"\r\n"),
        plugin.rstrip(b"\n"),
        b"[ Plugins ] ; note\nVarnell.out.so\\Server = \"127.0.0.1\" \n[Host]\nx=1\n"
        b"[Plugins]\nVarnell.out.so\\Server=again\nVarnell.out.so\\FuzzAdded=1\n",
        b"top=1\n[General]\nk=2\n[%General]\nk=3\n[A%20b%25]\nx%20y=\"\\x1f\\0\"\n"
        b"[Plugins]\nVarnell.out.so\\%53erver=@@at\n",
        b"[Plugins]\nVarnell.out.so\\Server=@String(\\0x)\n\n\n# end\r",
        b"[Plugins]\nno equals sign\n",
        b"[Plugins\nVarnell.out.so\\Server=x\n",
        b"[Host]\nKeep=\xff\n",
    ]


def knx_project_parts():
    # The first byte picks the reader (0 program, 1 installation, 2 hardware, 3 project), the
    # second how the part is handed over (0x80: put past the program reader's search block).
    app = b"M-0001_A-0001-10-ABCD"
    md = app + b"_MD-1"
    program = (
        b'<?xml version="1.0" encoding="utf-8"?>\n<KNX xmlns="http://knx.org/xml/project/20">'
        b'<ManufacturerData><Manufacturer RefId="M-0001"><ApplicationPrograms>'
        b'<ApplicationProgram Id="' + app + b'"><Static><Parameters><Parameter Id="' + app +
        b'_P-1" /></Parameters>\n<ComObjectTable><ComObject Id="' + app + b'_O-0" '
        b'DatapointType="DPST-1-1" /><ComObject Id="' + app + b'_O-1" /></ComObjectTable>\n'
        b'<ComObjectRefs><ComObjectRef Id="' + app + b'_O-0_R-1" RefId="' + app + b'_O-0" />'
        b'<ComObjectRef Id="' + app + b'_O-1_R-2" RefId="' + app + b'_O-1" '
        b'DatapointType="DPST-5-1" /></ComObjectRefs>\n<AddressTable /></Static>\n')
    modules = (
        b'<ModuleDefs><ModuleDef Id="' + md + b'"><Static><ComObjects><ComObject Id="' + md +
        b'_O-1-0" DatapointType="DPST-1-1" /></ComObjects><ComObjectRefs><ComObjectRef Id="' +
        md + b'_O-1-0_R-0" RefId="' + md + b'_O-1-0" /></ComObjectRefs></Static>'
        b'<Dynamic /></ModuleDef></ModuleDefs>\n<Dynamic />')
    end = b"</ApplicationProgram></ApplicationPrograms></Manufacturer></ManufacturerData></KNX>\n"
    installation = (
        b'<?xml version="1.0" encoding="utf-8"?>\n<KNX xmlns="http://knx.org/xml/project/21">'
        b'<Project Id="P-0123"><Installations><Installation Name="Haus"><Topology><Area '
        b'Address="1"><Line Address="1"><Segment><DeviceInstance Address="1" '
        b'Hardware2ProgramRefId="M-0001_H-1-1_HP-2-3"><ComObjectInstanceRefs>'
        b'<ComObjectInstanceRef RefId="MD-1_M-1_MI-2_O-1-0_R-0" Links="GA-1 GA-2" />'
        b'<ComObjectInstanceRef RefId="O-1_R-2" DatapointType="DPST-5-1"><Connectors><Send '
        b'GroupAddressRefId="P-0123-0_GA-2" /></Connectors></ComObjectInstanceRef>'
        b'</ComObjectInstanceRefs></DeviceInstance></Segment></Line></Area></Topology>\n'
        b'<GroupAddresses><GroupRanges><GroupRange RangeStart="1" RangeEnd="2047" Name="R">'
        b'<GroupAddress Id="P-0123-0_GA-1" Address="1" Name="K\xc3\xbcche" '
        b'DatapointType="DPST-1-1" /><GroupAddress Id="P-0123-0_GA-2" Address="2" Name="W" />'
        b'</GroupRange></GroupRanges></GroupAddresses>\n<Buildings><BuildingPart Name="Haus" '
        b'Type="Building"><Space Name="K\xc3\xbcche"><Function Id="P-0123-0_F-1" Name="Licht">'
        b'<GroupAddressRef RefId="P-0123-0_GA-1" Role="SwitchOnOff" /><GroupAddressRef '
        b'RefId="P-0123-0_GA-2" Role="InfoOnOff" /></Function></Space></BuildingPart>'
        b'</Buildings></Installation><Installation Name="Zwei" /></Installations></Project></KNX>\n')
    hardware = (
        b'<?xml version="1.0" encoding="utf-8"?>\n<KNX xmlns="http://knx.org/xml/project/20">'
        b'<ManufacturerData><Manufacturer RefId="M-0001"><Hardware><Hardware Id="M-0001_H-1">'
        b'<Hardware2Programs><Hardware2Program Id="M-0001_H-1-1_HP-2-3"><ApplicationProgramRef '
        b'RefId="' + app + b'" /></Hardware2Program></Hardware2Programs></Hardware></Hardware>'
        b'</Manufacturer></ManufacturerData></KNX>\n')
    project = (
        b'<?xml version="1.0" encoding="utf-8"?>\n<KNX xmlns="http://knx.org/xml/project/14">'
        b'<Project Id="P-0123"><ProjectInformation Name="Haus Birke" '
        b'GroupAddressStyle="TwoLevel" /></Project></KNX>\n')
    return [
        b"\x00\x00" + program + end,
        b"\x00\x05" + program + modules + end,
        b"\x00\xc0" + program + modules + end,
        b"\x00\xbf" + program + modules + end,
        b"\x00\x03" + program.replace(b"<ComObjectTable>", b"<!DOCTYPE x [<!ENTITY a 'b'>]>"),
        b"\x01\x00" + installation,
        b"\x01\x07" + installation.replace(b' Links="GA-1 GA-2"', b""),
        b"\x02\x00" + hardware,
        b"\x03\x02" + project,
    ]


def main():
    write("incoming", incoming())
    write("group_address", group_address())
    write("numeric_text", numeric_text())
    write("leading_number", leading_number())
    write("load_settings", load_settings())
    write("group_address_export", group_address_export())
    write("settings_file", settings_file())
    write("knx_project_parts", knx_project_parts())


if __name__ == "__main__":
    main()
