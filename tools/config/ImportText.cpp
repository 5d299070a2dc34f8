#include "tools/config/ImportText.h"

#include <QStringDecoder>

namespace config {

namespace {

// Decodes all of bytes strictly: any malformed sequence is an error, not a replacement
// character that would end up in a device name.
bool DecodeStrict(QStringConverter::Encoding encoding, QByteArrayView bytes, QString* out) {
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    *out = decoder.decode(bytes);
    // The UTF-16 decoder passes an unpaired surrogate through; it is no character either.
    return !decoder.hasError() && out->isValidUtf16();
}

}  // namespace

ImportText DecodeImportText(const QByteArray& bytes) {
    ImportText result;
    const QByteArrayView view(bytes);
    if (view.startsWith("\xEF\xBB\xBF")) {
        result.encoding = QStringLiteral("UTF-8 with byte-order mark");
        if (!DecodeStrict(QStringConverter::Utf8, view.sliced(3), &result.text)) {
            result.text.clear();
            result.error = QStringLiteral(
                "it starts with a UTF-8 byte-order mark but is not "
                "valid UTF-8");
        }
        return result;
    }
    const bool littleEndian = view.startsWith("\xFF\xFE");
    if (littleEndian || view.startsWith("\xFE\xFF")) {
        result.encoding = littleEndian ? QStringLiteral("UTF-16 little-endian with byte-order mark")
                                       : QStringLiteral("UTF-16 big-endian with byte-order mark");
        const QByteArrayView body = view.sliced(2);
        if (body.size() % 2 != 0 ||
            !DecodeStrict(littleEndian ? QStringConverter::Utf16LE : QStringConverter::Utf16BE,
                          body, &result.text)) {
            result.text.clear();
            result.error = QStringLiteral(
                "it starts with a UTF-16 byte-order mark but is not "
                "valid UTF-16");
        }
        return result;
    }
    if (DecodeStrict(QStringConverter::Utf8, view, &result.text)) {
        result.encoding = QStringLiteral("UTF-8");
        return result;
    }
    // Not UTF-8 and no mark: the tool's single-byte Western code page. Every byte has a
    // character there, so this always gives a text.
    QStringDecoder windows1252("windows-1252");
    if (windows1252.isValid()) {
        result.text = windows1252.decode(view);
        result.encoding = QStringLiteral("Windows-1252");
    } else {
        // A Qt without ICU knows ISO 8859-1 only, which differs from Windows-1252 in
        // 0x80-0x9F alone.
        result.text = QString::fromLatin1(view);
        result.encoding = QStringLiteral("ISO 8859-1");
    }
    return result;
}

}  // namespace config
