#include "tools/config/TextTable.h"

#include <algorithm>
#include <charconv>

namespace config {

NumberCell::NumberCell(qint64 value) {
    char digits[24];
    size_ = std::to_chars(digits, digits + sizeof digits, value).ptr - digits;
    std::copy_n(digits, size_, chars_);
}

QString OneLine(const QString& text) {
    const bool plain = std::none_of(text.utf16(), text.utf16() + text.size(),
                                    [](char16_t c) { return c < 0x20 || c == 0x7F || c == u'\\'; });
    if (plain)
        return text;  // the common case: a shared copy, nothing to escape
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
            case u'\\':
                out += QStringLiteral("\\\\");
                break;
            case u'\n':
                out += QStringLiteral("\\n");
                break;
            case u'\r':
                out += QStringLiteral("\\r");
                break;
            case u'\t':
                out += QStringLiteral("\\t");
                break;
            default:
                if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
                    out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
                } else {
                    out += c;
                }
        }
    }
    return out;
}

TextTable::TextTable(const QStringList& header) : columns_(header.size()) {
    Add(header);
}

void TextTable::AddRow(std::initializer_list<QStringView> cells) {
    Add(cells);
}

void TextTable::AddRow(const QStringList& cells) {
    Add(cells);
}

template <typename Cells>
void TextTable::Add(const Cells& cells) {
    // Room for the row's shown cells made once, then each copied in.
    qsizetype column = 0;
    qsizetype size = 0;
    for (const auto& cell : cells) {
        if (column++ == columns_)
            break;
        size += QStringView(cell).size();
    }
    qsizetype at = text_.size();
    text_.resize(at + size);
    QChar* const out = text_.data();
    column = 0;
    for (const auto& cell : cells) {
        if (column == columns_)
            break;
        const QStringView text(cell);
        cells_.push_back({at, text.size()});
        std::copy_n(text.data(), text.size(), out + at);
        at += text.size();
        ++column;
    }
    for (; column < columns_; ++column)
        cells_.push_back({at, 0});
}

QStringList TextTable::Lines(int indent) const {
    const std::size_t columns = static_cast<std::size_t>(columns_);
    if (columns == 0)
        return {QString()};  // the header alone, of no cells
    std::vector<qsizetype> widths(columns, 0);
    for (std::size_t row = 0; row < cells_.size(); row += columns) {
        for (std::size_t i = 0; i < columns; ++i)
            widths[i] = std::max(widths[i], cells_[row + i].size);
    }
    qsizetype total = indent;
    for (const qsizetype w : widths)
        total += w + 2;
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(cells_.size() / columns));
    // Each line written into its own buffer in one pass.
    for (std::size_t row = 0; row < cells_.size(); row += columns) {
        QString line(total, Qt::Uninitialized);
        QChar* const begin = line.data();
        QChar* at = std::fill_n(begin, indent, u' ');
        for (std::size_t i = 0; i < columns; ++i) {
            const Cell& cell = cells_[row + i];
            at = std::copy_n(text_.constData() + cell.from, cell.size, at);
            if (i + 1 < columns)
                at = std::fill_n(at, widths[i] - cell.size + 2, u' ');
        }
        while (at > begin && at[-1] == u' ')
            --at;
        line.truncate(at - begin);
        lines.append(std::move(line));
    }
    return lines;
}

}  // namespace config
