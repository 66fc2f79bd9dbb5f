#!/usr/bin/env bash
# Runs a command inside a private test environment: a PulseAudio server of its own with null
# devices (sink "spk" is the default output, "vmic" the default microphone, fed through sink
# "micfeed") and a virtual X display with a window manager. Everything is stopped afterwards.
set -euo pipefail
runtime=$(mktemp -d /tmp/kiv-test-env.XXXXXX)
chmod 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime"
export PULSE_SERVER="unix:$runtime/pulse/native"
export HOME_FOR_TESTS="$runtime/home"
mkdir -p "$HOME_FOR_TESTS"

xvfb=""
cleanup() {
  if [ -f "$runtime/pulse/pid" ]; then kill "$(cat "$runtime/pulse/pid")" 2>/dev/null || true; fi
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$runtime"
}
trap cleanup EXIT

pulseaudio -n --daemonize=yes --exit-idle-time=-1 --log-target="file:$runtime/pa.log" \
  --load=module-native-protocol-unix \
  --load="module-null-sink sink_name=spk rate=48000 sink_properties=device.description=VirtualSpeaker" \
  --load="module-null-sink sink_name=micfeed rate=48000 sink_properties=device.description=MicFeed" \
  --load="module-remap-source master=micfeed.monitor source_name=vmic source_properties=device.description=VirtualMic"
for _ in $(seq 1 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl set-default-sink spk
pactl set-default-source vmic

# No session bus unless a test starts its own; keeps GLib from spawning one per test.
export NO_AT_BRIDGE=1
# The X server picks a free display itself (-displayfd), so environments started side by side
# never race for the same display number.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$runtime/display" 2>"$runtime/xvfb.log" &
xvfb=$!
for _ in $(seq 1 100); do [ -s "$runtime/display" ] && break; sleep 0.1; done
if [ ! -s "$runtime/display" ]; then
  echo "test-env: Xvfb did not start" >&2
  cat "$runtime/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(tr -d '[:space:]' <"$runtime/display")"

# The command runs in the background so that a signal to this script (Ctrl-C, a time-out) is
# handled at once: it is passed on, and the sound server is stopped on the way out.
bash -c 'openbox >/dev/null 2>&1 & wm=$!; "$@"; rc=$?; kill $wm 2>/dev/null; exit $rc' kiv-test-env "$@" &
child=$!
trap 'kill -TERM $child 2>/dev/null; wait $child; exit 130' INT TERM HUP
rc=0
wait $child || rc=$?
exit $rc
