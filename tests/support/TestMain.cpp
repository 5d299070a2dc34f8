// The main of every test program: a temporary XDG home, then a QApplication on the
// offscreen platform (unless the environment names another, such as xcb under Xvfb), and
// VARNELL_BIN_DIR naming the folder of the built tools and module.
#include <QApplication>
#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/support/TempHome.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    TempHome home;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // The tools and the module are built next to the test programs.
    setenv("VARNELL_BIN_DIR", QCoreApplication::applicationDirPath().toLocal8Bit().constData(), 0);
    return RUN_ALL_TESTS();
}
