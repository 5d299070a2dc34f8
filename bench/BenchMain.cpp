// The benchmark program's main: a QApplication on the offscreen platform (the driver's
// socket and waits need Qt's event loop, and Enable may show a message box), the benchmarks,
// then the comparison table. The program fails only when it cannot run; goals not met are
// reported in the table.
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include <benchmark/benchmark.h>

#include "bench/ComparisonTable.h"

namespace {

// A failing Enable shows a modal box; nobody would close it in a benchmark run. This
// dismisses every box as soon as it is shown, so a failure ends as an error, not a hang.
class MessageBoxDismisser final : public QObject {
  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            if (auto* box = qobject_cast<QMessageBox*>(watched)) {
                std::cerr << "message box: " << box->text().toStdString() << "\n";
                QTimer::singleShot(0, box, &QMessageBox::accept);
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

// Takes our own flag out of the arguments before the library sees them.
bool TakeFlag(int* argc, char** argv, std::string_view flag) {
    for (int i = 1; i < *argc; ++i) {
        if (argv[i] == flag) {
            std::copy(argv + i + 1, argv + *argc + 1, argv + i);  // argv[argc] is null
            --*argc;
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // --table_only: show nothing but the table (the runs themselves can still be written
    // with --benchmark_out).
    const bool tableOnly = TakeFlag(&argc, argv, "--table_only");
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    MessageBoxDismisser dismisser;
    app.installEventFilter(&dismisser);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TableReporter reporter(!tableOnly);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::cout.flush();
    const int failed = PrintComparisonTable(std::cout);
    std::cout << "\nGoals not met: " << failed << "\n";
    return 0;  // a goal not met is a finding to read, not a failure of the program
}
