// Fuzz target: the readers of a KNX project file's XML parts (tools/config/KnxProjectXml.h),
// which take what an integrator hands over: the project's description, the installation data,
// a manufacturer's hardware part and an application program (searched for its object table
// and module definitions rather than parsed whole).
//
// The input: the first byte picks the reader, the second how the part is handed over, the
// rest is the part. Invariants: any bytes are read without a crash, hang or sanitizer report;
// a failure says why; and the result does not depend on how the stream is cut: the part read
// in reads of a few bytes succeeds or fails as it does read whole, and gives exactly the same
// types, addresses, links and names. Where the second byte asks for it, blanks are put in front
// of the part so that it straddles the application program reader's search block (256 KiB)
// at a place of the input's choosing, as a large program's object table or module
// definitions do.
#include <QBuffer>
#include <QByteArray>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "fuzz/FuzzSupport.h"
#include "tools/config/KnxProjectXml.h"

namespace {

// A buffer that hands out at most `step` bytes a read, as an inflating stream may.
class TrickleBuffer : public QBuffer {
  public:
    TrickleBuffer(const QByteArray& bytes, qint64 step) : step_(step) {
        setData(bytes);
        open(QIODevice::ReadOnly);
    }

  protected:
    qint64 readData(char* data, qint64 maxSize) override {
        return QBuffer::readData(data, std::min(maxSize, step_));
    }

  private:
    qint64 step_;
};

struct Outcome {
    bool ok = false;
    QString error;
    QString text;  // every field of the result, written out
};

QString Describe(const config::KnxProgramTypes& types) {
    QStringList lines;
    for (auto it = types.objects.cbegin(); it != types.objects.cend(); ++it)
        lines.append(QStringLiteral("O %1 %2").arg(it.key(), it.value()));
    for (auto it = types.references.cbegin(); it != types.references.cend(); ++it)
        lines.append(
            QStringLiteral("R %1 %2 %3").arg(it.key(), it.value().first, it.value().second));
    lines.sort();
    return lines.join(u'\n');
}

QString Describe(const config::KnxInstallation& in, const QStringList& names, bool found,
                 int schema) {
    QStringList lines{names.join(u'|'), QString::number(found), QString::number(schema), in.name};
    for (const config::KnxGroupAddress& a : in.addresses)
        lines.append(QStringLiteral("A %1 %2 %3 %4 %5")
                         .arg(a.line)
                         .arg(a.id)
                         .arg(a.address)
                         .arg(a.name, a.type));
    for (const config::KnxObjectLink& l : in.links)
        lines.append(QStringLiteral("L %1 %2 %3 %4")
                         .arg(l.program, l.refId, l.type, l.addressIds.join(u',')));
    for (const config::KnxFunctionRef& f : in.functionRefs)
        lines.append(QStringLiteral("F %1 %2 %3 %4 %5")
                         .arg(f.function, f.functionId, f.space, f.addressId, f.role));
    return lines.join(u'\n');
}

Outcome Read(int reader, const QByteArray& part, qint64 step) {
    TrickleBuffer device(part, step);
    const QString name = QStringLiteral("part.xml");
    Outcome out;
    switch (reader) {
        case 0: {
            config::KnxProgramTypes types;
            out.ok = config::ReadKnxApplicationProgram(&device, name, &types, &out.error);
            out.text = Describe(types);
            break;
        }
        case 1: {
            config::KnxInstallation installation;
            QStringList names;
            bool found = false;
            int schema = 0;
            out.ok = config::ReadKnxInstallation(&device, name, std::nullopt, &installation, &names,
                                                 &found, &schema, &out.error);
            out.text = Describe(installation, names, found, schema);
            break;
        }
        case 2: {
            QHash<QString, QString> programOf;
            const QSet<QString> wanted{QStringLiteral("M-0001_H-1-1_HP-2-3"), QStringLiteral("H")};
            out.ok = config::ReadKnxHardwarePrograms(&device, name, wanted, &programOf, &out.error);
            QStringList lines;
            for (auto it = programOf.cbegin(); it != programOf.cend(); ++it)
                lines.append(it.key() + u' ' + it.value());
            lines.sort();
            out.text = lines.join(u'\n');
            break;
        }
        default: {
            config::KnxProjectInformation information;
            out.ok = config::ReadKnxProjectInformation(&device, name, &information, &out.error);
            out.text = QStringLiteral("%1 %2 %3")
                           .arg(information.schema)
                           .arg(information.name, information.addressStyle);
            break;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EnsureCoreApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const int reader = data[0] % 4;
    const std::uint8_t handing = data[1];
    QByteArray part(reinterpret_cast<const char*>(data + 2), static_cast<qsizetype>(size - 2));
    if (handing & 0x80) {
        // The part's first byte lands up to 127 bytes before or after the search block's end.
        constexpr qsizetype kSearchBlock = 256 * 1024;
        part.prepend(QByteArray(kSearchBlock - 64 + (handing & 0x7f), ' '));
    }
    // Reads of 1 to 16 bytes; of about 1 to 15 KB where the part is padded (a byte a read
    // over 256 KiB would slow the fuzzer tenfold).
    const qint64 step = (handing & 0x80) ? 1 + (handing & 0x0f) * 997 : 1 + (handing & 0x0f);

    const Outcome whole = Read(reader, part, part.size() + 1);
    FUZZ_CHECK(whole.ok || !whole.error.isEmpty());
    const Outcome trickled = Read(reader, part, step);
    if (trickled.ok != whole.ok || (whole.ok && trickled.text != whole.text))
        std::fprintf(stderr, "read whole: %d %s\n%s\nread %lld bytes a read: %d %s\n%s\n", whole.ok,
                     qPrintable(whole.error), qPrintable(whole.text), static_cast<long long>(step),
                     trickled.ok, qPrintable(trickled.error), qPrintable(trickled.text));
    FUZZ_CHECK(trickled.ok == whole.ok);
    FUZZ_CHECK(trickled.ok || !trickled.error.isEmpty());
    // expat may word a malformed token differently when it arrives in pieces; the verdict
    // and everything read are the same.
    FUZZ_CHECK(!whole.ok || trickled.text == whole.text);
    return 0;
}
