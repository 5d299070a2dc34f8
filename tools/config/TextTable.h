// Plain-text tables for the terminal: columns padded to their widest cell, two blanks apart.
// Cells show line breaks, tabs and other control characters as escapes (\n, \t, \xHH), so a
// name that holds them keeps its row on one line.
//
// Ownership: a value that copies the rows' cells into one text of its own; Lines() renders them.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <initializer_list>
#include <vector>

namespace config {

class TextTable {
  public:
    explicit TextTable(const QStringList& header);
    // Cells past the header's columns are not shown; missing ones are empty.
    void AddRow(std::initializer_list<QStringView> cells);
    void AddRow(const QStringList& cells);
    bool Empty() const { return cells_.size() == static_cast<std::size_t>(columns_); }
    // The header and the rows, each line indented by `indent` blanks, without trailing blanks.
    QStringList Lines(int indent = 2) const;

  private:
    template <typename Cells>
    void Add(const Cells& cells);

    struct Cell {
        qsizetype from = 0;  // in text_
        qsizetype size = 0;
    };
    qsizetype columns_ = 0;
    QString text_;             // every cell's characters, one after the other
    std::vector<Cell> cells_;  // columns_ per row, the header's first
};

// value in decimal, as QString::number writes it, kept in place (no allocation): a large
// report holds tens of thousands of numbers. A cell for TextTable::AddRow.
class NumberCell {
  public:
    explicit NumberCell(qint64 value);
    operator QStringView() const { return QStringView(chars_, size_); }

  private:
    char16_t chars_[24];
    qsizetype size_ = 0;
};

// text with control characters escaped (\n, \r, \t, \xHH) and backslashes doubled, for a
// one-line display.
QString OneLine(const QString& text);

}  // namespace config
