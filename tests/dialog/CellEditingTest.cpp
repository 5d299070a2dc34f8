// In-place editing of the device list through the real editor widgets: each column's editor,
// its commit rule, the spin buttons, the gestures that open an editor, and that every commit
// rebuilds the list with the selection kept.
#include <gtest/gtest.h>

#include <ostream>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "dialog/CellEditListView.h"
#include "dialog/SpinLineEdit.h"
#include "tests/dialog/DialogDriver.h"
#include "tests/support/WaitFor.h"

namespace {

QPushButton* Button(QDialog* d, const char* name) {
    return Control<QPushButton>(d, name);
}

// Opens the dialog on the sample values with the second device selected, runs `edit` on the
// list and confirms with OK; returns the device table Configure handed back.
DeviceTable EditSecondDevice(const std::function<void(CellEditListView*)>& edit) {
    ConfigValues values = SampleValues();
    const bool shown = RunConfigure(values, [&](QDialog* d) {
        CellEditListView* list = DeviceList(d);
        list->SelectItem(2);
        edit(list);
        Click(Button(d, "cmdOk"));
    });
    EXPECT_TRUE(shown);
    return values.Devices;
}

// ---- name ----

TEST(CellEditing, NameEditorStartsWithTheNameAndCommitsTheTypedText) {
    const DeviceTable devices = EditSecondDevice([](CellEditListView* list) {
        auto* editor = qobject_cast<QLineEdit*>(DoubleClickCell(list, 2, 0));
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->text(), "fan");
        EXPECT_EQ(list->CurrentColumn(), 0);
        ASSERT_TRUE(TypeAndEnter(editor, "Ceiling fan"));
        EXPECT_EQ(RowTexts(list, 2), QStringList({"Ceiling fan", "1/2/4", "Switch", "13"}));
        EXPECT_EQ(list->SelectedItem(), 2);
        EXPECT_EQ(list->ItemKey(2), "KEY 2");
    });
    EXPECT_EQ(devices[2], MakeDevice("Ceiling fan", 2564, typeSwitch, 13, 1));
}

TEST(CellEditing, NamesLongerThanALineEditsDefaultLimitAreEditedWhole) {
    // Beyond a line edit's default limit of 32,767 characters.
    const QString stored = LongText(40000, QLatin1Char('a'));
    const QString pasted = LongText(50000, QLatin1Char('A'));
    ConfigValues values = SampleValues();
    values.Devices.Edit(1).Name = stored;
    values.Devices.Edit(2).Name = stored;
    ASSERT_TRUE(RunConfigure(values, [&](QDialog* d) {
        CellEditListView* list = DeviceList(d);
        // Opened and committed as it is: the name stays whole.
        auto* editor = qobject_cast<QLineEdit*>(DoubleClickCell(list, 1, 0));
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->text().size(), stored.size());
        QTest::keyClick(editor, Qt::Key_Return);
        ASSERT_TRUE(WaitFor([&] { return list->OpenEditor() == nullptr; }));
        // A longer one pasted in.
        editor = qobject_cast<QLineEdit*>(DoubleClickCell(list, 2, 0));
        ASSERT_NE(editor, nullptr);
        editor->selectAll();
        editor->insert(pasted);
        QTest::keyClick(editor, Qt::Key_Return);
        ASSERT_TRUE(WaitFor([&] { return list->OpenEditor() == nullptr; }));
        Click(Button(d, "cmdOk"));
    }));
    EXPECT_EQ(values.Devices[1].Name.size(), stored.size());
    EXPECT_EQ(values.Devices[1].Name, stored);
    EXPECT_EQ(values.Devices[2].Name.size(), pasted.size());
    EXPECT_EQ(values.Devices[2].Name, pasted);
}

TEST(CellEditing, AnEmptyNameIsIgnoredANameOfBlanksIsKept) {
    DeviceTable devices = EditSecondDevice([](CellEditListView* list) {
        ASSERT_TRUE(TypeAndEnter(DoubleClickCell(list, 2, 0), ""));
        EXPECT_EQ(list->ItemText(2), "fan");
    });
    EXPECT_EQ(devices[2].Name, "fan");
    devices = EditSecondDevice([](CellEditListView* list) {
        ASSERT_TRUE(TypeAndEnter(DoubleClickCell(list, 2, 0), "   "));
    });
    EXPECT_EQ(devices[2].Name, "   ");
}

// ---- group address ----

struct TextCommit {
    const char* typed;
    std::int32_t stored;
    const char* shown;
};

void PrintTo(const TextCommit& c, std::ostream* os) {
    *os << '"' << c.typed << '"';
}

