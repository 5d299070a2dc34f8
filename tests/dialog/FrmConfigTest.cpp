// The configuration dialog end to end: Configure opens the real dialog, the test works its
// widgets with QTest inside the modal loop, and the five values are checked on return.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <limits>

#include "dialog/CellEditListView.h"
#include "tests/dialog/DialogDriver.h"
#include "tests/support/WaitFor.h"

namespace {

// Ports are held as signed 32-bit numbers, so the port tests below use both ends of that range as
// limits: the last values that are accepted and the first ones beyond them.
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

QLineEdit* Box(QDialog* d, const char* name) {
    return Control<QLineEdit>(d, name);
}
QPushButton* Button(QDialog* d, const char* name) {
    return Control<QPushButton>(d, name);
}

// Every row shows device i of the table at position i, with the key "KEY i".
void ExpectListMirrors(CellEditListView* list, const QList<QStringList>& rows) {
    // A failed ASSERT returns from this helper alone, not from the lambda that called it. Here it
    // keeps the loop from asking for rows that one of the two sides does not have.
    ASSERT_EQ(list->ItemCount(), rows.size());
    for (int i = 1; i <= rows.size(); ++i) {
        // List items count from 1 and the expected rows from 0, hence rows[i - 1]. The key follows
        // the position and not the device: once lamp is deleted, fan must answer to "KEY 1".
        EXPECT_EQ(list->ItemKey(i), QStringLiteral("KEY %1").arg(i));
        EXPECT_EQ(RowTexts(list, i), rows[i - 1]) << "row " << i;
    }
}

// The columns as laid out (167, 84, 65 and 80 pixels), except where a caption does not fit
// beside its sort indicator: that column is wider, and the device name column gives up the
// room, so that together they stay as wide as laid out.
void ExpectColumnsFitTheirCaptions(QHeaderView* head) {
    const int laidOut[] = {167, 84, 65, 80};
    int total = 0;
    for (int c = 0; c < 4; ++c) {
        EXPECT_TRUE(CaptionFitsBesideSortIndicator(head, c)) << "column " << c;
        if (c == 0) {
            // The name column is the one that may shrink. If the Type caption needed 70 pixels
            // instead of 65, this column would drop from 167 to 162 and the sum would stay 396.
            EXPECT_LE(head->sectionSize(c), laidOut[c]);
        } else {
            EXPECT_GE(head->sectionSize(c), laidOut[c]) << "column " << c;
        }
        total += head->sectionSize(c);
    }
    EXPECT_EQ(total, 167 + 84 + 65 + 80);
}

TEST(FrmConfig, OpensOnTheValuesWithTheFirstDeviceSelectedAndFocusOnOk) {
    ConfigValues values = SampleValues();
    values.Devices.Edit(2).Type = 7;  // neither dimmer nor switch: an empty type cell
    ASSERT_TRUE(RunConfigure(values, [](QDialog* d) {
        EXPECT_EQ(Box(d, "txtServer")->text(), "server");
        EXPECT_EQ(Box(d, "txtPort")->text(), "7003");
        EXPECT_EQ(Box(d, "txtPassword")->text(), "secret");
        EXPECT_TRUE(Control<QCheckBox>(d, "chkDelayedStart")->isChecked());
        CellEditListView* list = DeviceList(d);
        // The rows show the stored 16-bit group address in three parts, as main * 2048 + middle *
        // 256 + sub. The desk row is the highest one: 31 * 2048 + 7 * 256 + 255 = 65535.
        ExpectListMirrors(list, {{"lamp", "1/2/3", "Dimmer", "12"},
                                 {"fan", "1/2/4", "", "13"},
                                 {"desk", "31/7/255", "Dimmer", "1024"}});
        EXPECT_EQ(list->SelectedItem(), 1);
        // A window gets its focus through events that may arrive after it is shown, so the check
        // waits for the focus instead of reading it once.
        EXPECT_TRUE(WaitFor([&] { return QApplication::focusWidget() == Button(d, "cmdOk"); }));
        // The dialog is modal, so Configure comes back only after something closes it. That is why
        // the test steps end with a click on OK or Cancel or with another way of closing.
        Click(Button(d, "cmdCancel"));
    }));
}

TEST(FrmConfig, WindowControlsAndListAreSetUpAsTheDesktopDialog) {
    ConfigValues values = SampleValues();
    ASSERT_TRUE(RunConfigure(values, [](QDialog* d) {
        EXPECT_EQ(d->windowTitle(), "Varnell configuration");
        EXPECT_TRUE(d->isModal());
        // Qt clamps every resize between the minimum and the maximum size, so two equal limits
        // leave the user nothing to drag.
        EXPECT_EQ(d->minimumSize(), d->maximumSize()) << "fixed size";
        EXPECT_EQ(d->size(), QSize(433, 257));
        const Qt::WindowFlags flags = d->windowFlags();
        EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
        EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
        EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
        EXPECT_FALSE(flags & Qt::WindowContextHelpButtonHint);
        EXPECT_FALSE(d->isSizeGripEnabled());
        // Asked to grow or to maximise, the dialog keeps its size.
        d->resize(800, 600);
        EXPECT_EQ(d->size(), QSize(433, 257));
        d->setWindowState(Qt::WindowMaximized);
        // A change of window state is answered through window system events, so these have to be
        // processed before the size says anything about maximising.
        ProcessEventsFor(50);
        EXPECT_EQ(d->size(), QSize(433, 257));
        // Back to the normal state, so that the remaining checks and the click on Cancel do not
        // run on a dialog marked as maximised.
        d->setWindowState(Qt::WindowNoState);

        EXPECT_EQ(Control<QLabel>(d, "Label5")->text(), "Varnell adress:");
        EXPECT_EQ(Control<QLabel>(d, "Label1")->text(), "Port:");
        EXPECT_EQ(Control<QLabel>(d, "Label2")->text(), "Password:");
        EXPECT_EQ(Control<QCheckBox>(d, "chkDelayedStart")->text(),
                  "Delayed start (suppress first seconds)");
        EXPECT_EQ(Button(d, "cmdOk")->text(), "OK");
        EXPECT_EQ(Button(d, "cmdCancel")->text(), "Cancel");
        EXPECT_TRUE(Box(d, "txtPort")->alignment() & Qt::AlignRight);
        // The display text is what the user sees, one mask character for each of the six letters
        // of "secret", while text() still returns the password itself.
        EXPECT_EQ(Box(d, "txtPassword")->displayText(), "******");
        // Qt makes push buttons inside a dialog auto-default unless told otherwise, and Enter in a
        // text box would then press one of them. Both properties must be off for Enter to do
        // nothing there.
        for (const char* name : {"cmdOk", "cmdCancel", "cmdAdd", "cmdDel"}) {
            EXPECT_FALSE(Button(d, name)->isDefault()) << name;
            EXPECT_FALSE(Button(d, name)->autoDefault()) << name;
        }

        // Focus order: OK, Cancel, server, port, password, Delete, Add, list, delayed start.
        const char* order[] = {"cmdOk",  "cmdCancel", "txtServer", "txtPort",         "txtPassword",
                               "cmdDel", "cmdAdd",    "lvDevices", "chkDelayedStart", "cmdOk"};
        QWidget* w = Button(d, "cmdOk");
        // The list of names starts and ends with cmdOk, so the last round also proves that the
        // order closes into a ring.
        for (std::size_t i = 1; i < std::size(order); ++i) {
            // Qt's focus chain also runs through widgets that Tab does not stop at and through
            // inner parts of the controls, such as the list's viewport and header. The loop skips
            // these until it meets a direct child of the dialog that accepts Tab.
            do {
                w = w->nextInFocusChain();
            } while (!(w->focusPolicy() & Qt::TabFocus) || w->window() != d ||
                     w->parentWidget() != d);
            EXPECT_EQ(w->objectName().toStdString(), order[i]);
        }

        CellEditListView* list = DeviceList(d);
        const QStringList headers = {"Device name", "Group address", "Type", "DMX channel"};
        ASSERT_EQ(list->model()->columnCount(), 4);
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(list->model()->headerData(c, Qt::Horizontal).toString(), headers[c]);
        ExpectColumnsFitTheirCaptions(list->header());
        EXPECT_EQ(list->header()->height(), 17);
        EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
        EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
        EXPECT_TRUE(list->header()->isSortIndicatorShown());
        // With the same highlight in both colour groups, the selected row keeps its colour while
        // the dialog is not the active window.
        const QPalette pal = list->palette();
        EXPECT_EQ(pal.color(QPalette::Inactive, QPalette::Highlight),
                  pal.color(QPalette::Active, QPalette::Highlight));
        Click(Button(d, "cmdCancel"));
    }));
}

// Where two renderings of one widget differ, and by how much at most (largest difference of
// one colour channel).
struct PixelDifference {
    int pixels = 0;
    int strongest = 0;
    QRect bounds;
};

// Counts the differing pixels, the rectangle around them and the largest step in one channel.
// Pictures of different size give the same empty result as equal ones, so a caller that asks for a
// minimum difference fails in both cases.
PixelDifference Compare(const QImage& a, const QImage& b) {
    PixelDifference diff;
    // Both pictures are brought to one format without transparency, so that the comparison below
    // sees colours and not a difference in how the pixels are stored.
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    if (x.size() != y.size())
        return diff;
    for (int row = 0; row < x.height(); ++row) {
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row);
            const QRgb q = y.pixel(col, row);
            if (p == q)
                continue;
            ++diff.pixels;
            // Uniting with an empty rectangle gives the other one, so the bounds start at the
            // first differing pixel and grow from there.
            diff.bounds |= QRect(col, row, 1, 1);
            // The channels are compared one by one and not added up: (200, 200, 200) against (60,
            // 190, 200) gives 140, 10 and 0, so the strongest difference is 140.
            diff.strongest =
                std::max({diff.strongest, std::abs(qRed(p) - qRed(q)),
                          std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    }
    return diff;
}

TEST(FrmConfig, TheFocusedButtonAndTheFocusedListShowAFocusFrame) {
    ConfigValues values = SampleValues();
    ASSERT_TRUE(RunConfigure(values, [](QDialog* d) {
        // The focus as the dialog opens it, on OK, moved by no key.
        QPushButton* ok = Button(d, "cmdOk");
        ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == ok; }));
        CellEditListView* list = DeviceList(d);
        // Both widgets are drawn before the focus moves and again afterwards. One move of the
        // focus thus gives a picture with and one without focus for the button as well as for the
        // list.
        const QImage okWithFocus = ok->grab().toImage();
        const QImage listWithoutFocus = list->grab().toImage();

        list->setFocus(Qt::MouseFocusReason);
        // Without this wait the second pair of pictures could still show the old focus, and the
        // comparison would find no difference.
        ASSERT_TRUE(WaitFor([&] { return QApplication::focusWidget() == list; }));
        const QImage okWithoutFocus = ok->grab().toImage();
        const QImage listWithFocus = list->grab().toImage();

        const PixelDifference button = Compare(okWithFocus, okWithoutFocus);
        // A few stray pixels are not enough: on a button 80 pixels wide, more than 40 must differ.
        EXPECT_GT(button.pixels, ok->width() / 2) << "a dotted frame around the caption";
        // A channel runs from 0 to 255, so at least one pixel has to change by about half the full
        // range. A faint change of shade does not pass.
        EXPECT_GE(button.strongest, 128) << "a cue that stands out";
        EXPECT_TRUE(ok->rect().contains(button.bounds));

        // The current cell of the selected row, drawn on the selection colour.
        ASSERT_EQ(list->SelectedItem(), 1);
        // visualRect counts from the viewport, but the picture covers the whole list with its
        // frame and header. With the viewport at (1, 18), a cell at (0, 0) lies at (1, 18) in the
        // picture.
        const QRect cell = list->visualRect(list->currentIndex())
                               .translated(list->viewport()->mapTo(list, QPoint(0, 0)));
        // Both pictures are cut down to the current cell first, so that a change elsewhere, such
        // as in the frame of the list, cannot stand in for the focus frame.
        const PixelDifference row = Compare(listWithFocus.copy(cell), listWithoutFocus.copy(cell));
        EXPECT_GT(row.pixels, cell.width() / 2) << "a dotted frame around the current cell";
        EXPECT_GE(row.strongest, 128) << "a cue that stands out against the selection";
        Click(Button(d, "cmdCancel"));
    }));
}

