#include "tests/support/TestProgram.h"

#include <QApplication>
#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/support/TempHome.h"

int RunTestProgram(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    TempHome home;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // The tools and the module are built next to the test programs.
    setenv("VARNELL_BIN_DIR", QCoreApplication::applicationDirPath().toLocal8Bit().constData(), 0);
    return RUN_ALL_TESTS();
}
