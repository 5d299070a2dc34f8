#!/usr/bin/env bash
# The main job from a fresh machine: installs what is missing, builds, registers the plug-in,
# starts the simulated home-automation server and drives the plug-in through the stand-in
# host: init, enable, fader levels on a dimmer and a switch bound to one DMX channel, value
# reports back into the DMX input. Shows both sides, then stops everything it started.
#
# Everything it writes (settings, key, class registry) stays under build/demo-home.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# The module and the programs, none of the tests.
scripts/build.sh varnell-tools

root="$(pwd)"
bin="$root/${BUILD_DIR:-build}/bin"
demo="$root/${BUILD_DIR:-build}/demo-home"
rm -rf "$demo"
mkdir -p "$demo/config" "$demo/data" "$demo/runtime"
chmod 700 "$demo/runtime"
export XDG_CONFIG_HOME="$demo/config" XDG_DATA_HOME="$demo/data" XDG_RUNTIME_DIR="$demo/runtime"
export QT_QPA_PLATFORM=offscreen

"$bin/varnell-host" register "$bin/Varnell.out.so"

sim_log="$demo/sim.log"
"$bin/varnell-sim" --port 0 --echo >"$sim_log" 2>&1 </dev/null &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true' EXIT

port=""
for _ in $(seq 1 100); do
    port="$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$sim_log")"
    [ -n "$port" ] && break
    kill -0 "$sim_pid" 2>/dev/null || { cat "$sim_log"; exit 1; }
    sleep 0.1
done
[ -n "$port" ] || { echo "varnell-sim did not start"; cat "$sim_log"; exit 1; }

section='"Plugins\\Varnell.out.so"'
script="$demo/session.txt"
cat >"$script" <<SCRIPT
# The user's configuration, as the dialog would have stored it.
store set Lumetra $section Server 127.0.0.1
store set Lumetra $section Port $port
store set Lumetra $section DelayedStart False
store set Lumetra $section EntryCount 2
store set Lumetra $section EntryName_1 "Hall dimmer"
store set Lumetra $section EntryGroupAddress_1 2563
store set Lumetra $section EntryType_1 0
store set Lumetra $section EntryDMXAddress_1 12
store set Lumetra $section EntryName_2 "Hall switch"
store set Lumetra $section EntryGroupAddress_2 2564
store set Lumetra $section EntryType_2 1
store set Lumetra $section EntryDMXAddress_2 12
# A short session of the lighting host.
name
init Lumetra Varnell.out.so
enable
set 12 255
set 12 255
set 12 128
set 12 0
wait 300
incoming "2|2563|50\\0"
disable
term
SCRIPT

echo "== Lighting host (varnell-host run) =="
"$bin/varnell-host" run "$script"
echo
echo "== Home-automation server (varnell-sim) =="
sleep 0.2
cat "$sim_log"