TEST(FrmConfig, EveryCaptionFitsBesideTheSortIndicatorAfterAHeaderClick) {
    ConfigValues values = SampleValues();
    ASSERT_TRUE(RunConfigure(values, [](QDialog* d) {
        QHeaderView* head = DeviceList(d)->header();
        for (int c = 0; c < 4; ++c) {
            // The click goes to the middle of the section, because a press close to its edge could
            // take hold of the divider and resize the column instead of sorting.
            QTest::mouseClick(head->viewport(), Qt::LeftButton, Qt::NoModifier,
                              QPoint(head->sectionViewportPosition(c) + head->sectionSize(c) / 2,
                                     head->height() / 2));
            ASSERT_EQ(head->sortIndicatorSection(), c);
            EXPECT_TRUE(CaptionFitsBesideSortIndicator(head, c)) << "column " << c;
        }
        // The sort indicator has visited all four columns by now. The widths must still add up to
        // the laid out total, so making room for it may not widen the list as a whole.
        ExpectColumnsFitTheirCaptions(head);
        Click(Button(d, "cmdCancel"));
    }));
}

TEST(FrmConfig, PictureButtonsShowAGreenPlusAndARedCrossWithoutTips) {
    ConfigValues values = SampleValues();
    ASSERT_TRUE(RunConfigure(values, [](QDialog* d) {
        struct Expect {
            const char* name;
            bool green;
        };
        for (const Expect& e : {Expect{"cmdAdd", true}, Expect{"cmdDel", false}}) {
            QPushButton* b = Button(d, e.name);
            EXPECT_TRUE(b->text().isEmpty()) << e.name;
            EXPECT_TRUE(b->toolTip().isEmpty()) << e.name;
            EXPECT_EQ(b->iconSize(), QSize(16, 16));
            const QImage img = b->icon().pixmap(QSize(16, 16)).toImage();
            // The checks below read fixed positions, which only mean something in a picture of
            // exactly 16 by 16 pixels.
            ASSERT_EQ(img.size(), QSize(16, 16));
            // The two shapes both cross near (8, 8), so this pixel carries the colour of either
            // picture.
            const QColor centre = img.pixelColor(8, 8);
            if (e.green) {
                // Green has to be more than twice as strong as red: with red at 40, a green of 81
                // passes and one of 80 does not. Grey or yellow fails.
                EXPECT_GT(centre.green(), 2 * centre.red()) << e.name;
                // A plus: the arm ends are painted, the corners are not.
                EXPECT_GT(img.pixelColor(8, 3).alpha(), 0);
                EXPECT_EQ(img.pixelColor(3, 3).alpha(), 0);
            } else {
                EXPECT_GT(centre.red(), 2 * centre.green()) << e.name;
                // A diagonal cross: the corners are painted, the arm ends of a plus are not.
                EXPECT_GT(img.pixelColor(4, 4).alpha(), 0);
                EXPECT_EQ(img.pixelColor(8, 2).alpha(), 0);
            }
            EXPECT_EQ(img.pixelColor(0, 0).alpha(), 0) << e.name << ": transparent ground";
        }
        Click(Button(d, "cmdCancel"));
    }));
}

