#include "tests/support/TestProgram.h"

#include <QApplication>
#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "tests/support/TempHome.h"

namespace {

// A case must not see the files an earlier case of the same run left behind (a registry
// folder blocked by a file, a settings file), just as under ctest, which starts the
// program once per case.
class FreshHomePerCase final : public ::testing::EmptyTestEventListener {
  public:
    void OnTestStart(const ::testing::TestInfo&) override { home_.emplace(); }
    void OnTestEnd(const ::testing::TestInfo&) override { home_.reset(); }

  private:
    std::optional<TempHome> home_;
};

}  // namespace

int RunTestProgram(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    TempHome home;
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshHomePerCase);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // The tools and the module are built next to the test programs.
    setenv("VARNELL_BIN_DIR", QCoreApplication::applicationDirPath().toLocal8Bit().constData(), 0);
    return RUN_ALL_TESTS();
}
