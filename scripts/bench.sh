#!/usr/bin/env bash
# Builds the benchmarks in release mode into build-bench/ (or $BUILD_DIR), runs them and
# prints one table: each figure of the plug-in beside its baseline measured in the same run,
# the ratio, the goal and whether it is met. Extra arguments go to the benchmark program
# (for instance --benchmark_filter=Incoming, or --benchmark_repetitions=15).
#
# Each benchmark is repeated (15 runs of at least 0.1 s) and the runs of all benchmarks are
# interleaved in random order, so that load on the machine falls on figures and baselines
# alike; the table takes the median of the runs. The raw runs are kept in <build dir>/bench-runs.json.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build_dir="${BUILD_DIR:-build-bench}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVARNELL_BUILD_BENCH=ON -DVARNELL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target varnell_bench >/dev/null

compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
flags=$(sed -n 's/^CMAKE_CXX_FLAGS_RELEASE:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
echo "Machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)," \
    "$(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo) memory"
echo "Build: $("$compiler" --version | head -1), Release ($flags)," \
    "Qt $(pkg-config --modversion Qt6Core 2>/dev/null || echo 6), load average $(cut -d' ' -f1-3 /proc/loadavg)"

# Qt wants a private runtime folder; give it a temporary one when the session has none.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    XDG_RUNTIME_DIR=$(mktemp -d)
    export XDG_RUNTIME_DIR
    trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi

QT_QPA_PLATFORM=offscreen "$build_dir/bin/varnell_bench" --table_only \
    --benchmark_min_time=0.1 --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true \
    --benchmark_out="$build_dir/bench-runs.json" --benchmark_out_format=json "$@"