// ---- leaving without OK ----

enum class CloseBy { CancelButton, EscKey, CloseBox };

// GoogleTest finds this overload through the namespace of the type and uses it to show the
// parameter in its messages. Without it the value would appear as a bare number or as bytes.
void PrintTo(CloseBy how, std::ostream* os) {
    *os << (how == CloseBy::CancelButton ? "CancelButton"
            : how == CloseBy::EscKey     ? "EscKey"
                                         : "CloseBox");
}

class CloseWithoutOk : public ::testing::TestWithParam<CloseBy> {};

void CloseDialog(QDialog* d, CloseBy how) {
    switch (how) {
        case CloseBy::CancelButton:
            Click(Button(d, "cmdCancel"));
            break;
        case CloseBy::EscKey: {
            QWidget* focus = QApplication::focusWidget();
            // A real key press goes to the focused widget and climbs to the dialog if nobody takes
            // it, so the test sends Esc the same way. If the focus is in no widget of this dialog,
            // the dialog gets the key directly.
            QTest::keyClick(focus && focus->window() == d ? focus : d, Qt::Key_Escape);
            break;
        }
        case CloseBy::CloseBox:
            d->windowHandle()->close();  // what the window system's close request does
            break;
    }
}

TEST_P(CloseWithoutOk, AfterEveryKindOfChangeLeavesAllFiveUntouched) {
    // The untouched copy is what the result is compared with at the end. Since values is handed to
    // Configure for changing, it cannot serve as its own reference.
    const ConfigValues original = SampleValues();
    ConfigValues values = original;
    ASSERT_TRUE(RunConfigure(values, [](QDialog* d) {
        Retype(Box(d, "txtServer"), "other");
        Retype(Box(d, "txtPort"), "1");
        Retype(Box(d, "txtPassword"), "guess");
        Click(Control<QCheckBox>(d, "chkDelayedStart"));
        CellEditListView* list = DeviceList(d);
        Click(Button(d, "cmdAdd"));  // a copy of lamp
        // Add leaves the selection on lamp, so fan has to be selected before Delete. After that,
        // desk and the new copy move up to rows 2 and 3, and the selection goes to row 1.
        list->SelectItem(2);
        Click(Button(d, "cmdDel"));  // fan goes
        // Rows count from 1 here and columns from 0: (1, 0) is the name of the first device, and
        // (1, 3) below is its DMX channel.
        QWidget* editor = DoubleClickCell(list, 1, 0);
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(TypeAndEnter(editor, "renamed"));
        // The copy was made while lamp still had channel 12. It must keep 12 when lamp changes to
        // 99, which shows that the two rows are separate devices.
        editor = DoubleClickCell(list, 1, 3);
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(TypeAndEnter(editor, "99"));
        // The changes did happen in the dialog.
        ExpectListMirrors(list, {{"renamed", "1/2/3", "Dimmer", "99"},
                                 {"desk", "31/7/255", "Dimmer", "1024"},
                                 {"New Device", "1/2/3", "Dimmer", "12"}});
        EXPECT_FALSE(Control<QCheckBox>(d, "chkDelayedStart")->isChecked());
        CloseDialog(d, GetParam());
        // A close request may take effect only after further events have run, so the test waits
        // for the dialog to disappear.
        EXPECT_TRUE(WaitFor([&] { return !d->isVisible(); }));
    }));
    EXPECT_EQ(values, original);
}

