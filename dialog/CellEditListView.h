// A report-style list with in-place cell editors, the device list of the configuration
// dialog. It offers its owner the operations of a classic list view (columns, items with
// unique keys and sub-item texts, one selected item) and an editing protocol in which the
// owner decides everything:
//
//   1. The user activates a cell: double-click, a click on a cell of the already selected row
//      (after the double-click interval, so that a double-click is not taken for two clicks),
//      or F2 on the current cell. Left/Right move the current cell within the row.
//   2. The list selects the row, remembers the cell's column (CurrentColumn) and emits
//      CellActivated(position, 1, 0).
//   3. Inside that signal the owner may start one editor over the cell: StartTextEditor,
//      StartChoiceEditor (after ClearChoices/AddChoice) or StartSpinEditor. Starting none
//      opens nothing.
//   4. Enter, Tab or moving the focus away commits a text or spin editor; picking an entry
//      commits the choice editor; Esc discards either. The list never writes the text into
//      the cell: after the editor has closed it emits TextEditCommitted or ChoiceCommitted,
//      and the owner may then rebuild the whole list.
//   5. The spin editor's buttons (and Down/Up keys) only emit SpinDown/SpinUp; the owner
//      changes the text through EditorText/SetEditorText.
//
// Items are addressed by position, counted from 1 in the order they were added. A click on
// a column header sorts the rows shown (ascending, descending, then back to the added
// order), which changes neither positions nor keys.
//
// Ownership: a child widget of its dialog; owns its model, its delegate and the open editor.
#pragma once

#include <QPointer>
#include <QStringList>
#include <QTreeView>
#include <optional>

#include "dialog/CellEditorDelegate.h"

class QStandardItemModel;
class QSortFilterProxyModel;

class CellEditListView : public QTreeView, private CellEditorDelegate::Client {
    Q_OBJECT
  public:
    explicit CellEditListView(QWidget* parent = nullptr);
    ~CellEditListView() override;

    // Columns and items.
    void AddColumn(const QString& header, double widthTwips);
    // Widens every column whose caption, with the sort indicator beside it, does not fit, and
    // takes the room from the `donor` column as far as its own caption allows, so that the
    // columns together stay as wide as they were laid out.
    void FitCaptions(int donor);
    // The narrowest width at which the column's caption fits beside a sort indicator.
    int CaptionWidth(int column) const;
    int ItemCount() const;
    void ClearItems();
    // Appends an item (the key must be unique within the list); returns its position.
    int AddItem(const QString& key, const QString& text);
    QString ItemText(int position) const;
    QString ItemKey(int position) const;
    // Sub-item k (1..columns - 1) of the item at position; empty for a position out of range.
    QString SubItem(int position, int k) const;
    void SetSubItem(int position, int k, const QString& text);
    // The position of the selected item, 0 when none is selected.
    int SelectedItem() const;
    void SelectItem(int position);
    void EnsureVisible(int position);

    // Editing.
    int CurrentColumn() const { return currentColumn_; }
    void StartTextEditor(const QString& initialText);
    void ClearChoices() { choices_.clear(); }
    void AddChoice(const QString& text) { choices_.append(text); }
    void StartChoiceEditor(const QString& initialText);
    void StartSpinEditor(const QString& initialText);
    // The text of the open editor (empty when none is open); writing replaces what it shows.
    QString EditorText() const;
    void SetEditorText(const QString& text);
    QWidget* OpenEditor() const { return editor_; }
    // Commits the open editor as Enter would (a choice editor only if an entry was picked).
    void CommitOpenEditor();

  signals:
    void CellActivated(int position, int button, int shift);
    void TextEditCommitted(const QString& oldText, const QString& newText);
    void ChoiceCommitted(const QString& oldText, const QString& newText);
    void SpinDown();
    void SpinUp();

  protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

  private:
    enum class EditorKind { Text, Choice, Spin };
    struct EditorRequest {
        EditorKind kind;
        QString initialText;
    };
    struct Commit {
        EditorKind kind;
        QString oldText;
        QString newText;
    };

    // The delegate's calls back (CellEditorDelegate::Client).
    QWidget* CreateEditorFor(QWidget* parent, const QModelIndex& viewIndex) override;
    void NoteCommit(QWidget* editor) override;
    void StartEditor(EditorKind kind, const QString& initialText);
    QModelIndex ViewIndex(int position, int column) const;
    int PositionOf(const QModelIndex& viewIndex) const;

    QStandardItemModel* items_;
    QSortFilterProxyModel* shown_;
    CellEditorDelegate* delegate_;

    int currentColumn_ = 0;  // of the cell last activated
    int cursorColumn_ = 0;   // of the current cell, kept while the list is rebuilt
    QStringList choices_;
    bool activating_ = false;  // inside CellActivated: a Start*Editor call shapes that editor
    bool opening_ = false;     // opening an editor the owner asked for outside an activation
    std::optional<EditorRequest> request_;
    QPointer<QWidget> editor_;
    EditorKind editorKind_ = EditorKind::Text;
    QString editorInitialText_;
    bool choicePicked_ = false;
    std::optional<Commit> pending_;
};
