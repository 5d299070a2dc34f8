#!/usr/bin/env bash
# The main job from a fresh machine: installs what is missing, builds, registers the plug-in,
# starts the simulated home-automation server, sets up the plug-in with varnell-config and
# drives it through the stand-in host: init, enable, fader levels on a dimmer and a switch
# bound to one DMX channel, value reports back into the DMX input. Shows both sides, then
# stops everything it started.
#
# Everything it writes (settings, key, class registry) stays under build/demo-home.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh main
# The module and the programs, none of the tests (nor manual pages, without help2man).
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

# The user's configuration, set up from the terminal as on a machine without a display.
echo "== Setting up (varnell-config) =="
"$bin/varnell-config" set server 127.0.0.1
"$bin/varnell-config" set port "$port"
"$bin/varnell-config" set delayed-start off
"$bin/varnell-config" device add "Hall dimmer" 1/2/3 dimmer 12
"$bin/varnell-config" device add "Hall switch" 1/2/4 switch 12
"$bin/varnell-config" show
echo

script="$demo/session.txt"
cat >"$script" <<SCRIPT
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

# ---------------------------------------------------------------------------------------------
# Part two: the bridge with real DMX. olad (all plug-ins off, as user olad), varnell-sim and
# varnell-bridge run in a network namespace of their own with only loopback up, so nothing
# leaves the machine. A desk stands in as ola_set_dmx on universe 1; the bridge turns the
# frames into telegrams; the server echoes each value back as a value report, which the bridge
# sends out on universe 2, where ola_recorder records it.
echo
echo "== Bridge: DMX in through OLA, telegrams out, value reports back (varnell-bridge) =="
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
trap - EXIT
bridge_part="$(cat <<'BRIDGE'
set -euo pipefail
root="$1" bin="$2" demo="$3"
ip link set lo up
pids=()
olad_dir="$(mktemp -d /tmp/varnell-demo-olad-XXXXXX)"
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true
      rm -rf "$olad_dir"' EXIT

# Waits up to 10 s for a line matching $2 in file $1.
wait_for() {
    for _ in $(seq 1 100); do
        grep -q "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "timed out waiting for '$2' in $1:"; cat "$1"; exit 1
}

"$root/scripts/olad-loopback.sh" "$olad_dir" 9010 >"$demo/olad.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
    (exec 3<>/dev/tcp/127.0.0.1/9010) 2>/dev/null && break
    sleep 0.1
done

"$bin/varnell-sim" --port 0 --echo >"$demo/sim2.log" 2>&1 </dev/null &
pids+=($!)
wait_for "$demo/sim2.log" '^listening on'
port="$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$demo/sim2.log")"
printf 'store set Lumetra "Plugins\\\\Varnell.out.so" Port %s\n' "$port" | "$bin/varnell-host" run >/dev/null

"$bin/varnell-bridge" --feedback-universe 2 >"$demo/bridge.log" 2>&1 &
bridge_pid=$!
pids+=($bridge_pid)
wait_for "$demo/bridge.log" '^ready'
ola_recorder --record "$demo/feedback.show" --universes 2 >/dev/null 2>&1 &
recorder_pid=$!
pids+=($recorder_pid)
sleep 0.5
levels() { # channel 12 at $1, the rest 0
    local out=() i
    for i in $(seq 1 12); do out+=(0); done
    out[11]="$1"
    (IFS=,; echo "${out[*]}")
}
for level in 255 128 0 128; do
    ola_set_dmx -u 1 -d "$(levels "$level")"
    sleep 0.3
done
sleep 0.3
# The recorder saves its show when interrupted.
kill -INT "$recorder_pid" 2>/dev/null || true
for _ in $(seq 1 50); do
    kill -0 "$recorder_pid" 2>/dev/null || break
    sleep 0.1
done
kill -TERM "$bridge_pid" 2>/dev/null || true
wait "$bridge_pid" || true

echo "-- varnell-bridge"
cat "$demo/bridge.log"
echo "-- varnell-sim"
cat "$demo/sim2.log"
echo "-- universe 2 (feedback), channel 12 of each frame olad delivered"
awk -F'[ ,]' '/^2 / { print "level " $13 }' "$demo/feedback.show" | uniq
BRIDGE
)"
$sudo env "PATH=$PATH" "XDG_CONFIG_HOME=$XDG_CONFIG_HOME" "XDG_DATA_HOME=$XDG_DATA_HOME" \
    "XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR" "QT_QPA_PLATFORM=offscreen" \
    unshare -n -- bash -c "$bridge_part" bridge-demo "$root" "$bin" "$demo" </dev/null
