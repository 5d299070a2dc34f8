/*
 * Opens the real configuration dialog for a test and acts on it with synthetic mouse and key
 * events. RunConfigure queues the interaction, then blocks in Configure, so the interaction runs
 * inside the modal loop and may use the dialog only there. The cell helpers chain: DoubleClickCell
 * opens an editor, and TypeAndEnter replaces its text and waits for it to close. The two layout
 * checks ask the widget's style for its rectangles and compare them with measured text widths,
 * returning the numbers on failure.
 */
#include "tests/dialog/DialogDriver.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionHeader>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "dialog/CellEditListView.h"
#include "dialog/frmConfig.h"
#include "tests/support/WaitFor.h"

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in QString's own
// namespace, the global one.
void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

void PrintTo(const VarnellDevice& d, std::ostream* os) {
    *os << "{" << d.Name.toStdString() << ", " << d.GroupAddress << ", " << d.Type << ", "
        << d.DMXChannel << ", " << d.LastSendVal << "}";
}

VarnellDevice MakeDevice(const QString& name, std::int32_t groupAddress, std::int32_t type,
                         std::int32_t channel, std::int32_t lastSendVal) {
    VarnellDevice d;
    d.Name = name;
    d.GroupAddress = groupAddress;
    d.Type = type;
    d.DMXChannel = channel;
    d.LastSendVal = lastSendVal;
    return d;
}

ConfigValues SampleValues() {
    ConfigValues v;
    v.Server = QStringLiteral("server");
    v.Port = 7003;
    v.Password = QStringLiteral("secret");
    v.DelayedStart = true;
    // The table gets its size first, then Edit fills the rows, which count from 1.
    v.Devices.Resize(3);
    v.Devices.Edit(1) = MakeDevice(QStringLiteral("lamp"), 2563, typeDimmer, 12, 42);
    v.Devices.Edit(2) = MakeDevice(QStringLiteral("fan"), 2564, typeSwitch, 13, 1);
    v.Devices.Edit(3) = MakeDevice(QStringLiteral("desk"), 65535, typeDimmer, 1024, -1);
    return v;
}

QString LongText(int length, QChar first) {
    QString text(length, Qt::Uninitialized);
    // The offset wraps after 26 characters: from 'a', index 25 gives 'z' and index 26 gives 'a'
    // again. The string starts uninitialized, so the loop has to write every position.
    for (int i = 0; i < length; ++i)
        text[i] = QChar(first.unicode() + i % 26);
    return text;
}

namespace {

QDialog* ShownDialog() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("frmConfig") && w->isVisible()) {
            return qobject_cast<QDialog*>(w);
        }
    }
    return nullptr;
}

}  // namespace

bool RunConfigure(ConfigValues& values, const std::function<void(QDialog*)>& interact) {
    bool shown = false;
    // Queued before Configure blocks: a zero timer fires only once an event loop runs, which here
    // is the dialog's modal loop.
    QTimer::singleShot(0, [&] {
        // Guarded, because the interaction may close the dialog and destroy it; the check after
        // interact would otherwise read a dangling pointer.
        QPointer<QDialog> dialog = ShownDialog();
        if (!dialog)
            return;  // Configure returned already: reported by the caller
        shown = true;
        interact(dialog);
        // A dialog left open would keep Configure in its modal loop and hang the test, so it is
        // rejected after the failure is recorded.
        if (dialog && dialog->isVisible()) {
            ADD_FAILURE() << "the interaction left the dialog open";
            dialog->reject();
        }
    });
    PluginConfiguration current;
    current.Settings.Server = values.Server;
    current.Settings.Port = values.Port;
    current.Settings.Password = values.Password;
    current.Settings.DelayedStart = values.DelayedStart;
    current.Devices = values.Devices;
    // Values are written back only when Configure returns a result. Without one the caller's
    // values stay as they were, which lets a test compare them after cancelling.
    if (const std::optional<PluginConfiguration> confirmed = frmConfig::Configure(current)) {
        values.Server = confirmed->Settings.Server;
        values.Port = confirmed->Settings.Port;
        values.Password = confirmed->Settings.Password;
        values.DelayedStart = confirmed->Settings.DelayedStart;
        values.Devices = confirmed->Devices;
    }
    // True means the dialog appeared, not that it was confirmed.
    return shown;
}

CellEditListView* DeviceList(QDialog* dialog) {
    return Control<CellEditListView>(dialog, "lvDevices");
}