class GroupAddressCommit : public ::testing::TestWithParam<TextCommit> {};

TEST_P(GroupAddressCommit, StoresTheParsedAddress) {
    const TextCommit& c = GetParam();
    const DeviceTable devices = EditSecondDevice([&](CellEditListView* list) {
        auto* editor = qobject_cast<QLineEdit*>(DoubleClickCell(list, 2, 1));
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->text(), "1/2/4");
        ASSERT_TRUE(TypeAndEnter(editor, QString::fromUtf8(c.typed)));
        EXPECT_EQ(list->SubItem(2, 1), c.shown);
        EXPECT_EQ(list->SelectedItem(), 2);
    });
    EXPECT_EQ(devices[2].GroupAddress, c.stored);
    EXPECT_EQ(devices[2].Name, "fan");
}

INSTANTIATE_TEST_SUITE_P(Texts, GroupAddressCommit,
                         ::testing::Values(TextCommit{"1/2/3", 2563, "1/2/3"},
                                           TextCommit{"40/9/300", 84524, "41/2/44"},
                                           TextCommit{"1/2/3/4", 0, "0/0/0"},
                                           TextCommit{"abc", 0, "0/0/0"},
                                           TextCommit{"", 0, "0/0/0"}));

// ---- DMX channel ----

class ChannelCommit : public ::testing::TestWithParam<TextCommit> {};

TEST_P(ChannelCommit, IsLimitedAndRounded) {
    const TextCommit& c = GetParam();
    const DeviceTable devices = EditSecondDevice([&](CellEditListView* list) {
        auto* editor = qobject_cast<SpinLineEdit*>(DoubleClickCell(list, 2, 3));
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->text(), "13");
        ASSERT_TRUE(TypeAndEnter(editor, QString::fromUtf8(c.typed)));
        EXPECT_EQ(list->SubItem(2, 3), c.shown);
        EXPECT_EQ(list->SelectedItem(), 2);
    });
    EXPECT_EQ(devices[2].DMXChannel, c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ChannelCommit,
    ::testing::Values(TextCommit{"", 1, "1"}, TextCommit{"0", 1, "1"}, TextCommit{"-5", 1, "1"},
                      TextCommit{"1", 1, "1"}, TextCommit{"512", 512, "512"},
                      TextCommit{"1024", 1024, "1024"}, TextCommit{"2000", 1024, "1024"},
                      TextCommit{"2.5", 2, "2"}, TextCommit{"3.5", 4, "4"},
                      TextCommit{"1023.5", 1024, "1024"}, TextCommit{"0.5", 1, "1"},
                      TextCommit{"1e3", 1000, "1000"}, TextCommit{"1e999", 1024, "1024"},
                      TextCommit{"abc", 13, "13"}, TextCommit{"12abc", 13, "13"}));

// ---- spin buttons ----

TEST(CellEditing, SpinUpStopsAt512WhileATypedChannelGoesTo1024) {
    const DeviceTable devices = EditSecondDevice([](CellEditListView* list) {
        auto* editor = qobject_cast<SpinLineEdit*>(DoubleClickCell(list, 2, 3));
        ASSERT_NE(editor, nullptr);
        Retype(editor, "510");
        for (int i = 0; i < 4; ++i)
            Click(editor->UpButton());
        EXPECT_EQ(editor->text(), "512");
        EXPECT_EQ(list->OpenEditor(), editor) << "the buttons keep the editor open";
        ASSERT_TRUE(TypeAndEnter(editor, "1024"));
        EXPECT_EQ(list->SubItem(2, 3), "1024");

        editor = qobject_cast<SpinLineEdit*>(DoubleClickCell(list, 2, 3));
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->text(), "1024");
        Click(editor->UpButton());
        EXPECT_EQ(editor->text(), "1024");
        Click(editor->DownButton());
        EXPECT_EQ(editor->text(), "1023");
        QTest::keyClick(editor, Qt::Key_Return);
        ASSERT_TRUE(WaitFor([&] { return list->OpenEditor() == nullptr; }));
        EXPECT_EQ(list->SubItem(2, 3), "1023");
    });
    EXPECT_EQ(devices[2].DMXChannel, 1023);
}

struct SpinCase {
    const char* text;
    bool up;
    const char* after;
};

void PrintTo(const SpinCase& c, std::ostream* os) {
    *os << (c.up ? "up from " : "down from ") << '"' << c.text << '"';
}

class SpinStep : public ::testing::TestWithParam<SpinCase> {};