INSTANTIATE_TEST_SUITE_P(Ways, CloseWithoutOk,
                         ::testing::Values(CloseBy::CancelButton, CloseBy::EscKey,
                                           CloseBy::CloseBox));

// ---- OK ----

class OkWithoutChange : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(OkWithoutChange, ReturnsTheFiveValuesUnchanged) {
    ConfigValues original = SampleValues();
    original.Port = GetParam();
    // The sample has the delayed start switched on. Switching it off here covers the other state
    // of the check box on its way through the dialog.
    original.DelayedStart = false;
    ConfigValues values = original;
    ASSERT_TRUE(RunConfigure(values, [](QDialog* d) { Click(Button(d, "cmdOk")); }));
    EXPECT_EQ(values.Port, original.Port);
    EXPECT_EQ(values, original);  // LastSendVal included
}

// The port makes the trip from number to text and back, so the ends of the range and their
// neighbours are tried. Negative values and 65536 pass as well: the dialog holds the port to 32
// bits, not to the range of network ports.
INSTANTIATE_TEST_SUITE_P(Ports, OkWithoutChange,
                         ::testing::Values(kMin, kMin + 1, -1, 0, 7003, 65536, kMax - 1, kMax));

TEST(FrmConfig, OkWithAnEmptyTableReturnsAnEmptyTable) {
    ConfigValues original;
    original.Server = QStringLiteral("localhost");
    original.Port = 7003;
    ConfigValues values = original;
    ASSERT_TRUE(RunConfigure(values, [](QDialog* d) {
        EXPECT_EQ(DeviceList(d)->ItemCount(), 0);
        // Items count from 1, so 0 stands for no selection.
        EXPECT_EQ(DeviceList(d)->SelectedItem(), 0);
        Click(Button(d, "cmdOk"));
    }));
    EXPECT_EQ(values, original);
    // Slot 0 exists even in an empty table and holds no listed device. An upper bound of 0
    // therefore means that there are no devices.
    EXPECT_EQ(values.Devices.UpperBound(), 0);
}

