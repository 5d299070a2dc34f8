// A temporary home for one test: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR
// point into a fresh directory that is removed afterwards.
//
// TestMain installs one for the whole test program and a fresh one for each test case, so a
// case sees the same empty home whether ctest runs it alone or the program runs all its
// cases in one process. Tests that need a second, empty home mid-test can make another.
#pragma once

#include <QString>
#include <QTemporaryDir>
#include <map>
#include <optional>
#include <string>

class TempHome {
  public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    QString Root() const { return dir_.path(); }
    QString ConfigHome() const { return dir_.path() + "/config"; }
    QString DataHome() const { return dir_.path() + "/data"; }

  private:
    QTemporaryDir dir_;
    std::map<std::string, std::optional<std::string>> saved_;
};