QStringList RowTexts(CellEditListView* list, int position) {
    return {list->ItemText(position), list->SubItem(position, 1), list->SubItem(position, 2),
            list->SubItem(position, 3)};
}

void DoubleClickAt(QWidget* widget, QPoint at) {
    // What a mouse sends: press, release, double-click, release (QTest's double-click alone
    // sends only the third).
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(widget, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, at);
}

QWidget* DoubleClickCell(CellEditListView* list, int position, int column) {
    // Positions count from 1 but model rows from 0, so position 2 is row 1; the column is passed
    // on unchanged, counted from 0.
    const QModelIndex cell = list->model()->index(position - 1, column);
    // Scrolling comes first because visualRect is in viewport coordinates, and a row out of view
    // would put the click outside the viewport.
    list->scrollTo(cell);
    const QPoint at = list->visualRect(cell).center();
    DoubleClickAt(list->viewport(), at);
    WaitFor([&] { return list->OpenEditor() != nullptr; }, 2000);
    return list->OpenEditor();
}

void Retype(QWidget* lineEdit, const QString& text) {
    QTest::keyClick(lineEdit, Qt::Key_A, Qt::ControlModifier);
    // Typing replaces the selection, but an empty text sends no keys, so the selected text has to
    // be deleted explicitly.
    if (text.isEmpty()) {
        QTest::keyClick(lineEdit, Qt::Key_Delete);
    } else {
        QTest::keyClicks(lineEdit, text);
    }
}

bool TypeAndEnter(QWidget* editor, const QString& text) {
    // Enter may delete the editor, so the wait looks through a guarded pointer and accepts either
    // a destroyed or a hidden editor as closed.
    QPointer<QWidget> guarded(editor);
    Retype(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    return WaitFor([&] { return guarded.isNull() || !guarded->isVisible(); }, 2000);
}

void Click(QWidget* widget) {
    QTest::mouseClick(widget, Qt::LeftButton);
}

::testing::AssertionResult CaptionFitsBesideSortIndicator(QHeaderView* head, int column) {
    QStyleOptionHeader option;
    option.initFrom(head);
    option.state |= QStyle::State_Horizontal | QStyle::State_Raised;
    option.orientation = Qt::Horizontal;
    option.section = column;
    option.text = head->model()->headerData(column, Qt::Horizontal).toString();
    option.textAlignment = head->defaultAlignment();
    option.sortIndicator = QStyleOptionHeader::SortDown;
    // The section is placed at the origin, so label and arrow positions count from its left edge.
    option.rect = QRect(0, 0, head->sectionSize(column), head->height());
    const QRect label = head->style()->subElementRect(QStyle::SE_HeaderLabel, &option, head);
    const QRect arrow = head->style()->subElementRect(QStyle::SE_HeaderArrow, &option, head);
    const int text = head->fontMetrics().horizontalAdvance(option.text);
    // QRect::right() is the last pixel inside, hence the strict comparison: in a section 65 wide
    // the arrow may end at 64. A 40 pixel text starting at 4 needs the arrow to begin at 44 or
    // later.
    if (label.width() >= text && label.left() + text <= arrow.left() &&
        arrow.right() < option.rect.width()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << '"' << option.text.toStdString() << "\" in a section " << option.rect.width()
           << " wide: text " << text << ", label from " << label.left() << " to " << label.right()
           << ", sort indicator from " << arrow.left() << " to " << arrow.right();
}

::testing::AssertionResult ChoiceEditorShowsItsTextsWhole(QComboBox* combo) {
    if (combo->width() < combo->sizeHint().width() ||
        combo->height() < combo->sizeHint().height()) {
        return ::testing::AssertionFailure()
               << "editor " << combo->width() << " x " << combo->height() << ", wants "
               << combo->sizeHint().width() << " x " << combo->sizeHint().height();
    }
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    option.frame = combo->hasFrame();
    option.rect = combo->rect();
    // The style leaves the frame and drop-down arrow out of the edit field, so this is narrower
    // than the combo box and is the width the texts have to fit.
    const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                       QStyle::SC_ComboBoxEditField, combo);
    for (int i = 0; i < combo->count(); ++i) {
        const int text = combo->fontMetrics().horizontalAdvance(combo->itemText(i));
        if (text > field.width()) {
            return ::testing::AssertionFailure()
                   << '"' << combo->itemText(i).toStdString() << "\" is " << text
                   << " wide, its field " << field.width();
        }
    }
    return ::testing::AssertionSuccess();
}
