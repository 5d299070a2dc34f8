#!/usr/bin/env bash
# Usage: scripts/install-deps.sh [SET]...
#
# Installs the Debian packages a job needs; skips what is there. The sets:
#   main     what the main job (scripts/demo.sh) needs: building the module and the
#            programs, and both demo sessions (OLA and iproute2 for the bridge part); no
#            manual pages, no ccache
#   tests    the test suite (scripts/test.sh) on top of main: test frameworks, Xvfb, lld,
#            help2man (the installed tree has the manual pages), Debian's build tools (the
#            hardening flags from dpkg-buildflags), ccache for the next build
#   ci       the rest of CI on top of those: sanitizers and fuzzers (clang), the package
#            check (lintian), the benchmarks
# Without a set: all of them, as CI runs it.
set -euo pipefail

main=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev libxcb1-dev libsodium-dev
    libzip-dev libexpat1-dev
    ola libola-dev libsystemd-dev iproute2
)
tests=(
    build-essential dpkg-dev help2man ccache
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
    # dpkg without an fsync after every file it unpacks: the main set installs in about 40 %
    # less time. For this command only (nothing is written into apt's or dpkg's
    # configuration); a power cut during the install can leave a file unwritten (reinstall
    # that package then).
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        -o Dpkg::Options::=--force-unsafe-io "${missing[@]}"
fi
