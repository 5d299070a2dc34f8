// The item delegate of CellEditListView: lets the list build the editor when the view opens
// one, and turns the view's commit of an editor into the list's commit notification instead
// of a write to the model (the list shows what its owner puts there, nothing else). It knows
// the list only through Client, the two calls the list answers, so the dependency runs from
// the list to its delegate and not back.
//
// Ownership: created by and parented to its list (the Client), which outlives every editor.
#pragma once

#include <QStyledItemDelegate>

class CellEditorDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    // What the delegate asks of the list it works for.
    class Client {
      public:
        // The editor for the cell at viewIndex (of the view's model), parented to parent.
        virtual QWidget* CreateEditorFor(QWidget* parent, const QModelIndex& viewIndex) = 0;
        // The view commits editor: its text becomes the list's commit notification.
        virtual void NoteCommit(QWidget* editor) = 0;

      protected:
        ~Client() = default;
    };

    // client: the list; parent: the object that owns the delegate (the list's widget).
    CellEditorDelegate(Client& client, QObject* parent);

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
    // The client is going away: from now on no editor opens and no commit is reported.
    void Detach() { client_ = nullptr; }

  private:
    Client* client_;
};