TEST_P(SpinStep, ChangesOnlyTheEditorText) {
    const SpinCase& c = GetParam();
    const DeviceTable devices = EditSecondDevice([&](CellEditListView* list) {
        auto* editor = qobject_cast<SpinLineEdit*>(DoubleClickCell(list, 2, 3));
        ASSERT_NE(editor, nullptr);
        Retype(editor, QString::fromUtf8(c.text));
        Click(c.up ? editor->UpButton() : editor->DownButton());
        EXPECT_EQ(editor->text(), c.after);
        EXPECT_EQ(list->SubItem(2, 3), "13") << "not committed yet";
        QTest::keyClick(editor, Qt::Key_Escape);  // discard: the device keeps its channel
        ASSERT_TRUE(WaitFor([&] { return list->OpenEditor() == nullptr; }));
    });
    EXPECT_EQ(devices[2].DMXChannel, 13);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SpinStep,
    ::testing::Values(SpinCase{"2", false, "1"}, SpinCase{"800", false, "799"},
                      SpinCase{"1", false, "1"}, SpinCase{"0", false, "0"},
                      SpinCase{"2.5", false, "1.5"}, SpinCase{"511", true, "512"},
                      SpinCase{"0", true, "1"}, SpinCase{"512", true, "512"},
                      SpinCase{"800", true, "800"}, SpinCase{"", true, ""}, SpinCase{"", false, ""},
                      SpinCase{"x7", true, "x7"},
                      // Huge and tiny values step to plain decimal digits,
                      // never to exponent form.
                      SpinCase{"-1.23456789012346e+17", true, "-123456789012346000"},
                      SpinCase{"1e20", false, "100000000000000000000"},
                      SpinCase{"123456789012345678", false, "123456789012345680"},
                      SpinCase{"-1.00000000000000001", true, "0"}, SpinCase{"-0.75", true, "0.25"},
                      SpinCase{"1e-20", true, "1"},
                      // An infinity has no next value: left as typed.
                      SpinCase{"1e999", false, "1e999"}, SpinCase{"-1e999", true, "-1e999"}));

TEST(CellEditing, SpinKeysStepLikeTheButtons) {
    const DeviceTable devices = EditSecondDevice([](CellEditListView* list) {
        auto* editor = qobject_cast<SpinLineEdit*>(DoubleClickCell(list, 2, 3));
        ASSERT_NE(editor, nullptr);
        QTest::keyClick(editor, Qt::Key_Up);
        QTest::keyClick(editor, Qt::Key_Up);
        QTest::keyClick(editor, Qt::Key_Down);
        EXPECT_EQ(editor->text(), "14");
        QTest::keyClick(editor, Qt::Key_Return);
        ASSERT_TRUE(WaitFor([&] { return list->OpenEditor() == nullptr; }));
    });
    EXPECT_EQ(devices[2].DMXChannel, 14);
}

TEST(CellEditing, SpinNotificationsOutsideTheChannelColumnChangeNothing) {
    EditSecondDevice([](CellEditListView* list) {
        auto* editor = qobject_cast<QLineEdit*>(DoubleClickCell(list, 2, 0));
        ASSERT_NE(editor, nullptr);
        Retype(editor, "5");
        emit list->SpinUp();
        emit list->SpinDown();
        EXPECT_EQ(editor->text(), "5");
        QTest::keyClick(editor, Qt::Key_Escape);
    });
}

// ---- type ----

QComboBox* OpenTypeEditor(CellEditListView* list, int position) {
    auto* combo = qobject_cast<QComboBox*>(DoubleClickCell(list, position, 2));
    if (combo)
        WaitFor([&] { return combo->view()->isVisible(); });
    return combo;
}

void Pick(QComboBox* combo, const QString& text) {
    QAbstractItemView* popup = combo->view();
    const QModelIndex target = popup->model()->index(combo->findText(text), 0);
    while (popup->currentIndex().row() < target.row())
        QTest::keyClick(popup, Qt::Key_Down);
    while (popup->currentIndex().row() > target.row())
        QTest::keyClick(popup, Qt::Key_Up);
    QTest::keyClick(popup, Qt::Key_Return);
}

