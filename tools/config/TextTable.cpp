#include "tools/config/TextTable.h"

#include <algorithm>
#include <charconv>

namespace config {

QString Decimal(qint64 value) {
    char text[24];
    const char* const end = std::to_chars(text, text + sizeof text, value).ptr;
    return QString::fromLatin1(text, end - text);
}

QString OneLine(const QString& text) {
    const bool plain = std::none_of(text.begin(), text.end(), [](QChar c) {
        return c.unicode() < 0x20 || c.unicode() == 0x7F || c == u'\\';
    });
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

QStringList TextTable::Lines(int indent) const {
    std::vector<qsizetype> widths(static_cast<std::size_t>(header_.size()), 0);
    const auto measure = [&](const QStringList& cells) {
        for (qsizetype i = 0; i < cells.size() && i < header_.size(); ++i)
            widths[i] = std::max(widths[i], cells[i].size());
    };
    measure(header_);
    for (const QStringList& row : rows_)
        measure(row);
    qsizetype total = indent;
    for (const qsizetype w : widths)
        total += w + 2;
    // Each line written into its own buffer in one pass.
    const auto render = [&](const QStringList& cells) {
        QString line(total, Qt::Uninitialized);
        QChar* const begin = line.data();
        QChar* at = std::fill_n(begin, indent, u' ');
        for (qsizetype i = 0; i < header_.size(); ++i) {
            const qsizetype size = i < cells.size() ? cells[i].size() : 0;
            if (size > 0)
                at = std::copy_n(cells[i].constData(), size, at);
            if (i + 1 < header_.size())
                at = std::fill_n(at, widths[i] - size + 2, u' ');
        }
        while (at > begin && at[-1] == u' ')
            --at;
        line.truncate(at - begin);
        return line;
    };
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(rows_.size()) + 1);
    lines.append(render(header_));
    for (const QStringList& row : rows_)
        lines.append(render(row));
    return lines;
}

}  // namespace config
