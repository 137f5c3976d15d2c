#!/usr/bin/env bash
# The desktop smoke run: checks in the real window, local storage across a
# restart (also after SIGKILL), the shutdown slots, and start-up without a
# display. usage: shell_smoke.sh <smoke binary> <brackwen binary> <artifacts dir>
set -uo pipefail
smoke=$1 app=$2 artifacts=$3
mkdir -p "$artifacts"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache HOME=$home BRACKWEN_HOME=$home/bw
export ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1
status=0
value="kept-$$-$RANDOM"

timeout 120 "$smoke" verify "$artifacts" "$value" || status=1
# The second start also meets a prompt synchronisation lock held by another
# process: one WARN line, and the window still opens.
mkdir -p "$BRACKWEN_HOME/agents"
flock "$BRACKWEN_HOME/agents/.defaults-sync.lock" sleep 60 &
holder=$!
sleep 0.3
timeout 60 "$smoke" storage-read "$value" || status=1
kill $holder 2>/dev/null; wait $holder 2>/dev/null
warns=$(grep -c "^\[WARN\] - [0-9]* Unable to synchronize Agent prompt defaults at startup: " "$BRACKWEN_HOME/logs/debug.log" 2>/dev/null)
if [ "$warns" = 1 ]; then
  echo "ok   a held prompt lock left one WARN line"
else
  echo "FAIL a held prompt lock left ${warns:-no} WARN lines"; status=1
fi
timeout 60 "$smoke" lifecycle "$home/slots.json" || status=1
timeout 120 "$smoke" terminal-shutdown "$home/terminal-shutdown" || status=1

# process.restart: the program ends with 0, after its exit handling, and a new
# process in a session of its own starts with the same arguments and finds
# the stored value. The new process is not our child: end it by its pid.
rdir=$home/restart
mkdir -p "$rdir"
timeout 120 "$smoke" restart "$rdir" "$value-restart"
rc=$?
first=$(cat "$rdir/first.pid" 2>/dev/null)
if [ $rc = 0 ]; then echo "ok   process.restart: the first process ($first) exited with 0"; else
  echo "FAIL process.restart: the first process exited with $rc"; status=1; fi
for _ in $(seq 1200); do [ -s "$rdir/started.json" ] && break; sleep 0.1; done
started=$(cat "$rdir/started.json" 2>/dev/null)
second=$(cat "$rdir/second.pid" 2>/dev/null)
if /usr/bin/python3 - "$started" "$first" "$value-restart" <<'PY'
import json, sys
s = json.loads(sys.argv[1])
ok = (s["pid"] != int(sys.argv[2]) and s["sid"] == s["pid"] and s["stored"] == sys.argv[3]
      and s["steps"].split()[:3] == ["cancel", "kill", "stop"])
sys.exit(0 if ok else 1)
PY
then
  echo "ok   process.restart: new process $second in its own session, exit handling done, storage kept"
else
  echo "FAIL process.restart: the new process reported ${started:-nothing}"; status=1
fi
if [ -n "$second" ]; then
  for _ in $(seq 300); do kill -0 "$second" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$second" 2>/dev/null; then
    echo "FAIL the restarted process did not close its window"; status=1
    kill -9 "$second" 2>/dev/null
  fi
fi

# Window operations checked with xwininfo and xdotool, native dialogs
# answered by typing, and a notification reaching a mock notification daemon.
/usr/bin/python3 -m dbusmock --session -t notification_daemon -l "$home/notify.log" >/dev/null 2>&1 &
mock=$!
sleep 1
timeout 120 "$smoke" ops "$home/notify.log" || status=1
kill $mock 2>/dev/null; wait $mock 2>/dev/null

# No display: the program says why and fails.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 30 "$app" 2>&1)
rc=$?
if [ $rc -ne 0 ] && grep -q "^failed to build Brackwen: " <<<"$out"; then
  echo "ok   no display: $out"
else
  echo "FAIL no display gave rc=$rc: $out"
  status=1
fi
exit $status
