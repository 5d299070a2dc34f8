#include "dialog/CellEditorDelegate.h"

#include <QComboBox>

CellEditorDelegate::CellEditorDelegate(Client& client, QObject* parent)
    : QStyledItemDelegate(parent), client_(&client) {}

QWidget* CellEditorDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                          const QModelIndex& index) const {
    return client_ ? client_->CreateEditorFor(parent, index) : nullptr;
}

void CellEditorDelegate::setEditorData(QWidget*, const QModelIndex&) const {}

void CellEditorDelegate::setModelData(QWidget* editor, QAbstractItemModel*,
                                      const QModelIndex&) const {
    if (client_)
        client_->NoteCommit(editor);
}

void CellEditorDelegate::FinishEdit(QWidget* editor) {
    emit commitData(editor);
    emit closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void CellEditorDelegate::DiscardEdit(QWidget* editor) {
    emit closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
}

void CellEditorDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                              const QModelIndex& index) const {
    QStyledItemDelegate::updateEditorGeometry(editor, option, index);
    auto* combo = qobject_cast<QComboBox*>(editor);
    if (combo == nullptr)
        return;
    // Its own size where the cell is smaller, centred on the row; kept inside the list, moved
    // left at its right edge.
    QRect area = combo->geometry();
    const QSize wanted = combo->sizeHint();
    if (area.width() < wanted.width())
        area.setWidth(wanted.width());
    if (area.height() < wanted.height()) {
        area.moveTop(area.top() - (wanted.height() - area.height()) / 2);
        area.setHeight(wanted.height());
    }
    if (const QWidget* viewport = combo->parentWidget()) {
        if (area.right() >= viewport->width())
            area.moveRight(viewport->width() - 1);
        if (area.left() < 0)
            area.moveLeft(0);
        if (area.top() < 0)
            area.moveTop(0);
    }
    combo->setGeometry(area);
}
