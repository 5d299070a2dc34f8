/*
 * Shows rows from an item model through a sorting proxy and runs one in-place editor at a time on
 * behalf of an owner. Positions given to and taken from the owner are source rows plus one, and
 * two helpers translate them to and from the sorted view. An edit gesture reaches CreateEditorFor,
 * which emits CellActivated and builds whatever editor the owner requested during that signal. A
 * commit is first noted while the editor still holds its text, then reported from closeEditor once
 * the editor has been given up. The request, the open editor and the noted commit are members that
 * these steps hand on to each other.
 */
#include "dialog/CellEditListView.h"

#include <QCollator>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QTimer>
#include <utility>

#include "dialog/CellEditorDelegate.h"
#include "dialog/DialogFonts.h"
#include "dialog/SpinLineEdit.h"
#include "dialog/TextLength.h"
#include "dialog/Twips.h"

namespace {

constexpr int kKeyRole = Qt::UserRole + 1;

// Header clicks sort the rows shown with numbers in the texts compared as numbers, so that
// channel 9 comes before 10 and 1/2/3 before 1/10/0.
class NaturalSortProxy : public QSortFilterProxyModel {
  public:
    explicit NaturalSortProxy(QObject* parent) : QSortFilterProxyModel(parent) {
        collator_.setNumericMode(true);
        collator_.setCaseSensitivity(Qt::CaseInsensitive);
    }

  protected:
    // Both indexes belong to the source model, so row() is the order of adding, not the order on
    // screen.
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override {
        const int order = collator_.compare(left.data().toString(), right.data().toString());
        // Equal texts keep the order the items were added in.
        return order != 0 ? order < 0 : left.row() < right.row();
    }

  private:
    QCollator collator_;
};

}  // namespace

CellEditListView::CellEditListView(QWidget* parent)
    : QTreeView(parent),
      items_(new QStandardItemModel(this)),
      shown_(new NaturalSortProxy(this)),
      delegate_(new CellEditorDelegate(*this, this)) {
    shown_->setSourceModel(items_);
    setModel(shown_);
    setItemDelegate(delegate_);

    setRootIsDecorated(false);
    setItemsExpandable(false);
    // Lets the view measure one row and use that height for the others, so rows must not differ in
    // height.
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                    QAbstractItemView::EditKeyPressed);
    setFont(DialogFont());

    // The selection stays as visible without the focus as with it.
    QPalette pal = palette();
    for (const auto role : {QPalette::Highlight, QPalette::HighlightedText}) {
        pal.setColor(QPalette::Inactive, role, pal.color(QPalette::Active, role));
    }
    setPalette(pal);

    QHeaderView* head = header();
    head->setFont(HeaderFont());
    head->setFixedHeight(TwipsToPixels(255));
    head->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    head->setStretchLastSection(false);
    head->setSectionsMovable(false);
    head->setSortIndicatorClearable(true);
    // Shown in the order added until the user clicks a header.
    head->setSortIndicator(-1, Qt::AscendingOrder);
    // Enabling sorting sorts at once by the header's current indicator, so the indicator has to be
    // cleared before this call.
    setSortingEnabled(true);
}

CellEditListView::~CellEditListView() {
    // The delegate is a child and outlives this part of the list: it must not call back into
    // it while the widget below tears down an open editor.
    delegate_->Detach();
}

// Columns belong before items: AddItem creates cells only for the columns that exist when it runs.
// The section can be sized only after the model has grown by the column.
void CellEditListView::AddColumn(const QString& header, double widthTwips) {
    const int column = items_->columnCount();
    items_->setColumnCount(column + 1);
    items_->setHorizontalHeaderItem(column, new QStandardItem(header));
    this->header()->resizeSection(column, TwipsToPixels(widthTwips));
}

