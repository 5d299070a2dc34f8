// The main of every test program: a temporary XDG home, then a QApplication on the
// offscreen platform (unless the environment names another, such as xcb under Xvfb).
#include <QApplication>
#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/support/TempHome.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    TempHome home;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
