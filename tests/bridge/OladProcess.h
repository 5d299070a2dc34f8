// A real olad for the tests of one program, started through scripts/olad-loopback.sh (all plug-ins
// disabled, user olad, loopback-only namespace) on OLA's default RPC port, which is free in the
// test's own namespace.
//
// Lifecycle: Start waits (bounded) until olad accepts connections; Stop or the destructor
// ends it with SIGTERM (SIGKILL when it does not end). Start may follow Stop: the same
// config folder is used again.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <memory>

inline constexpr char kNamespaceMarker[] = "VARNELL_BRIDGE_TEST_NETNS";
inline constexpr std::uint16_t kOlaPort = 9010;

// True when this process's only network interface is loopback.
bool InPrivateNetwork();

// Empty when olad can be run here, else why not (for GTEST_SKIP).
QString WhyOladCannotRun();

class OladProcess {
  public:
    OladProcess();
    ~OladProcess();

    bool Start();
    void Stop();
    bool Running() const { return process_ && process_->state() == QProcess::Running; }
    QString Output() const { return output_; }

  private:
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> process_;
    QString output_;
};
