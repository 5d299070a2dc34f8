// The item delegate of CellEditListView: lets the list build the editor when the view opens
// one, and turns the view's commit of an editor into the list's commit notification instead
// of a write to the model (the list shows what its owner puts there, nothing else).
//
// Ownership: created by and parented to its CellEditListView, which outlives every editor.
#pragma once

#include <QStyledItemDelegate>

class CellEditListView;

class CellEditorDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    explicit CellEditorDelegate(CellEditListView* list);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    // The list sets the editor's initial text itself; the model's text is not copied in.
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
    // Over the cell; a drop-down editor grows past a cell too small for its text and arrow.
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

    // Commits the editor and closes it, as Enter would.
    void FinishEdit(QWidget* editor);
    // Closes the editor without committing, as Esc would.
    void DiscardEdit(QWidget* editor);

  private:
    CellEditListView* list_;
};
