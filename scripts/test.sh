#!/usr/bin/env bash
# The test suite as shipped, from a fresh machine: installs what is missing, builds the whole
# tree into build/ (or $BUILD_DIR) and runs every test. CI runs this, then the suite under
# the sanitizers (scripts/sanitize.sh), bounded fuzzing (scripts/fuzz.sh) and the package
# check (scripts/package.sh --check).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh tests
scripts/build.sh
cd "${BUILD_DIR:-build}"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 300 -j3
