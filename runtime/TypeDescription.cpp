// The text form of a library's type description.
//
// One record per line, fields separated by one blank, lines ended by "\n":
//   typedesc 1
//   library NAME LIBID MAJOR.MINOR
//   interface NAME IID [dual] [hidden] [nonextensible]      (flags in this order)
//   member NAME DISPID RESULTTYPE                           (follows its interface)
//   param NAME TYPE [byref]                                 (follows its member)
//   class NAME CLSID PROGID DEFAULTINTERFACE creatable|noncreatable
//   end
// Interfaces come before classes. Text fields are escaped: bytes other than letters, digits,
// "_" and "." are written as "%XX" (upper-case hex); the empty text is a lone "%". Numbers are
// decimal without leading zeros. Identifiers are in their "{...}" form. There is exactly one
// form for every description, so Parse accepts only what Serialize writes.
#include "runtime/TypeDescription.h"

#include <charconv>
#include <string_view>

namespace rt {

namespace {

// Turns a LibraryDesc into line-based text and back. Serialize walks the library depth first, so a
// member or param belongs to the record it follows, and escaping keeps blanks and newlines out of
// the fields. ParseTypeDescription cuts the text into lines, then fields, and tracks the previous
// record's kind to decide which may come next. The helpers come in pairs, one writing a form and
// one accepting just that form, so a change to one side needs the same change on the other.
// Malformed input gives nullopt, never a partly filled library.
constexpr std::string_view kHeader = "typedesc 1";
constexpr char kHex[] = "0123456789ABCDEF";

bool IsPlain(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.';
}

// Works byte by byte, so a UTF-8 character outside ASCII becomes several escapes: "a b" gives
// "a%20b" and "é" gives "%C3%A9". The lone "%" for empty text keeps the field from vanishing
// between two blanks.
std::string Escape(const std::string& text) {
    if (text.empty())
        return "%";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Where char is signed, a byte such as 0xC3 would be negative and the shift below would
        // index outside kHex.
        const auto c = static_cast<unsigned char>(ch);
        if (IsPlain(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

// Lower-case digits give -1, so "%2f" is refused and "%2F" stays the only spelling of that byte.
int UpperHexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The inverse of Escape; rejects every form Escape does not produce.
std::optional<std::string> Unescape(std::string_view token) {
    if (token == "%")
        return std::string();
    if (token.empty())
        return std::nullopt;
    std::string out;
    out.reserve(token.size());
    for (std::size_t i = 0; i < token.size(); ++i) {
        const auto c = static_cast<unsigned char>(token[i]);
        if (IsPlain(c)) {
            out += token[i];
            continue;
        }
        // Two more characters must follow the "%". In "%4" at i = 0, i + 2 equals the size 2, so
        // it is refused; "%20" has size 3 and passes.
        if (c != '%' || i + 2 >= token.size())
            return std::nullopt;
        const int hi = UpperHexValue(token[i + 1]);
        const int lo = UpperHexValue(token[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        const auto decoded = static_cast<unsigned char>(hi * 16 + lo);
        if (IsPlain(decoded))
            return std::nullopt;  // would have been written plain
        out += static_cast<char>(decoded);
        // Skips the two hex digits; the loop's own increment steps past the "%".
        i += 2;
    }
    return out;
}

// These names are part of the stored text and ParseTypeCode compares against them, so renaming one
// makes descriptions already in a registry unreadable.
const char* TypeCodeName(TypeCode t) {
    switch (t) {
        case TypeCode::Void:
            return "Void";
        case TypeCode::Bool:
            return "Bool";
        case TypeCode::I2:
            return "I2";
        case TypeCode::I4:
            return "I4";
        case TypeCode::R8:
            return "R8";
        case TypeCode::BStr:
            return "BStr";
        case TypeCode::Dispatch:
            return "Dispatch";
        case TypeCode::Variant:
            return "Variant";
    }
    return "Variant";
}

std::optional<TypeCode> ParseTypeCode(std::string_view text) {
    // A new TypeCode must be added to this list as well as to TypeCodeName, or Serialize would
    // write a name that is refused here.
    for (TypeCode t : {TypeCode::Void, TypeCode::Bool, TypeCode::I2, TypeCode::I4, TypeCode::R8,
                       TypeCode::BStr, TypeCode::Dispatch, TypeCode::Variant}) {
        if (text == TypeCodeName(t))
            return t;
    }
    return std::nullopt;
}

// A decimal integer in canonical form: no "+", no leading zeros, no "-0".
template <class Int>
std::optional<Int> ParseCanonicalInt(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '-')
        digits.remove_prefix(1);
    if (digits.empty() || (digits.size() > 1 && digits.front() == '0'))
        return std::nullopt;
    // The two views differ only when a minus sign was removed, so this refuses "-0" but lets "0"
    // through.
    if (digits != text && digits == "0")
        return std::nullopt;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    Int value{};
    // Catches what the digit checks cannot: a value out of range for Int, such as 65536 for a
    // 16-bit version number, and a minus sign when Int is unsigned.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Keeps empty fields, so a doubled or trailing blank shows up as an extra field and fails the
// callers' checks. An empty line yields one empty field, which is why f[0] can be read without a
// size check. The views point into the line's own text.
std::vector<std::string_view> SplitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t blank = line.find(' ', start);
        fields.push_back(
            line.substr(start, blank == std::string_view::npos ? blank : blank - start));
        if (blank == std::string_view::npos)
            break;
        start = blank + 1;
    }
    return fields;
}

}  // namespace

std::string Serialize(const LibraryDesc& library) {
    std::string out;
    const auto line = [&out](std::initializer_list<std::string> fields) {
        bool first = true;
        for (const std::string& f : fields) {
            if (!first)
                out += ' ';
            out += f;
            first = false;
        }
        out += '\n';
    };
    line({std::string(kHeader)});
    line({"library", Escape(library.name), library.libid.ToString(),
          std::to_string(library.majorVersion) + "." + std::to_string(library.minorVersion)});
    for (const InterfaceDesc& face : library.interfaces) {
        // Each flag brings its own leading blank and the whole is appended to the IID, so an
        // interface without flags gets no trailing blank, which the parser would refuse.
        std::string flags;
        if (face.dual)
            flags += " dual";
        if (face.hidden)
            flags += " hidden";
        if (face.nonExtensible)
            flags += " nonextensible";
        line({"interface", Escape(face.name), face.iid.ToString() + flags});
        for (const MemberDesc& member : face.members) {
            line({"member", Escape(member.name), std::to_string(member.id),
                  TypeCodeName(member.result)});
            for (const ParamDesc& param : member.params) {
                line({"param", Escape(param.name),
                      std::string(TypeCodeName(param.type)) + (param.byRef ? " byref" : "")});
            }
        }
    }
    // Classes must come last, because the parser accepts no interface, member or param once it has
    // seen a class.
    for (const ClassDesc& cls : library.classes) {
        line({"class", Escape(cls.name), cls.clsid.ToString(), Escape(cls.progId),
              Escape(cls.defaultInterface), cls.creatable ? "creatable" : "noncreatable"});
    }
    line({"end"});
    return out;
}

std::optional<LibraryDesc> ParseTypeDescription(const std::string& text) {
    // Split into lines; the text must end with the newline after "end".
    std::vector<std::string_view> lines;
    // The line and field views all refer to text, which outlives them; names are copied out by
    // Unescape.
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        if (nl == std::string_view::npos)
            return std::nullopt;
        lines.push_back(rest.substr(0, nl));
        rest.remove_prefix(nl + 1);
    }
    // The shortest valid text has three lines: header, library and end. This check also makes
    // lines[1] valid below.
    if (lines.size() < 3 || lines.front() != kHeader || lines.back() != "end")
        return std::nullopt;

    LibraryDesc library;
    {
        const auto f = SplitFields(lines[1]);
        if (f.size() != 4 || f[0] != "library")
            return std::nullopt;
        auto name = Unescape(f[1]);
        auto libid = Guid::Parse(f[2]);
        // Splits at the first dot. For "1.2.3" the minor part is "2.3", whose dot then fails the
        // digit check.
        const std::size_t dot = f[3].find('.');
        if (!name || !libid || dot == std::string_view::npos)
            return std::nullopt;
        auto major = ParseCanonicalInt<std::uint16_t>(f[3].substr(0, dot));
        auto minor = ParseCanonicalInt<std::uint16_t>(f[3].substr(dot + 1));
        if (!major || !minor)
            return std::nullopt;
        library.name = std::move(*name);
        library.libid = *libid;
        library.majorVersion = *major;
        library.minorVersion = *minor;
    }

    // What the previous line allows next.
    enum class After { Library, Interface, Member, Class } after = After::Library;
    // Starts after the library line and stops before the final "end". An "end" any earlier matches
    // no record kind and is refused.
    for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
        const auto f = SplitFields(lines[i]);
        const std::string_view kind = f[0];
        if (kind == "interface") {
            if (after == After::Class || f.size() < 3 || f.size() > 6)
                return std::nullopt;
            InterfaceDesc face;
            auto name = Unescape(f[1]);
            auto iid = Guid::Parse(f[2]);
            if (!name || !iid)
                return std::nullopt;
            face.name = std::move(*name);
            face.iid = *iid;
            // k moves past each flag found in the fixed order and must finish at the field count.
            // With "hidden dual", k skips "hidden" and stops at 4 of 5 fields, so the line is
            // refused; a repeated flag fails the same way.
            std::size_t k = 3;
            if (k < f.size() && f[k] == "dual")
                face.dual = true, ++k;
            if (k < f.size() && f[k] == "hidden")
                face.hidden = true, ++k;
            if (k < f.size() && f[k] == "nonextensible")
                face.nonExtensible = true, ++k;
            if (k != f.size())
                return std::nullopt;
            library.interfaces.push_back(std::move(face));
            after = After::Interface;
        } else if (kind == "member") {
            // Either state means an interface has already been stored, so interfaces.back() below
            // is valid.
            if ((after != After::Interface && after != After::Member) || f.size() != 4) {
                return std::nullopt;
            }
            auto name = Unescape(f[1]);
            auto id = ParseCanonicalInt<DispId>(f[2]);
            auto result = ParseTypeCode(f[3]);
            if (!name || !id || !result)
                return std::nullopt;
            library.interfaces.back().members.push_back(
                MemberDesc{std::move(*name), *id, *result, {}});
            after = After::Member;
        } else if (kind == "param") {
            // The state stays at Member after a param, so further params can follow and attach to
            // the same member.
            if (after != After::Member || f.size() < 3 || f.size() > 4)
                return std::nullopt;
            auto name = Unescape(f[1]);
            auto type = ParseTypeCode(f[2]);
            if (!name || !type || (f.size() == 4 && f[3] != "byref"))
                return std::nullopt;
            library.interfaces.back().members.back().params.push_back(
                ParamDesc{std::move(*name), *type, f.size() == 4});
        } else if (kind == "class") {
            // A class may follow any record, even the library line, so a library without
            // interfaces is accepted.
            if (f.size() != 6)
                return std::nullopt;
            auto name = Unescape(f[1]);
            auto clsid = Guid::Parse(f[2]);
            auto progId = Unescape(f[3]);
            auto defaultInterface = Unescape(f[4]);
            if (!name || !clsid || !progId || !defaultInterface)
                return std::nullopt;
            if (f[5] != "creatable" && f[5] != "noncreatable")
                return std::nullopt;
            // ClassDesc holds progId before clsid, whereas the text has them the other way round.
            library.classes.push_back(ClassDesc{std::move(*name), std::move(*progId), *clsid,
                                                f[5] == "creatable", std::move(*defaultInterface)});
            after = After::Class;
        } else {
            return std::nullopt;
        }
    }
    return library;
}

}  // namespace rt
