#!/usr/bin/env bash
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET]   (default 30)
#
# Builds the libFuzzer targets of fuzz/ with clang into build-fuzz/ (or $FUZZ_BUILD_DIR): the
# code under test with coverage instrumentation, AddressSanitizer and UBSan.
# Then runs each target for the given time on a copy of its seed corpus (fuzz/corpus/<name>/,
# never written to). Exits non-zero when any target finds something; the input that did it
# is kept in <build>/fuzz-runs/<name>/findings/ and the target's log beside it. Reproduce
# with: <build>/bin/fuzz_<name> <that file>
set -euo pipefail
seconds="${1:-30}"
case "$seconds" in '' | *[!0-9]*) echo "usage: $0 [SECONDS_PER_TARGET]" >&2; exit 2 ;; esac
cd "$(dirname "$0")/.."
root="$PWD"
build_dir="${FUZZ_BUILD_DIR:-build-fuzz}"
case "$build_dir" in /*) ;; *) build_dir="$root/$build_dir" ;; esac

scripts/install-deps.sh

CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DVARNELL_BUILD_FUZZ=ON -DVARNELL_BUILD_TESTS=OFF -DVARNELL_BUILD_BENCH=OFF \
    -DVARNELL_SANITIZE=fuzzer-no-link,address,undefined >/dev/null
cmake --build "$build_dir" --target fuzzers -j2

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

targets=(incoming group_address numeric_text leading_number load_settings settings_file
    group_address_export knx_project_parts)
failed=()
for name in "${targets[@]}"; do
    run="$build_dir/fuzz-runs/$name"
    rm -rf "$run"
    mkdir -p "$run/corpus" "$run/findings"
    cp "$root/fuzz/corpus/$name/"* "$run/corpus/"
    options=()
    [ -f "$root/fuzz/dict/$name.dict" ] && options+=("-dict=$root/fuzz/dict/$name.dict")
    # Qt's settings cache makes every run look like a leak candidate, and the leak scan after
    # each run would take most of the time; leaks are still looked for when the run ends.
    [ "$name" = load_settings ] && options+=("-detect_leaks=0")
    echo "== fuzz_$name: ${seconds}s"
    if "$build_dir/bin/fuzz_$name" "$run/corpus" "${options[@]}" \
        -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 -max_len=4096 \
        -entropic_scale_per_exec_time=1 -artifact_prefix="$run/findings/" -print_final_stats=1 >"$run/log" 2>&1; then
        grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$run/log" | sed 's/^/   /'
        echo "   corpus: $(find "$run/corpus" -type f | wc -l) inputs"
    else
        echo "   FINDING (log: $run/log)"
        tail -n 60 "$run/log"
        ls -l "$run/findings/"
        failed+=("$name")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzzing: findings in ${failed[*]}"
    exit 1
fi
echo "fuzzing: no findings in ${#targets[@]} targets"
