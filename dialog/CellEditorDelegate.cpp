#include "dialog/CellEditorDelegate.h"

#include "dialog/CellEditListView.h"

CellEditorDelegate::CellEditorDelegate(CellEditListView* list)
    : QStyledItemDelegate(list), list_(list) {}

QWidget* CellEditorDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                          const QModelIndex& index) const {
    return list_->CreateEditorFor(parent, index);
}

void CellEditorDelegate::setEditorData(QWidget*, const QModelIndex&) const {}

void CellEditorDelegate::setModelData(QWidget* editor, QAbstractItemModel*,
                                      const QModelIndex&) const {
    list_->NoteCommit(editor);
}

void CellEditorDelegate::FinishEdit(QWidget* editor) {
    emit commitData(editor);
    emit closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void CellEditorDelegate::DiscardEdit(QWidget* editor) {
    emit closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
}
