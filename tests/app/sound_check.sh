#!/usr/bin/env bash
# play_completion_sound against a private sound server with a null sink: the
# recording of its monitor must hold both tones; without any sound server or
# display the command answers false. usage: sound_check.sh <sound probe>
set -uo pipefail
probe=$1
dir=$(mktemp -d)
server=""
recorder=""
cleanup() {
  [ -n "$recorder" ] && kill "$recorder" 2>/dev/null
  [ -n "$server" ] && kill "$server" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
export ASAN_OPTIONS=detect_leaks=0
status=0

# Nothing to play on: false.
got=$(env -u DISPLAY -u WAYLAND_DISPLAY PULSE_SERVER="unix:$dir/none" HOME="$dir" XDG_RUNTIME_DIR="$dir" \
  timeout 30 "$probe")
if [ "$got" = false ]; then echo "ok   no sound server, no display: false"; else echo "FAIL expected false, got '$got'"; status=1; fi

mkdir -p "$dir/run" "$dir/home"
HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" PULSE_RUNTIME_PATH="$dir/run" \
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm=yes --log-target=stderr --log-level=error \
  -L "module-native-protocol-unix socket=$dir/native auth-anonymous=1" \
  -L "module-null-sink sink_name=brackwen_null rate=44100" \
  -L "module-always-sink" 2>"$dir/pulse.log" &
server=$!
export PULSE_SERVER="unix:$dir/native"
for _ in $(seq 50); do [ -S "$dir/native" ] && break; sleep 0.1; done
pactl set-default-sink brackwen_null >/dev/null 2>&1
parec -d brackwen_null.monitor --raw --format=s16le --rate=44100 --channels=1 > "$dir/rec.raw" &
recorder=$!
# Play only once the recorder is attached to the monitor.
for _ in $(seq 100); do
  pactl list short source-outputs 2>/dev/null | grep -q . && break
  sleep 0.1
done
sleep 0.3
got=$(HOME="$dir/home" timeout 30 "$probe")
sleep 0.5
kill "$recorder"; wait "$recorder" 2>/dev/null; recorder=""
if [ "$got" = true ]; then echo "ok   with a sound server: true"; else echo "FAIL expected true, got '$got'"; cat "$dir/pulse.log"; status=1; fi

/usr/bin/python3 - "$dir/rec.raw" <<'PY' || status=1
import math, struct, sys
data = open(sys.argv[1], "rb").read()
samples = struct.unpack("<%dh" % (len(data) // 2), data[: len(data) // 2 * 2])
rate = 44100
def power(freq, chunk):
    # Goertzel: the energy of one frequency in a block.
    k = 2 * math.cos(2 * math.pi * freq / rate)
    s1 = s2 = 0.0
    for x in chunk:
        s1, s2 = x + k * s1 - s2, s1
    return s1 * s1 + s2 * s2 - k * s1 * s2
block = 2048
best = {880: 0.0, 1175: 0.0, 1000: 0.0}
for start in range(0, len(samples) - block, block // 2):
    chunk = samples[start:start + block]
    if max(abs(x) for x in chunk) < 500:
        continue
    for f in best:
        best[f] = max(best[f], power(f, chunk))
ok = best[880] > 20 * best[1000] and best[1175] > 20 * best[1000]
print(("ok  " if ok else "FAIL") + " recorded peaks near 880 and 1175 Hz: %s" % {f: "%.3g" % p for f, p in best.items()})
sys.exit(0 if ok else 1)
PY
exit $status
