#include "bench/ComparisonTable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace {

std::vector<Comparison>& Rows() {
    static std::vector<Comparison> rows;
    return rows;
}

struct Measured {
    std::vector<double> nsPerIteration;  // real time, one entry per repetition
    std::map<std::string, std::vector<double>> counters;
    std::string error;
};

std::map<std::string, Measured>& Results() {
    static std::map<std::string, Measured> results;
    return results;
}

double Median(std::vector<double> v) {
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string Duration(double ns) {
    if (ns < 1e3)
        return Format("%.1f ns", ns);
    if (ns < 1e6)
        return Format("%.2f µs", ns / 1e3);
    return Format("%.2f ms", ns / 1e6);
}

std::string Rate(double perSecond) {
    if (perSecond >= 1e6)
        return Format("%.2f M/s", perSecond / 1e6);
    if (perSecond >= 1e4)
        return Format("%.1f k/s", perSecond / 1e3);
    return Format("%.1f/s", perSecond);  // frames: DMX's pace is 44/s
}

std::string Mebibytes(double bytes) {
    if (bytes < 1024.0 * 1024.0)
        return Format("%.1f KiB", bytes / 1024.0);
    return Format("%.2f MiB", bytes / (1024.0 * 1024.0));
}

// Time per iteration, and per item where the row names items.
std::string TimeCell(double ns, const Comparison& row) {
    std::string cell = Duration(ns);
    if (row.itemsPerIteration > 1)
        cell += " (" + Duration(ns / row.itemsPerIteration) + "/" + row.itemName + ")";
    return cell;
}

}  // namespace

int AddComparison(Comparison row) {
    Rows().push_back(std::move(row));
    return 0;
}

bool TableReporter::ReportContext(const Context& context) {
    return show_ ? ConsoleReporter::ReportContext(context) : true;
}

void TableReporter::ReportRuns(const std::vector<Run>& runs) {
    bool aggregates = false;
    for (const Run& run : runs) {
        if (run.run_type == Run::RT_Aggregate) {
            aggregates = true;
            continue;
        }
        // Keyed by function and arguments: the table names runs without their suffixes.
        const auto& name = run.run_name;
        Measured& m = Results()[name.function_name + (name.args.empty() ? "" : "/" + name.args)];
        if (run.error_occurred) {
            m.error = run.error_message;
            continue;
        }
        // Benchmarks that wait for another thread or the kernel are timed by the clock;
        // the others by the thread's CPU time, which other load on the machine disturbs less.
        const double time =
            name.time_type.empty() ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
        const double ns = time * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
        m.nsPerIteration.push_back(ns);
        for (const auto& [name, counter] : run.counters)
            m.counters[name].push_back(counter.value);
    }
    if (!show_)
        return;
    if (!aggregates) {
        ConsoleReporter::ReportRuns(runs);
        return;
    }
    std::vector<Run> shown;
    std::copy_if(runs.begin(), runs.end(), std::back_inserter(shown),
                 [](const Run& r) { return r.run_type == Run::RT_Aggregate; });
    ConsoleReporter::ReportRuns(shown);
}

int PrintComparisonTable(std::ostream& out) {
    int failed = 0;
    out << "\n| Measurement | Varnell | Baseline | Ratio | Goal | Met |\n"
        << "|---|---|---|---|---|---|\n";
    for (const Comparison& row : Rows()) {
        const auto subject = Results().find(row.subject);
        const auto baseline = Results().find(row.baseline);
        const bool haveSubject = subject != Results().end() && subject->second.error.empty() &&
                                 !subject->second.nsPerIteration.empty();
        const bool needBaseline = row.kind != Comparison::Kind::MemoryWithin;
        const bool haveBaseline =
            !needBaseline || (baseline != Results().end() && baseline->second.error.empty() &&
                              !baseline->second.nsPerIteration.empty());
        if (!haveSubject || !haveBaseline) {
            std::string why = "not run";
            if (subject != Results().end() && !subject->second.error.empty())
                why = "error: " + subject->second.error;
            else if (needBaseline && baseline != Results().end() && !baseline->second.error.empty())
                why = "baseline error: " + baseline->second.error;
            out << "| " << row.title << " | " << why << " | | | " << row.goal << " | no |\n";
            ++failed;
            continue;
        }
        std::string subjectCell, baselineCell, ratioCell;
        bool met = false;
        switch (row.kind) {
            case Comparison::Kind::TimeWithin: {
                const double s = Median(subject->second.nsPerIteration);
                const double b = Median(baseline->second.nsPerIteration);
                const double ratio = s / b;
                subjectCell = TimeCell(s, row);
                baselineCell = TimeCell(b, row);
                ratioCell = Format(ratio < 0.1 ? "%.4f×" : "%.2f×", ratio);
                met = ratio <= row.limit;
                break;
            }
            case Comparison::Kind::RateAtLeast: {
                const double s = 1e9 / Median(subject->second.nsPerIteration);
                const double b = 1e9 / Median(baseline->second.nsPerIteration);
                const double ratio = s / b;
                subjectCell = Rate(s);
                baselineCell = Rate(b);
                ratioCell = Format("%.2f×", ratio);
                met = ratio >= row.limit;
                break;
            }
            case Comparison::Kind::MemoryWithin: {
                const auto& c = subject->second.counters;
                auto counter = [&](const char* name) {
                    const auto it = c.find(name);
                    return it == c.end() ? NAN
                                         : *std::max_element(it->second.begin(), it->second.end());
                };
                const double wire = counter("wire_bytes");
                const double text = counter("text_bytes");
                const double extra = counter("peak_extra_bytes");
                const double held = text + extra;
                subjectCell = "peak held " + Mebibytes(held) + " = text " + Mebibytes(text) +
                              " + " + Mebibytes(extra) + " during the call";
                baselineCell =
                    "arrival: " + Mebibytes(wire) + " on the wire, " + Mebibytes(text) + " as text";
                ratioCell = Format("%.2f× wire", held / wire) + Format(", %.2f× text", held / text);
                met = held / wire <= row.limit;
                break;
            }
            case Comparison::Kind::GrowthAtMost: {
                auto most = [](const Measured& m) {
                    const auto it = m.counters.find("peak_growth_bytes");
                    return it == m.counters.end()
                               ? NAN
                               : *std::max_element(it->second.begin(), it->second.end());
                };
                const double s = most(subject->second);
                const double b = most(baseline->second);
                subjectCell = "peak grew " + Mebibytes(s);
                baselineCell = "peak grew " + Mebibytes(b);
                ratioCell =
                    Format("%+.2f MiB", (s - b) / (1024.0 * 1024.0)) + " beside the baseline";
                met = s <= row.limit;
                break;
            }
        }
        out << "| " << row.title << " | " << subjectCell << " | " << baselineCell << " | "
            << ratioCell << " | " << row.goal << " | " << (met ? "yes" : "**no**") << " |\n";
        if (!met)
            ++failed;
    }
    return failed;
}
