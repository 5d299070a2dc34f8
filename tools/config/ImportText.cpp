#include "tools/config/ImportText.h"

#include <QStringDecoder>
#include <algorithm>
#include <optional>

namespace config {

namespace {

// Decodes all of bytes strictly: any malformed sequence is an error, not a replacement
// character that would end up in a device name.
bool DecodeStrict(QStringConverter::Encoding encoding, QByteArrayView bytes, QString* out) {
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    *out = decoder.decode(bytes);
    // The UTF-16 decoder passes an unpaired surrogate through; it is no character either.
    // (The UTF-8 decoder refuses an encoded surrogate itself.)
    return !decoder.hasError() && (encoding == QStringConverter::Utf8 || out->isValidUtf16());
}

bool IsAscii(QByteArrayView bytes) {
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

bool IsUtf8(QByteArrayView bytes) {
    QString ignored;
    return DecodeStrict(QStringConverter::Utf8, bytes, &ignored);
}

ImportText Decode(const QByteArray& bytes) {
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
    // No text file holds NUL bytes, but UTF-16 without its mark has one beside every ASCII
    // character: on the odd bytes when little-endian, on the even bytes when big-endian.
    if (view.contains('\0')) {
        qsizetype evenZeros = 0;
        qsizetype oddZeros = 0;
        const qsizetype probe = std::min<qsizetype>(view.size(), 4096);
        for (qsizetype i = 0; i < probe; ++i) {
            if (view[i] == '\0')
                ++(i % 2 == 0 ? evenZeros : oddZeros);
        }
        const bool little = oddZeros > evenZeros;
        result.encoding = little ? QStringLiteral("UTF-16 little-endian without byte-order mark")
                                 : QStringLiteral("UTF-16 big-endian without byte-order mark");
        if (view.size() % 2 != 0 || std::max(evenZeros, oddZeros) < probe / 4 ||
            !DecodeStrict(little ? QStringConverter::Utf16LE : QStringConverter::Utf16BE, view,
                          &result.text)) {
            result.text.clear();
            result.error =
                QStringLiteral("it holds NUL bytes but is not UTF-16 text either: not a text file");
        }
        return result;
    }
    if (DecodeStrict(QStringConverter::Utf8, view, &result.text)) {
        result.encoding = QStringLiteral("UTF-8");
        return result;
    }
    result.text.clear();
    // Not UTF-8 as a whole. A file whose other lines hold UTF-8 characters is UTF-8 with a
    // line or two saved in the Western code page (an edit in another program): each line is
    // read in the encoding it is valid in. A file with no UTF-8 character at all is in the
    // tool's single-byte Western code page. Every byte has a character there, so this always
    // gives a text.
    QStringDecoder windows1252("windows-1252");
    const auto western = [&](QByteArrayView bytes) {
        // A Qt without ICU knows ISO 8859-1 only, which differs from Windows-1252 in
        // 0x80-0x9F alone.
        return windows1252.isValid() ? windows1252.decode(bytes) : QString::fromLatin1(bytes);
    };
    const QString westernName =
        windows1252.isValid() ? QStringLiteral("Windows-1252") : QStringLiteral("ISO 8859-1");
    // Two passes over the lines, holding none of them: whether any holds a UTF-8 character,
    // then the decoding. take(line, utf8): utf8 is empty for an ASCII line, else whether the
    // line is valid UTF-8.
    const auto forEachLine = [&](const auto& take) {
        for (qsizetype from = 0; from < view.size();) {
            qsizetype end = view.indexOf('\n', from);
            end = end < 0 ? view.size() : end + 1;
            const QByteArrayView line = view.sliced(from, end - from);
            take(line, IsAscii(line) ? std::optional<bool>() : std::optional<bool>(IsUtf8(line)));
            from = end;
        }
    };
    bool utf8Characters = false;
    forEachLine([&](QByteArrayView, std::optional<bool> utf8) {
        utf8Characters = utf8Characters || utf8.value_or(false);
    });
    if (!utf8Characters) {
        result.text = western(view);
        result.encoding = westernName;
        return result;
    }
    int line = 0;
    int westernLines = 0;
    int firstWestern = 0;
    forEachLine([&](QByteArrayView bytes, std::optional<bool> utf8) {
        ++line;
        if (utf8.value_or(true)) {
            result.text += QString::fromUtf8(bytes);
            return;
        }
        result.text += western(bytes);
        if (westernLines++ == 0)
            firstWestern = line;
    });
    result.encoding = QStringLiteral("UTF-8, with %1 in %2 (from line %3)")
                          .arg(westernLines == 1 ? QStringLiteral("1 line")
                                                 : QStringLiteral("%1 lines").arg(westernLines),
                               westernName)
                          .arg(firstWestern);
    return result;
}

}  // namespace

ImportText DecodeImportText(const QByteArray& bytes) {
    ImportText result = Decode(bytes);
    // A NUL character is no part of a name (and a file our own export wrote would not read
    // back): not a text file, whatever its encoding.
    if (const qsizetype nul = result.text.indexOf(QChar(u'\0')); nul >= 0) {
        const qsizetype line = QStringView(result.text).first(nul).count(u'\n') + 1;
        result.text.clear();
        result.error = QStringLiteral("line %1 holds a NUL character: not a text file").arg(line);
    }
    return result;
}

}  // namespace config