int CellEditListView::CaptionWidth(int column) const {
    // The narrowest section in which the header's style draws the caption clear of a sort
    // indicator: the label's room, with the indicator shown, holds the caption's text, and the
    // text ends before the indicator begins.
    const QHeaderView* head = header();
    QStyleOptionHeader option;
    option.initFrom(head);
    option.state |= QStyle::State_Horizontal | QStyle::State_Raised;
    option.orientation = Qt::Horizontal;
    option.section = column;
    option.text = model()->headerData(column, Qt::Horizontal).toString();
    option.textAlignment = head->defaultAlignment();
    // Set even when the column is not sorted, so that the style reserves the arrow's room while
    // measuring.
    option.sortIndicator = QStyleOptionHeader::SortDown;
    const int text = option.fontMetrics.horizontalAdvance(option.text);
    constexpr int kGap = 2;  // between the caption and the indicator
    // Widths are tried upwards, so the first that fits is the narrowest. With a caption of 40
    // pixels and a header 17 high, widths 1 to 227 are tried; if the label starts at 4, the arrow
    // must start at 46 or later.
    for (int width = 1; width < 4 * (text + head->height()); ++width) {
        option.rect = QRect(0, 0, width, head->height());
        const QRect label = head->style()->subElementRect(QStyle::SE_HeaderLabel, &option, head);
        const QRect arrow = head->style()->subElementRect(QStyle::SE_HeaderArrow, &option, head);
        if (label.width() >= text && label.left() + text + kGap <= arrow.left())
            return width;
    }
    // Reached when no tried width fits, for instance with a style that does not place the arrow to
    // the right of the text.
    return head->sectionSizeHint(column);
}

// Two columns of 50 that need 60 each make extra 20. A donor of 100 whose caption needs 70 can
// spare 30 and shrinks to 80; if it could spare only 15 it would stop at 85 and the columns would
// grow by 5 in total. A donor index out of range only widens.
void CellEditListView::FitCaptions(int donor) {
    QHeaderView* head = header();
    int extra = 0;
    for (int column = 0; column < head->count(); ++column) {
        const int needed = CaptionWidth(column);
        if (column != donor && head->sectionSize(column) < needed) {
            extra += needed - head->sectionSize(column);
            head->resizeSection(column, needed);
        }
    }
    if (donor >= 0 && donor < head->count()) {
        const int spare = head->sectionSize(donor) - CaptionWidth(donor);
        // A donor already narrower than its caption has negative spare, which counts as 0, so it
        // keeps its width.
        head->resizeSection(donor, head->sectionSize(donor) - qBound(0, extra, qMax(0, spare)));
    }
}

int CellEditListView::ItemCount() const {
    return items_->rowCount();
}

void CellEditListView::ClearItems() {
    // Removing the rows, rather than clearing the model, keeps the columns and their captions.
    items_->removeRows(0, items_->rowCount());
}

int CellEditListView::AddItem(const QString& key, const QString& text) {
    QList<QStandardItem*> row;
    // At least one cell is made even without columns, because column 0 carries both the text and
    // the key.
    for (int column = 0; column < qMax(1, items_->columnCount()); ++column) {
        auto* cell = new QStandardItem(column == 0 ? text : QString());
        cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
        row.append(cell);
    }
    row.front()->setData(key, kKeyRole);
    // The model takes ownership of the cells here. The new row is last in the source model, so the
    // row count is also its position.
    items_->appendRow(row);
    return items_->rowCount();
}

QString CellEditListView::ItemText(int position) const {
    return SubItem(position, 0);
}

QString CellEditListView::ItemKey(int position) const {
    if (position < 1 || position > items_->rowCount())
        return {};
    return items_->item(position - 1, 0)->data(kKeyRole).toString();
}

QString CellEditListView::SubItem(int position, int k) const {
    if (position < 1 || position > items_->rowCount() || k < 0 || k >= items_->columnCount()) {
        return {};
    }
    const QStandardItem* cell = items_->item(position - 1, k);
    return cell ? cell->text() : QString();
}

void CellEditListView::SetSubItem(int position, int k, const QString& text) {
    // Starts at 1, unlike SubItem, which also reads column 0: the item's own text is not changed
    // through here.
    if (position < 1 || position > items_->rowCount() || k < 1 || k >= items_->columnCount()) {
        return;
    }
    items_->item(position - 1, k)->setText(text);
}

int CellEditListView::SelectedItem() const {
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? 0 : PositionOf(rows.front());
}

