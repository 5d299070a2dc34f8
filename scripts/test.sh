#!/usr/bin/env bash
# The whole test suite from a fresh machine: installs what is missing, then
#   1. builds and runs the suite under AddressSanitizer and UBSan (build-asan/),
#   2. runs every fuzzer for a bounded time (build-fuzz/, clang + libFuzzer),
#   3. builds and runs the suite as shipped (build/).
# Any failure, sanitizer report or fuzzer finding fails the run. FUZZ_SECONDS sets the time
# per fuzz target (default 30); VARNELL_QUICK=1 runs step 3 alone.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

if [ "${VARNELL_QUICK:-0}" != 1 ]; then
    echo "== Test suite under AddressSanitizer and UndefinedBehaviorSanitizer"
    scripts/sanitize.sh
    echo "== Fuzzing"
    scripts/fuzz.sh "${FUZZ_SECONDS:-30}"
fi

echo "== Test suite"
scripts/build.sh
cd "${BUILD_DIR:-build}"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 300 -j2
