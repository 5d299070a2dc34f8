#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR). Extra arguments are build targets
# (default: all). A build folder made here is a Release build (or $BUILD_TYPE); an existing
# one keeps its configuration.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"
configure=()
if [ -n "${BUILD_TYPE:-}" ]; then
    configure+=("-DCMAKE_BUILD_TYPE=$BUILD_TYPE")
elif [ ! -f "$build_dir/CMakeCache.txt" ]; then
    configure+=(-DCMAKE_BUILD_TYPE=Release)
fi
cmake -S . -B "$build_dir" -G Ninja "${configure[@]}" >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build_dir" "${targets[@]}"