struct PortCase {
    const char* text;
    std::int32_t port;
};

void PrintTo(const PortCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class PortTextOnOk : public ::testing::TestWithParam<PortCase> {};

// The text becomes a number when OK is clicked, and halves go to the even neighbour: 12.5 gives 12
// and 13.5 gives 14. The range is checked after rounding, so 2147483646.5 and -2147483648.5 still
// fit.
TEST_P(PortTextOnOk, GivesThePort) {
    ConfigValues values = SampleValues();
    ASSERT_TRUE(RunConfigure(values, [](QDialog* d) {
        Retype(Box(d, "txtPort"), QString::fromUtf8(GetParam().text));
        Click(Button(d, "cmdOk"));
    }));
    EXPECT_EQ(values.Port, GetParam().port) << "text '" << GetParam().text << "'";
}

// Reading skips blanks and stops at the first character that cannot belong to the number, so "70
// 03" and "7003abc" both give 7003, and a text without a number gives 0. &H marks hexadecimal and
// &O octal: 1B5B is 4096 + 2816 + 80 + 11 = 7003. D works as an exponent sign like E.
INSTANTIATE_TEST_SUITE_P(
    Texts, PortTextOnOk,
    ::testing::Values(PortCase{"7003", 7003}, PortCase{"7003abc", 7003}, PortCase{"70 03", 7003},
                      PortCase{"", 0}, PortCase{"12.5", 12}, PortCase{"13.5", 14},
                      PortCase{"-1", -1}, PortCase{"&H1B5B", 7003}, PortCase{"&O15533", 7003},
                      PortCase{"7.003E3", 7003}, PortCase{"7.003D3", 7003}, PortCase{"abc", 0},
                      PortCase{"2147483647", kMax}, PortCase{"-2147483648", kMin},
                      PortCase{"2147483646.5", 2147483646}, PortCase{"-2147483648.5", kMin},
                      PortCase{"&H7FFFFFFF", kMax}));

class PortOutOfRange : public ::testing::TestWithParam<const char*> {};

TEST_P(PortOutOfRange, KeepsTheDialogOpenAndAppliesNothing) {
    const ConfigValues original = SampleValues();
    ConfigValues values = original;
    ASSERT_TRUE(RunConfigure(values, [](QDialog* d) {
        // The server and the device list are changed as well, so that a refused OK which had
        // already taken over some of the values would be noticed.
        Retype(Box(d, "txtServer"), "changed");
        Retype(Box(d, "txtPort"), QString::fromUtf8(GetParam()));
        Click(Button(d, "cmdAdd"));
        Click(Button(d, "cmdOk"));
        // Gives a dialog that was about to close the time to do so; otherwise the next check could
        // pass too early.
        ProcessEventsFor(50);
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(QApplication::focusWidget(), Box(d, "txtPort"));
        // The whole port text is selected, so whatever is typed next replaces it.
        EXPECT_EQ(Box(d, "txtPort")->selectedText(), Box(d, "txtPort")->text());
        Click(Button(d, "cmdCancel"));
    }));
    EXPECT_EQ(values, original);
}

// 2147483647.5 rounds to the even 2147483648, which is one too many. &HFFFFFFFF counts as
// 4294967295 and not as -1, and 1e999 is larger than a double can hold; both are refused like any
// other number outside the range.
INSTANTIATE_TEST_SUITE_P(Texts, PortOutOfRange,
                         ::testing::Values("2147483648", "2147483647.5", "-2147483649", "1e10",
                                           "-1D10", "&HFFFFFFFF", "1e999"));

TEST(FrmConfig, PortOutOfRangeThenCorrectedIsAccepted) {
    ConfigValues values = SampleValues();
    ASSERT_TRUE(RunConfigure(values, [](QDialog* d) {
        Retype(Box(d, "txtPort"), "99999999999");
        Click(Button(d, "cmdOk"));
        // The refused OK must leave the dialog usable: the correction and the second click below
        // happen in this same dialog.
        EXPECT_TRUE(d->isVisible());
        Retype(Box(d, "txtPort"), "8000");
        Click(Button(d, "cmdOk"));
    }));
    EXPECT_EQ(values.Port, 8000);
}

TEST(FrmConfig, OkAfterEditsReturnsTheEditedValues) {
    ConfigValues values = SampleValues();
    ASSERT_TRUE(RunConfigure(values, [](QDialog* d) {
        Retype(Box(d, "txtServer"), "");  // taken as typed, empty included
        Retype(Box(d, "txtPort"), "65535");
        Retype(Box(d, "txtPassword"), "p a*ss");
        Click(Control<QCheckBox>(d, "chkDelayedStart"));
        CellEditListView* list = DeviceList(d);
        // With desk selected, Add puts its copy at position 4. Once lamp is deleted the order is
        // fan, desk, copy, so row 1 in the edit below is fan.
        list->SelectItem(3);
        Click(Button(d, "cmdAdd"));  // a copy of desk, appended
        list->SelectItem(1);
        Click(Button(d, "cmdDel"));  // lamp goes
        QWidget* editor = DoubleClickCell(list, 1, 1);
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(TypeAndEnter(editor, "2/3/4"));
        Click(Button(d, "cmdOk"));
    }));
    EXPECT_EQ(values.Server, "");
    EXPECT_EQ(values.Port, 65535);
    EXPECT_EQ(values.Password, "p a*ss");
    EXPECT_FALSE(values.DelayedStart);
    ASSERT_EQ(values.Devices.UpperBound(), 3);
    EXPECT_EQ(values.Devices[0], VarnellDevice{});
    // The new address is 4096 + 768 + 4 = 4868. The last argument is the last sent value: fan
    // keeps its 1 even though its address was edited, while the new device further down starts at
    // -1.
    EXPECT_EQ(values.Devices[1], MakeDevice("fan", 2 * 2048 + 3 * 256 + 4, typeSwitch, 13, 1));
    EXPECT_EQ(values.Devices[2], MakeDevice("desk", 65535, typeDimmer, 1024, -1));
    EXPECT_EQ(values.Devices[3], MakeDevice("New Device", 65535, typeDimmer, 1024, -1));
}

// Beyond a line edit's default limit of 32,767 characters.
constexpr int kLongText = 40000;

TEST(FrmConfig, TextsLongerThanALineEditsDefaultLimitComeBackWhole) {
    ConfigValues original = SampleValues();
    original.Server = LongText(kLongText, QLatin1Char('A'));
    // The two texts differ in length and in letter, so boxes that were mixed up would be noticed
    // as well as a text that was cut off.
    original.Password = LongText(kLongText + 1, QLatin1Char('a'));
    ConfigValues values = original;
    ASSERT_TRUE(RunConfigure(values, [](QDialog* d) { Click(Button(d, "cmdOk")); }));
    // The lengths are checked on their own first, so that a shortened text shows up as two numbers
    // and not just as 40,000 letters.
    EXPECT_EQ(values.Server.size(), kLongText);
    EXPECT_EQ(values.Password.size(), kLongText + 1);
    EXPECT_EQ(values, original);
}

TEST(FrmConfig, ALongPastedPasswordIsTakenWhole) {
    const QString password = LongText(kLongText, QLatin1Char('b'));
    ConfigValues values = SampleValues();
    ASSERT_TRUE(RunConfigure(values, [&](QDialog* d) {
        QLineEdit* box = Box(d, "txtPassword");
        box->setFocus();
        // insert replaces the selected text. Without this line the six letters of the old password
        // would stay in the box next to the new ones.
        box->selectAll();
        box->insert(password);  // what a paste does
        EXPECT_EQ(box->displayText(), QString(kLongText, QLatin1Char('*')));
        Click(Button(d, "cmdOk"));
    }));
    EXPECT_EQ(values.Password.size(), kLongText);
    EXPECT_EQ(values.Password, password);
}

TEST(FrmConfig, UncheckingDelayedStartAndOkReturnsFalse) {
    ConfigValues values = SampleValues();
    // Space toggles the box, so the test depends on its being checked at the start; otherwise the
    // key would switch it on.
    ASSERT_TRUE(values.DelayedStart);
    ASSERT_TRUE(RunConfigure(values, [](QDialog* d) {
        auto* box = Control<QCheckBox>(d, "chkDelayedStart");
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Space);
        Click(Button(d, "cmdOk"));
    }));
    EXPECT_FALSE(values.DelayedStart);
}

