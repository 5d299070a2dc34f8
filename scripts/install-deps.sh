#!/usr/bin/env bash
# Usage: scripts/install-deps.sh [SET]...
#
# Installs the Debian packages a job needs; skips what is there. The sets:
#   main     building the module and the programs, and the demo (OLA included)
#   tests    the test suite (scripts/test.sh) on top of main
#   ci       the rest of CI on top of those: sanitizers and fuzzers (clang), the package
#            check (lintian), the benchmarks
# Without a set: all of them, as CI runs it.
set -euo pipefail

main=(
    build-essential cmake ninja-build pkg-config ccache
    dpkg-dev help2man
    qt6-base-dev libxcb1-dev libsodium-dev
    ola libola-dev iproute2
    libsystemd-dev
    libzip-dev libexpat1-dev
)
tests=(
    libgtest-dev libgmock-dev lld
    xvfb xauth
)
ci=(
    file lintian
    libbenchmark-dev
    clang libclang-rt-14-dev
)

sets=("$@")
[ ${#sets[@]} -gt 0 ] || sets=(main tests ci)
packages=()
for set in "${sets[@]}"; do
    case "$set" in
        main) packages+=("${main[@]}") ;;
        tests) packages+=("${main[@]}" "${tests[@]}") ;;
        ci) packages+=("${main[@]}" "${tests[@]}" "${ci[@]}") ;;
        *) echo "usage: $0 [main|tests|ci]..." >&2; exit 2 ;;
    esac
done

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
