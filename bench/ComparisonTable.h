// The one table the benchmark program prints at the end: each figure of the plug-in beside
// its baseline from the same run, the ratio, the goal and whether it is met.
//
// Ownership: process-wide, filled during the run. The benchmark files declare their rows
// (AddComparison) at static initialisation, next to the benchmarks they compare; the
// reporter hands it every finished run (Record); main prints it (Print) after the run.
#pragma once

#include <benchmark/benchmark.h>

#include <ostream>
#include <string>
#include <vector>

struct Comparison {
    enum class Kind {
        TimeWithin,    // subject time / baseline time <= limit
        RateAtLeast,   // subject rate / baseline rate >= limit (one item per iteration)
        MemoryWithin,  // bytes held at the peak / arrival bytes on the wire <= limit
        GrowthAtMost   // the subject's peak_growth_bytes <= limit (bytes), beside the baseline's
    };
    std::string title;
    std::string subject;   // benchmark name
    std::string baseline;  // benchmark name (unused for MemoryWithin)
    Kind kind = Kind::TimeWithin;
    double limit = 1.0;  // a ratio; bytes for GrowthAtMost
    std::string goal;    // as printed
    // Per-item figures: the subject's iteration covers this many items (records, ...).
    double itemsPerIteration = 1;
    std::string itemName;
};

// Declares a row; returns a dummy so it can run at static initialisation.
int AddComparison(Comparison row);

// A console reporter that also keeps every run for the table. With repetitions it shows
// only the aggregates, while the table takes the median of the repetitions itself.
class TableReporter final : public benchmark::ConsoleReporter {
  public:
    // show: false keeps the runs for the table without printing them.
    explicit TableReporter(bool show) : show_(show) {}
    bool ReportContext(const Context& context) override;
    void ReportRuns(const std::vector<Run>& runs) override;

  private:
    bool show_;
};

// Prints the table as Markdown; answers the number of goals not met (or not measured).
int PrintComparisonTable(std::ostream& out);
