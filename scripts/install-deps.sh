#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools need; skips what is there.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config ccache
    dpkg-dev file help2man lintian
    qt6-base-dev libxcb1-dev libsodium-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev lld
    xvfb xauth
    ola libola-dev iproute2
    libsystemd-dev
    libzip-dev
)

missing=()
for p in "${packages[@]}"; do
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