// A position out of range leaves the selection as it is. A valid one ends up in currentChanged,
// which stores the column again.
void CellEditListView::SelectItem(int position) {
    // The current cell keeps its column across rebuilds, so F2 edits the same column again.
    const QModelIndex cell = ViewIndex(position, cursorColumn_);
    if (!cell.isValid())
        return;
    selectionModel()->setCurrentIndex(
        cell, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void CellEditListView::EnsureVisible(int position) {
    const QModelIndex cell = ViewIndex(position, 0);
    if (cell.isValid())
        scrollTo(cell);
}

// Turns an owner's position into an index of the sorted view. The column is clamped, so a
// remembered column 5 in a list of three columns becomes 2; a bad position gives an invalid index,
// which callers test for.
QModelIndex CellEditListView::ViewIndex(int position, int column) const {
    if (position < 1 || position > items_->rowCount())
        return {};
    column = qBound(0, column, qMax(0, items_->columnCount() - 1));
    return shown_->mapFromSource(items_->index(position - 1, column));
}

int CellEditListView::PositionOf(const QModelIndex& viewIndex) const {
    const QModelIndex source = shown_->mapToSource(viewIndex);
    return source.isValid() ? source.row() + 1 : 0;
}

// ---- editing ----

void CellEditListView::StartTextEditor(const QString& initialText) {
    StartEditor(EditorKind::Text, initialText);
}

void CellEditListView::StartChoiceEditor(const QString& initialText) {
    StartEditor(EditorKind::Choice, initialText);
}

void CellEditListView::StartSpinEditor(const QString& initialText) {
    StartEditor(EditorKind::Spin, initialText);
}

// Serves two situations. During CellActivated it only leaves the request for CreateEditorFor,
// which is still running and reads it after the signal, so the last call made by the owner wins.
// At other times it opens the editor itself, and does nothing if no row is selected or an edit is
// under way.
void CellEditListView::StartEditor(EditorKind kind, const QString& initialText) {
    request_ = EditorRequest{kind, initialText};
    if (activating_)
        return;  // the editor being opened takes the request
    // Asked outside an activation: open over the current column of the selected row.
    const QModelIndex cell = ViewIndex(SelectedItem(), currentColumn_);
    if (cell.isValid() && state() != QAbstractItemView::EditingState) {
        // Tells CreateEditorFor that the owner asked for this editor, so it does not emit
        // CellActivated again.
        opening_ = true;
        edit(cell, QAbstractItemView::AllEditTriggers, nullptr);
        opening_ = false;
    }
    // Drops the request in case edit() opened nothing.
    request_.reset();
}

// Returning null makes the view open no editor. This happens for an index without a source row and
// when no request was left for the cell.
QWidget* CellEditListView::CreateEditorFor(QWidget* parent, const QModelIndex& viewIndex) {
    const int position = PositionOf(viewIndex);
    if (position == 0)
        return nullptr;
    if (!opening_) {
        // A user gesture: the owner relies on the activated row being the selected one.
        if (SelectedItem() != position) {
            selectionModel()->setCurrentIndex(
                viewIndex, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        }
        // Stored before the signal, so the owner can read CurrentColumn inside its handler.
        // Clearing the request next ensures that only a call made during this signal opens an
        // editor.
        currentColumn_ = viewIndex.column();
        request_.reset();
        activating_ = true;
        emit CellActivated(position, 1, 0);
        activating_ = false;
    }
    const std::optional<EditorRequest> request = std::exchange(request_, std::nullopt);
    if (!request)
        return nullptr;

    QWidget* editor = nullptr;
    switch (request->kind) {
        case EditorKind::Text: {
            auto* line = new QLineEdit(parent);
            LiftLengthLimit(line);
            line->setText(request->initialText);
            line->selectAll();
            editor = line;
            break;
        }
        case EditorKind::Spin: {
            auto* spin = new SpinLineEdit(parent);
            spin->setText(request->initialText);
            spin->selectAll();
            connect(spin, &SpinLineEdit::SpinDown, this, &CellEditListView::SpinDown);
            connect(spin, &SpinLineEdit::SpinUp, this, &CellEditListView::SpinUp);
            editor = spin;
            break;
        }
        case EditorKind::Choice: {
            auto* combo = new QComboBox(parent);
            combo->addItems(choices_);
            combo->view()->setFont(font());
            // An initial text that is not among the choices gives index -1, so the box starts with
            // nothing selected.
            combo->setCurrentIndex(combo->findText(request->initialText, Qt::MatchExactly));
            // The activated signal comes from a user's pick, even of the entry already shown, and
            // not from setCurrentIndex. The flag must be set before FinishEdit, because NoteCommit
            // ignores a choice editor without a pick.
            connect(combo, &QComboBox::activated, this, [this, combo] {
                choicePicked_ = true;
                delegate_->FinishEdit(combo);
            });
            // A drop-down cell opens its list at once: one gesture to pick a value.
            QTimer::singleShot(0, combo, [combo] {
                if (combo->isVisible())
                    combo->showPopup();
            });
            editor = combo;
            break;
        }
    }
    editor->setObjectName(QStringLiteral("cellEditor"));
    editor->setFont(font());
    // From here on the text access and commit methods refer to this editor. The pick flag and any
    // noted commit are reset so that nothing from an earlier editor is reported for this one.
    editor_ = editor;
    editorKind_ = request->kind;
    editorInitialText_ = request->initialText;
    choicePicked_ = false;
    pending_.reset();
    return editor;
}

QString CellEditListView::EditorText() const {
    if (auto* line = qobject_cast<QLineEdit*>(editor_.data()))
        return line->text();
    if (auto* combo = qobject_cast<QComboBox*>(editor_.data()))
        return combo->currentText();
    return {};
}

void CellEditListView::SetEditorText(const QString& text) {
    if (auto* line = qobject_cast<QLineEdit*>(editor_.data())) {
        line->setText(text);
    } else if (auto* combo = qobject_cast<QComboBox*>(editor_.data())) {
        // A text that matches no choice clears the selection instead of being shown.
        combo->setCurrentIndex(combo->findText(text, Qt::MatchExactly));
    }
}

void CellEditListView::CommitOpenEditor() {
    if (!editor_)
        return;
    if (editorKind_ == EditorKind::Choice && !choicePicked_) {
        delegate_->DiscardEdit(editor_);
    } else {
        delegate_->FinishEdit(editor_);
    }
}

// Copies the old and new text while the editor still exists; nothing is emitted until closeEditor
// runs. Calls for a widget other than the open editor are ignored.
void CellEditListView::NoteCommit(QWidget* editor) {
    if (!editor_ || editor != editor_)
        return;
    // A choice editor left without picking an entry commits nothing.
    if (editorKind_ == EditorKind::Choice && !choicePicked_)
        return;
    pending_ = Commit{editorKind_, editorInitialText_, EditorText()};
}

void CellEditListView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    // Tab commits the cell but does not walk on into the next one.
    if (hint == QAbstractItemDelegate::EditNextItem ||
        hint == QAbstractItemDelegate::EditPreviousItem) {
        hint = QAbstractItemDelegate::NoHint;
    }
    // Compared before the base class gives up the editor.
    const bool ours = editor_ && editor == editor_;
    QTreeView::closeEditor(editor, hint);
    if (!ours)
        return;
    editor_ = nullptr;
    // Told only now that the editor is gone, so that the owner may rebuild the list.
    if (const std::optional<Commit> commit = std::exchange(pending_, std::nullopt)) {
        if (commit->kind == EditorKind::Choice) {
            emit ChoiceCommitted(commit->oldText, commit->newText);
        } else {
            emit TextEditCommitted(commit->oldText, commit->newText);
        }
    }
}

void CellEditListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTreeView::currentChanged(current, previous);
    // An emptied list has no current cell; skipping that case keeps the column for the next
    // SelectItem.
    if (current.isValid())
        cursorColumn_ = current.column();
}

QModelIndex CellEditListView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    // Rows are selected whole, so Left/Right pick the cell within the row that F2 edits.
    const QModelIndex current = currentIndex();
    if (current.isValid() && (action == MoveLeft || action == MoveRight)) {
        const int column = current.column() + (action == MoveRight ? 1 : -1);
        // The move stops at the row's ends: with three columns, Right on column 2 would give 3, so
        // the current cell stays.
        if (column >= 0 && column < shown_->columnCount())
            return current.siblingAtColumn(column);
        return current;
    }
    return QTreeView::moveCursor(action, modifiers);
}
