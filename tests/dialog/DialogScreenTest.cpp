// The dialog on a real X server: every control where the dialog's twips layout puts it, the
// hints the window manager gets for the fixed frame, the captions beside their sort indicators
// and the drop-down editor's text.
//
// The test re-runs itself under xvfb-run on the xcb platform; the child does the checks and
// leaves screenshots (frmConfig-xvfb*.png: as opened, sorted, with the channel, choice and
// type editors open) next to the build's bin directory for a look by eye.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QGuiApplication>
#include <QHeaderView>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QWindow>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <xcb/xcb.h>

#include "dialog/CellEditListView.h"
#include "tests/dialog/DialogDriver.h"
#include "tests/support/WaitFor.h"

namespace {

constexpr const char* kChildMarker = "VARNELL_DIALOG_ON_X_SERVER";

int Px(double twips) {
    return static_cast<int>(std::lround(twips / 15.0));
}

struct Placement {
    const char* name;
    double left, top, width, height;  // twips, relative to the client area
};

// The layout of the configuration dialog.
constexpr Placement kLayout[] = {
    {"Label5", 120, 150, 1575, 255},           {"txtServer", 1680, 120, 3375, 285},
    {"Label1", 5280, 150, 495, 255},           {"txtPort", 5760, 120, 615, 285},
    {"Label2", 120, 510, 1575, 255},           {"txtPassword", 1680, 480, 1455, 285},
    {"chkDelayedStart", 3360, 500, 3015, 255}, {"lvDevices", 120, 840, 6255, 2415},
    {"cmdAdd", 120, 3360, 375, 375},           {"cmdDel", 600, 3360, 375, 375},
    {"cmdOk", 4080, 3360, 1095, 375},          {"cmdCancel", 5280, 3360, 1095, 375},
};

// A 32-bit property of a window as the X server holds it (empty when it is not set).
std::vector<std::uint32_t> WindowProperty(QWidget* window, const char* name) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr)
        return {};
    xcb_connection_t* c = x11->connection();
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    if (atom == nullptr)
        return {};
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c,
                               xcb_get_property(c, 0, static_cast<xcb_window_t>(window->winId()),
                                                atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
                               nullptr);
    std::free(atom);
    std::vector<std::uint32_t> values;
    if (reply != nullptr && reply->format == 32) {
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

QString ShotPath(const QString& file) {
    const QString bin = qEnvironmentVariable("VARNELL_BIN_DIR", QDir::currentPath());
    return QDir(bin).absoluteFilePath(QStringLiteral("../") + file);
}

void CheckOnXServer() {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    ConfigValues values = SampleValues();
    ASSERT_TRUE(RunConfigure(values, [](QDialog* d) {
        ASSERT_TRUE(
            WaitFor([&] { return d->windowHandle() && d->windowHandle()->isExposed(); }, 10000));
        EXPECT_EQ(d->size(), QSize(Px(6495), Px(3855))) << "client area";
        EXPECT_EQ(d->windowHandle()->minimumSize(), d->windowHandle()->maximumSize());
        // What the window manager is told: moving and closing only, a border, a title and a
        // window menu; no resizing, no resize handle, no minimise or maximise.
        const std::vector<std::uint32_t> motif = WindowProperty(d, "_MOTIF_WM_HINTS");
        ASSERT_GE(motif.size(), 3u);
        EXPECT_EQ(motif[0] & 3u, 3u) << "functions and decorations given";
        EXPECT_EQ(motif[1], (1u << 2) | (1u << 5)) << "functions: move, close";
        EXPECT_EQ(motif[2], (1u << 1) | (1u << 3) | (1u << 4))
            << "decorations: border, title, menu";
        // Minimum and maximum size both the dialog's size.
        const std::vector<std::uint32_t> normal = WindowProperty(d, "WM_NORMAL_HINTS");
        ASSERT_GE(normal.size(), 9u);
        EXPECT_EQ(normal[0] & (3u << 4), 3u << 4) << "minimum and maximum size given";
        EXPECT_EQ(QSize(int(normal[5]), int(normal[6])), QSize(Px(6495), Px(3855)));
        EXPECT_EQ(QSize(int(normal[7]), int(normal[8])), QSize(Px(6495), Px(3855)));
        // Asked to grow or to maximise, the window keeps its size.
        d->windowHandle()->resize(800, 600);
        d->windowHandle()->showMaximized();
        ProcessEventsFor(200);
        EXPECT_EQ(d->size(), QSize(Px(6495), Px(3855)));
        EXPECT_EQ(d->windowHandle()->size(), QSize(Px(6495), Px(3855)));
        d->windowHandle()->showNormal();
        const QRect screen = d->screen()->availableGeometry();
        // Centred on the screen without an owner (Qt allows for a window frame it can only
        // guess at without a window manager, hence the tolerance).
        const QPoint offCentre = d->frameGeometry().center() - screen.center();
        EXPECT_LE(std::abs(offCentre.x()), 40) << offCentre.x();
        EXPECT_LE(std::abs(offCentre.y()), 40) << offCentre.y();
        EXPECT_TRUE(screen.contains(d->geometry()));

        const QPoint origin = d->mapToGlobal(QPoint(0, 0));
        for (const Placement& p : kLayout) {
            auto* w = d->findChild<QWidget*>(QLatin1String(p.name));
            ASSERT_NE(w, nullptr) << p.name;
            const QRect expected(Px(p.left), Px(p.top), Px(p.width), Px(p.height));
            EXPECT_TRUE(w->isVisible()) << p.name;
            EXPECT_EQ(w->parentWidget(), d) << p.name;
            EXPECT_EQ(w->geometry(), expected) << p.name;
            EXPECT_EQ(w->mapToGlobal(QPoint(0, 0)) - origin, expected.topLeft()) << p.name;
            // Inside the client area with its margin of 120 twips.
            EXPECT_TRUE(QRect(Px(120), Px(120), d->width() - 2 * Px(120), d->height() - 2 * Px(120))
                            .contains(expected))
                << p.name;
        }
        // Captions fit their controls: nothing is cut off.
        for (const char* name : {"Label5", "Label1", "Label2", "chkDelayedStart"}) {
            auto* w = d->findChild<QWidget*>(QLatin1String(name));
            EXPECT_LE(w->sizeHint().width(), w->width()) << name;
            EXPECT_LE(w->sizeHint().height(), w->height() + 2) << name;
            std::printf("%s: %s %.2f pt\n", name, qPrintable(QFontInfo(w->font()).family()),
                        w->font().pointSizeF());
        }
        auto* list = DeviceList(d);
        std::printf("rows: %s, headers: %s\n", qPrintable(QFontInfo(list->font()).family()),
                    qPrintable(QFontInfo(list->header()->font()).family()));
        // The columns as laid out, except where a caption needs room beside its sort
        // indicator; the device name column gives it up.
        const int laidOut[] = {167, 84, 65, 80};
        int total = 0;
        for (int c = 0; c < 4; ++c) {
            std::printf("column %d: %d pixels\n", c, list->header()->sectionSize(c));
            EXPECT_TRUE(c == 0 ? list->header()->sectionSize(c) <= laidOut[c]
                               : list->header()->sectionSize(c) >= laidOut[c]);
            total += list->header()->sectionSize(c);
        }
        EXPECT_EQ(total, 167 + 84 + 65 + 80);
        EXPECT_EQ(list->header()->height(), Px(255));

        d->grab().save(ShotPath(QStringLiteral("frmConfig-xvfb.png")));
        // Sorted by each column in turn: every caption whole beside its sort indicator.
        for (int c = 0; c < 4; ++c) {
            QHeaderView* head = list->header();
            QTest::mouseClick(head->viewport(), Qt::LeftButton, Qt::NoModifier,
                              QPoint(head->sectionViewportPosition(c) + head->sectionSize(c) / 2,
                                     head->height() / 2));
            ASSERT_EQ(head->sortIndicatorSection(), c);
            EXPECT_TRUE(CaptionFitsBesideSortIndicator(head, c)) << "column " << c;
        }
        ProcessEventsFor(50);
        d->grab().save(ShotPath(QStringLiteral("frmConfig-xvfb-sorted.png")));
        // And with the channel editor open, for a look at the spin buttons.
        QWidget* editor = DoubleClickCell(list, 2, 3);
        EXPECT_NE(editor, nullptr);
        ProcessEventsFor(100);
        d->grab().save(ShotPath(QStringLiteral("frmConfig-xvfb-editing.png")));
        QTest::keyClick(editor, Qt::Key_Escape);
        ASSERT_TRUE(WaitFor([&] { return list->OpenEditor() == nullptr; }));
        editor = DoubleClickCell(list, 2, 2);
        EXPECT_NE(editor, nullptr);
        ProcessEventsFor(300);
        QGuiApplication::primaryScreen()
            ->grabWindow(0, d->frameGeometry().x(), d->frameGeometry().y(), d->width(), d->height())
            .save(ShotPath(QStringLiteral("frmConfig-xvfb-choice.png")));
        if (auto* open = QApplication::activePopupWidget())
            open->close();
        ProcessEventsFor(50);
        EXPECT_TRUE(ChoiceEditorShowsItsTextsWhole(qobject_cast<QComboBox*>(editor)));
        d->grab().save(ShotPath(QStringLiteral("frmConfig-xvfb-combo.png")));
        Click(Control<QWidget>(d, "cmdCancel"));
    }));
    EXPECT_EQ(values, SampleValues());
}

TEST(DialogOnScreen, EveryControlIsWhereTheLayoutPutsIt) {
    if (qEnvironmentVariableIsSet(kChildMarker)) {
        CheckOnXServer();
        return;
    }
    const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfbRun.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed";

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(kChildMarker), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(xvfbRun,
                {QStringLiteral("-a"), QStringLiteral("-s"),
                 QStringLiteral("-screen 0 1280x1024x24"), QCoreApplication::applicationFilePath(),
                 QStringLiteral("--gtest_filter=DialogOnScreen.*")});
    const bool ended = WaitFor([&] { return child.state() == QProcess::NotRunning; }, 90000);
    if (!ended)
        child.kill();
    const QString output = QString::fromLocal8Bit(child.readAll());
    ASSERT_TRUE(ended) << output.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // The checks ran, rather than being skipped or filtered away.
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

}  // namespace