TEST(CellEditing, TypeDropDownOffersDimmerAndSwitchAndCommitsThePick) {
    const DeviceTable devices = EditSecondDevice([](CellEditListView* list) {
        for (int round = 0; round < 2; ++round) {
            QComboBox* combo = OpenTypeEditor(list, 2);
            ASSERT_NE(combo, nullptr);
            ASSERT_EQ(combo->count(), 2) << "filled anew each time";
            EXPECT_EQ(combo->itemText(0), "Dimmer");
            EXPECT_EQ(combo->itemText(1), "Switch");
            EXPECT_EQ(combo->currentText(), round == 0 ? "Switch" : "Dimmer");
            Pick(combo, round == 0 ? "Dimmer" : "Switch");
            ASSERT_TRUE(WaitFor([&] { return list->OpenEditor() == nullptr; }));
            EXPECT_EQ(list->SubItem(2, 2), round == 0 ? "Dimmer" : "Switch");
            EXPECT_EQ(list->SelectedItem(), 2);
        }
        QComboBox* combo = OpenTypeEditor(list, 2);
        ASSERT_NE(combo, nullptr);
        Pick(combo, "Dimmer");
        ASSERT_TRUE(WaitFor([&] { return list->OpenEditor() == nullptr; }));
    });
    EXPECT_EQ(devices[2].Type, typeDimmer);
    EXPECT_EQ(devices[2].GroupAddress, 2564);
}

TEST(CellEditing, LeavingTheDropDownWithoutAPickChangesNothing) {
    const DeviceTable devices = EditSecondDevice([](CellEditListView* list) {
        QComboBox* combo = OpenTypeEditor(list, 2);
        ASSERT_NE(combo, nullptr);
        QTest::keyClick(combo->view(), Qt::Key_Escape);  // closes the drop-down
        ASSERT_TRUE(WaitFor([&] { return !combo->view()->isVisible(); }));
        list->CommitOpenEditor();  // as OK would: no pick, nothing to commit
        EXPECT_EQ(list->OpenEditor(), nullptr);
    });
    EXPECT_EQ(devices[2].Type, typeSwitch);
}

TEST(CellEditing, TheTypeEditorShowsItsChoicesWholeInsideTheList) {
    EditSecondDevice([](CellEditListView* list) {
        QComboBox* combo = OpenTypeEditor(list, 2);
        ASSERT_NE(combo, nullptr);
        EXPECT_TRUE(ChoiceEditorShowsItsTextsWhole(combo));
        // Over its cell: it starts where the cell starts, and stays within the list.
        const QRect cell = list->visualRect(list->model()->index(1, 2));
        EXPECT_EQ(combo->geometry().left(), cell.left());
        EXPECT_TRUE(combo->geometry().intersects(cell));
        EXPECT_TRUE(list->viewport()->rect().contains(combo->geometry()));
        QTest::keyClick(combo->view(), Qt::Key_Escape);
        ASSERT_TRUE(WaitFor([&] { return !combo->view()->isVisible(); }));
        list->CommitOpenEditor();
    });
}

// ---- gestures and editor lifetime ----

TEST(CellEditing, F2EditsTheCurrentCellAndLeftRightMoveIt) {
    const DeviceTable devices = EditSecondDevice([](CellEditListView* list) {
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Home);
        QTest::keyClick(list, Qt::Key_Down);  // row 2, first column
        QTest::keyClick(list, Qt::Key_Right);
        QTest::keyClick(list, Qt::Key_Right);
        QTest::keyClick(list, Qt::Key_Right);
        QTest::keyClick(list, Qt::Key_Left);  // the Type column
        QTest::keyClick(list, Qt::Key_F2);
        ASSERT_TRUE(WaitFor([&] { return list->OpenEditor() != nullptr; }));
        EXPECT_EQ(list->CurrentColumn(), 2);
        auto* combo = qobject_cast<QComboBox*>(list->OpenEditor());
        ASSERT_NE(combo, nullptr);
        ASSERT_TRUE(WaitFor([&] { return combo->view()->isVisible(); }));
        Pick(combo, "Dimmer");
        ASSERT_TRUE(WaitFor([&] { return list->OpenEditor() == nullptr; }));
        // The rebuilt list keeps the current cell: F2 opens the same column again.
        QTest::keyClick(list, Qt::Key_Left);
        QTest::keyClick(list, Qt::Key_F2);
        ASSERT_TRUE(WaitFor([&] { return list->OpenEditor() != nullptr; }));
        EXPECT_EQ(list->CurrentColumn(), 1);
        ASSERT_TRUE(TypeAndEnter(list->OpenEditor(), "3/0/1"));
    });
    EXPECT_EQ(devices[2].Type, typeDimmer);
    EXPECT_EQ(devices[2].GroupAddress, 3 * 2048 + 1);
}