TEST(FrmConfig, EnterInATextBoxPressesNothingEnterOnAFocusedButtonPressesIt) {
    ConfigValues values = SampleValues();
    ASSERT_TRUE(RunConfigure(values, [](QDialog* d) {
        QLineEdit* server = Box(d, "txtServer");
        server->setFocus();
        Retype(server, "typed");
        // A dialog passes Return from a text box to its default button. If there were one, the
        // dialog would react here instead of staying open.
        QTest::keyClick(server, Qt::Key_Return);
        ProcessEventsFor(50);
        EXPECT_TRUE(d->isVisible()) << "OK is not the default button";
        QPushButton* ok = Button(d, "cmdOk");
        ok->setFocus();
        // This key press is also what ends the dialog. The server typed above comes back only if
        // it really counted as OK.
        QTest::keyClick(ok, Qt::Key_Return);
    }));
    EXPECT_EQ(values.Server, "typed");
}

TEST(FrmConfig, EachConfigureCreatesAFreshDialogAndDestroysIt) {
    ConfigValues values = SampleValues();
    QPointer<QDialog> first;
    ASSERT_TRUE(RunConfigure(values, [&](QDialog* d) {
        first = d;
        Retype(Box(d, "txtServer"), "left behind");
        Click(Button(d, "cmdCancel"));
    }));
    // A QPointer turns null when its object is destroyed, so this tells a deleted dialog from one
    // that was merely hidden.
    EXPECT_TRUE(first.isNull());
    ASSERT_TRUE(RunConfigure(values, [](QDialog* d) {
        EXPECT_EQ(Box(d, "txtServer")->text(), "server");
        Click(Button(d, "cmdOk"));
    }));
    // Looks through all the top-level windows as well, so that the second dialog, which no pointer
    // follows, is covered too.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        EXPECT_NE(w->objectName(), "frmConfig");
    }
}

