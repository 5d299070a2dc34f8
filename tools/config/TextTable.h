// Plain-text tables for the terminal: columns padded to their widest cell, two blanks apart.
// Cells show line breaks, tabs and other control characters as escapes (\n, \t, \xHH), so a
// name that holds them keeps its row on one line.
//
// Ownership: a value that collects rows; Lines() renders them.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace config {

class TextTable {
  public:
    explicit TextTable(QStringList header) : header_(std::move(header)) {}
    void AddRow(QStringList cells) { rows_.push_back(std::move(cells)); }
    bool Empty() const { return rows_.empty(); }
    // The header and the rows, each line indented by `indent` blanks, without trailing blanks.
    QStringList Lines(int indent = 2) const;

  private:
    QStringList header_;
    std::vector<QStringList> rows_;
};

// value in decimal, as QString::number writes it, without its detour through the locale
// code: a large report holds tens of thousands of numbers.
QString Decimal(qint64 value);

// text with control characters escaped (\n, \r, \t, \xHH) and backslashes doubled, for a
// one-line display.
QString OneLine(const QString& text);

}  // namespace config
