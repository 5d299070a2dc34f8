#!/usr/bin/env bash
# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer (g++) in
# build-asan/ (or $SANITIZE_BUILD_DIR). Exits non-zero when a test fails or when any process
# of the run, the tools the tests start included, reports anything.
#
# Reports go to files (log_path) rather than to stderr alone: a child process such as
# varnell-host or varnell-sim may die of a report without its parent test noticing, and a
# file left behind is seen either way. Leak reports from third-party libraries are
# suppressed by scripts/lsan.supp; leaks in our own code are not.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build_dir="${SANITIZE_BUILD_DIR:-build-asan}"
case "$build_dir" in /*) ;; *) build_dir="$root/$build_dir" ;; esac

scripts/install-deps.sh

reports="$build_dir/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"

# Inherited by every process of the run: the build's test discovery, the test programs and
# the programs they start.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:log_path=$reports/asan"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
export QT_QPA_PLATFORM=offscreen

# -O1 -g1: what the sanitizers recommend (line tables for the stack traces), and about half
# the compile time of -O2 -g.
cmake -S . -B "$build_dir" -G Ninja \
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
    -DVARNELL_SANITIZE=address,undefined -DVARNELL_BUILD_TESTS=ON >/dev/null
cmake --build "$build_dir" -j2

status=0
(cd "$build_dir" && ctest --output-on-failure --timeout 600 -j2) || status=1

shopt -s nullglob
found=("$reports"/*)
if [ ${#found[@]} -gt 0 ]; then
    echo "sanitizer reports (${#found[@]} file(s)):"
    for f in "${found[@]}"; do
        echo "===== $f"
        cat "$f"
    done
    status=1
else
    echo "sanitizers: no reports"
fi
exit $status