// ---- Add and Delete ----

TEST(FrmConfigAdd, OnAnEmptyListAddsTheDefaultDeviceSelected) {
    ConfigValues values;
    ASSERT_TRUE(RunConfigure(values, [](QDialog* d) {
        CellEditListView* list = DeviceList(d);
        EXPECT_EQ(list->SelectedItem(), 0);
        Click(Button(d, "cmdAdd"));
        // With nothing to copy, Add falls back to fixed values: address 0, type switch and channel
        // 1.
        ExpectListMirrors(list, {{"New Device", "0/0/0", "Switch", "1"}});
        EXPECT_EQ(list->SelectedItem(), 1);
        Click(Button(d, "cmdOk"));
    }));
    ASSERT_EQ(values.Devices.UpperBound(), 1);
    EXPECT_EQ(values.Devices[1], MakeDevice("New Device", 0, typeSwitch, 1, -1));
}

TEST(FrmConfigAdd, CopiesTheSelectedDeviceAndKeepsTheSelection) {
    ConfigValues values = SampleValues();
    ASSERT_TRUE(RunConfigure(values, [](QDialog* d) {
        CellEditListView* list = DeviceList(d);
        EXPECT_EQ(list->SelectedItem(), 1);
        // Item views take mouse input on their viewport, and visualRect counts from there. Model
        // rows start at 0, so row 1 is list item 2, fan.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          list->visualRect(list->model()->index(1, 0)).center());
        EXPECT_EQ(list->SelectedItem(), 2);
        Click(Button(d, "cmdAdd"));
        ExpectListMirrors(list, {{"lamp", "1/2/3", "Dimmer", "12"},
                                 {"fan", "1/2/4", "Switch", "13"},
                                 {"desk", "31/7/255", "Dimmer", "1024"},
                                 {"New Device", "1/2/4", "Switch", "13"}});
        EXPECT_EQ(list->SelectedItem(), 2);
        Click(Button(d, "cmdOk"));
    }));
    ASSERT_EQ(values.Devices.UpperBound(), 4);
    EXPECT_EQ(values.Devices[2].LastSendVal, 1);
    // The copy takes over address (2048 + 512 + 4 = 2564), type and channel, but it gets its own
    // name and starts with -1 as the last sent value, whereas fan keeps its 1.
    EXPECT_EQ(values.Devices[4], MakeDevice("New Device", 2564, typeSwitch, 13, -1));
}

