#!/usr/bin/env bash
# Starts olad for tests and the demo, reachable on loopback only:
#   - every plug-in of olad (Art-Net, sACN/E1.31, ESP Net, KiNET, Pathport, SandNet, ShowNet,
#     OSC, OPC, the USB and serial device plug-ins, ...) is disabled in its own config folder,
#   - it refuses to start unless this process sits in a network namespace whose only
#     interface is loopback (run it under `unshare -n`, after `ip link set lo up`),
#   - olad runs as the unprivileged user `olad` (it refuses to run as root), HTTP off.
#
#   scripts/olad-loopback.sh CONFIG_DIR [RPC_PORT]
#
# CONFIG_DIR is created (or emptied of olad's files) and given to the user olad. olad replaces
# this script's process, so the caller's pid is olad's; stop it with SIGTERM.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 CONFIG_DIR [RPC_PORT]" >&2
    exit 2
fi
dir="$1"
port="${2:-9010}"
user="olad"

interfaces="$(ip -o link show | awk -F': ' '{ sub(/@.*/, "", $2); print $2 }' | sort -u | tr '\n' ' ')"
if [ "$interfaces" != "lo " ]; then
    echo "$0: refusing to start olad outside a loopback-only network namespace" \
        "(interfaces: $interfaces); run under unshare -n" >&2
    exit 1
fi
if ! id -u "$user" >/dev/null 2>&1; then
    echo "$0: no user '$user' (the Debian package ola creates it)" >&2
    exit 1
fi

# Every plug-in olad 0.10 knows, network and hardware alike.
plugins=(
    artnet dmx4linux dummy e131 espnet ftdidmx gpio karate kinet milinst nanoleaf opendmx
    openpixelcontrol osc pathport renard sandnet shownet spi stageprofi uartdmx usbdmx usbpro
    usbserial
)
mkdir -p "$dir"
rm -f "$dir"/ola-*.conf
for p in "${plugins[@]}"; do
    echo "enabled = false" >"$dir/ola-$p.conf"
done
chown -R "$user" "$dir"
chmod 700 "$dir"

exec setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups -- \
    olad --config-dir "$dir" --rpc-port "$port" --no-http --no-register-with-dns-sd --log-level 2