TEST(CellEditing, AClickOnACellOfTheSelectedRowOpensItsEditor) {
    EditSecondDevice([](CellEditListView* list) {
        const QPoint at = list->visualRect(list->model()->index(1, 1)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        // Opened after the double-click interval, so that a double-click is not two clicks.
        ASSERT_TRUE(WaitFor([&] { return list->OpenEditor() != nullptr; }, 5000));
        EXPECT_EQ(list->CurrentColumn(), 1);
        EXPECT_EQ(qobject_cast<QLineEdit*>(list->OpenEditor())->text(), "1/2/4");
        QTest::keyClick(list->OpenEditor(), Qt::Key_Escape);
    });
}

TEST(CellEditing, EscDiscardsTheEditAndKeepsTheDialogOpen) {
    ConfigValues values = SampleValues();
    ASSERT_TRUE(RunConfigure(values, [](QDialog* d) {
        CellEditListView* list = DeviceList(d);
        QWidget* editor = DoubleClickCell(list, 1, 0);
        ASSERT_NE(editor, nullptr);
        Retype(editor, "never");
        QTest::keyClick(editor, Qt::Key_Escape);
        ASSERT_TRUE(WaitFor([&] { return list->OpenEditor() == nullptr; }));
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(list->ItemText(1), "lamp");
        Click(Button(d, "cmdOk"));
    }));
    EXPECT_EQ(values.Devices[1].Name, "lamp");
}

TEST(CellEditing, MovingTheFocusAwayCommitsTheEdit) {
    const DeviceTable devices = EditSecondDevice([](CellEditListView* list) {
        QWidget* editor = DoubleClickCell(list, 2, 0);
        ASSERT_NE(editor, nullptr);
        Retype(editor, "by focus");
        // A click on another row: the edit lands on the device being edited, not that row.
        const QPoint other = list->visualRect(list->model()->index(0, 0)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, other);
        ASSERT_TRUE(WaitFor([&] { return list->OpenEditor() == nullptr; }));
        EXPECT_EQ(list->ItemText(2), "by focus");
        EXPECT_EQ(list->ItemText(1), "lamp");
    });
    EXPECT_EQ(devices[2].Name, "by focus");
    EXPECT_EQ(devices[1].Name, "lamp");
}

TEST(CellEditing, OkWhileAnEditorIsOpenKeepsTheEdit) {
    ConfigValues values = SampleValues();
    ASSERT_TRUE(RunConfigure(values, [](QDialog* d) {
        CellEditListView* list = DeviceList(d);
        QWidget* editor = DoubleClickCell(list, 3, 3);
        ASSERT_NE(editor, nullptr);
        Retype(editor, "77");
        Button(d, "cmdOk")->click();  // a click that moves no focus, as a script would
    }));
    EXPECT_EQ(values.Devices[3].DMXChannel, 77);
}

TEST(CellEditing, WithNoRowSelectedAGestureSelectsTheRowItEdits) {
    const DeviceTable devices = EditSecondDevice([](CellEditListView* list) {
        list->clearSelection();
        list->setCurrentIndex(QModelIndex());
        list->setFocus();
        list->selectionModel()->setCurrentIndex(list->model()->index(2, 0),
                                                QItemSelectionModel::NoUpdate);
        ASSERT_EQ(list->SelectedItem(), 0);
        QTest::keyClick(list, Qt::Key_F2);
        ASSERT_TRUE(WaitFor([&] { return list->OpenEditor() != nullptr; }));
        EXPECT_EQ(list->SelectedItem(), 3);
        ASSERT_TRUE(TypeAndEnter(list->OpenEditor(), "third"));
    });
    EXPECT_EQ(devices[3].Name, "third");
    EXPECT_EQ(devices[2].Name, "fan");
}

TEST(CellEditing, AfterAHeaderSortTheEditStillReachesTheEditedDevice) {
    const DeviceTable devices = EditSecondDevice([](CellEditListView* list) {
        list->sortByColumn(0, Qt::AscendingOrder);  // desk, fan, lamp
        const QModelIndex shownFirst = list->model()->index(0, 0);
        EXPECT_EQ(shownFirst.data().toString(), "desk");
        QWidget* editor = nullptr;
        {
            const QPoint at = list->visualRect(shownFirst).center();
            DoubleClickAt(list->viewport(), at);
            ASSERT_TRUE(WaitFor([&] { return list->OpenEditor() != nullptr; }));
            editor = list->OpenEditor();
        }
        EXPECT_EQ(list->SelectedItem(), 3);
        ASSERT_TRUE(TypeAndEnter(editor, "zdesk"));
        EXPECT_EQ(list->SelectedItem(), 3);
        EXPECT_EQ(list->ItemKey(3), "KEY 3");
    });
    EXPECT_EQ(devices[3].Name, "zdesk");
    EXPECT_EQ(devices[2].Name, "fan");
}

}  // namespace