TEST(FrmConfigAdd, WithItemsButNoneSelectedAddsTheDefaultDeviceAndSelectsIt) {
    ConfigValues values = SampleValues();
    ASSERT_TRUE(RunConfigure(values, [](QDialog* d) {
        CellEditListView* list = DeviceList(d);
        // clearSelection leaves the current cell where it is, so Add has to go by the selection:
        // going by the current cell, it would copy lamp.
        list->clearSelection();
        ASSERT_EQ(list->SelectedItem(), 0);
        Click(Button(d, "cmdAdd"));
        ASSERT_EQ(list->ItemCount(), 4);
        EXPECT_EQ(RowTexts(list, 4), QStringList({"New Device", "0/0/0", "Switch", "1"}));
        // With nothing selected before, the selection moves to the new row. When a device was
        // selected, as in the test above, it stays on that device.
        EXPECT_EQ(list->SelectedItem(), 4);
        Click(Button(d, "cmdOk"));
    }));
    const ConfigValues sample = SampleValues();
    for (int k = 1; k <= 3; ++k)
        EXPECT_EQ(values.Devices[k], sample.Devices[k]);
    EXPECT_EQ(values.Devices[4], MakeDevice("New Device", 0, typeSwitch, 1, -1));
}

// Both positions count from 1, and selectedAfter is one less than select. Deleting the first
// device therefore gives 0, which means that nothing is selected, even though rows remain.
struct DeleteCase {
    int select;
    int selectedAfter;
    QList<QStringList> rows;
};

void PrintTo(const DeleteCase& c, std::ostream* os) {
    *os << "select " << c.select;
}

class FrmConfigDelete : public ::testing::TestWithParam<DeleteCase> {};

TEST_P(FrmConfigDelete, RemovesTheSelectedDeviceAndSelectsTheOneAbove) {
    const DeleteCase& c = GetParam();
    ConfigValues values = SampleValues();
    ASSERT_TRUE(RunConfigure(values, [&](QDialog* d) {
        CellEditListView* list = DeviceList(d);
        list->SelectItem(c.select);
        Click(Button(d, "cmdDel"));
        ExpectListMirrors(list, c.rows);
        EXPECT_EQ(list->SelectedItem(), c.selectedAfter);
        Click(Button(d, "cmdOk"));
    }));
    // Checks the returned table and not just the list on screen: the later devices must have moved
    // down to slots 1 and 2 without a gap.
    ASSERT_EQ(values.Devices.UpperBound(), 2);
    for (int k = 1; k <= 2; ++k)
        EXPECT_EQ(values.Devices[k].Name, c.rows[k - 1][0]);
}

INSTANTIATE_TEST_SUITE_P(
    Positions, FrmConfigDelete,
    ::testing::Values(
        DeleteCase{3, 2, {{"lamp", "1/2/3", "Dimmer", "12"}, {"fan", "1/2/4", "Switch", "13"}}},
        DeleteCase{
            2, 1, {{"lamp", "1/2/3", "Dimmer", "12"}, {"desk", "31/7/255", "Dimmer", "1024"}}},
        DeleteCase{
            1, 0, {{"fan", "1/2/4", "Switch", "13"}, {"desk", "31/7/255", "Dimmer", "1024"}}}));

TEST(FrmConfigDeleteMore, TheOnlyDeviceLeavesSlotZeroAlone) {
    ConfigValues values;
    values.Devices.Resize(1);
    values.Devices.Edit(1) = MakeDevice("only", 5, typeDimmer, 3, 0);
    ASSERT_TRUE(RunConfigure(values, [](QDialog* d) {
        // The first device is selected as soon as the dialog opens, so Delete works here without a
        // selection being made.
        Click(Button(d, "cmdDel"));
        EXPECT_EQ(DeviceList(d)->ItemCount(), 0);
        Click(Button(d, "cmdDel"));  // an empty list: nothing happens
        EXPECT_EQ(DeviceList(d)->ItemCount(), 0);
        Click(Button(d, "cmdOk"));
    }));
    // A new table consists of slot 0 alone with its default contents. Equality shows that neither
    // the last deletion nor the click on the empty list touched that slot.
    EXPECT_EQ(values.Devices, DeviceTable());
}

TEST(FrmConfigDeleteMore, WithNothingSelectedDeletesNothing) {
    ConfigValues values = SampleValues();
    ASSERT_TRUE(RunConfigure(values, [](QDialog* d) {
        CellEditListView* list = DeviceList(d);
        list->SelectItem(1);
        Click(Button(d, "cmdDel"));  // the first goes; nothing is selected afterwards
        ASSERT_EQ(list->SelectedItem(), 0);
        // Two devices are still listed but none is selected. A Delete that fell back to the
        // current cell or to the first row would remove one of them here.
        Click(Button(d, "cmdDel"));
        Click(Button(d, "cmdDel"));
        ExpectListMirrors(
            list, {{"fan", "1/2/4", "Switch", "13"}, {"desk", "31/7/255", "Dimmer", "1024"}});
        Click(Button(d, "cmdOk"));
    }));
    EXPECT_EQ(values.Devices.UpperBound(), 2);
}

}  // namespace
