#!/usr/bin/env bash
# Measures the real varnell-bridge end to end: a real olad (all plug-ins disabled, user olad)
# and the bridge run in a network namespace of their own with only loopback up, so nothing
# leaves the machine. Prints rows for bench/RESULTS.md: latency from SendDMX to the telegram
# at a loopback server beside OLA's own client-to-client latency, the bridge's CPU while
# a desk repeats an unchanged frame at 44 Hz, and a paced fade (512 slots changing at 44 Hz
# for 10 s with MaxTelegramsPerSecond=50: telegrams within a second at the server, the time
# to the last final level, the bridge's CPU beside the same fade unpaced). Needs root
# (unshare -n). The throughput of
# frames runs with the other benchmarks: scripts/bench.sh --benchmark_filter=Bridge
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build_dir="${BUILD_DIR:-build-bench}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVARNELL_BUILD_BENCH=ON -DVARNELL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target varnell_bridge_loop_bench varnell-bridge varnell_module >/dev/null

echo "Machine: $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg)"
exec unshare -n -- sh -c 'ip link set lo up && exec "$0"' "$build_dir/bin/varnell_bridge_loop_bench"
