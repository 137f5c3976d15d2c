#!/usr/bin/env bash
# The desktop host started with the provider key in its environment: no child
# (web process, network process, a helper it launches) inherits the key, a
# default-mode turn still sends it, a framed page cannot move the top frame,
# a web process killed by a framed redirect to file:// is replaced, window
# sizes past the screen are fitted to it, the bridge refuses host event
# names and answers a message without an id, the served policy admits only
# the configured service, and past the reload budget the host's own page
# shows, with a Reload that works.
# usage: harden_window.sh <smoke binary>
set -uo pipefail
smoke=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config
export HOME=$home BRACKWEN_HOME=$home/bw
export ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1
key="sk-harden-$$-$RANDOM"
status=0

# The only handler of the probe scheme writes the environment it got.
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME" "$home/work"
cat > "$XDG_DATA_HOME/applications/brackwen-harden-env.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Environment probe
NoDisplay=true
Exec=sh -c 'env > "$home/work/helper-env.part" && mv "$home/work/helper-env.part" "$home/work/helper-env.txt"' sh %u
MimeType=x-scheme-handler/brackwen-harden-env;
DESKTOP
printf '[Default Applications]\nx-scheme-handler/brackwen-harden-env=brackwen-harden-env.desktop\n' \
  > "$XDG_CONFIG_HOME/mimeapps.list"

# The environment of each child is read while the host still runs: the
# program writes the list, this loop reads every process on it.
BRACKWEN_REMOTE_AGENT_URL=wss://agent.harden.test/ws BRACKWEN_AI_API_KEY=$key HARDEN_EXPECTED_KEY=$key \
  timeout 300 "$smoke" harden "$home/work" &
pid=$!
for _ in $(seq 1200); do [ -s "$home/work/pids.txt" ] && break; sleep 0.1; done
checked=0
while read -r child comm; do
  [ -r "/proc/$child/environ" ] || continue
  checked=$((checked + 1))
  if tr '\0' '\n' < "/proc/$child/environ" | grep -q '^BRACKWEN_AI_API_KEY='; then
    echo "FAIL $comm ($child) inherited BRACKWEN_AI_API_KEY"; status=1
  fi
done < "$home/work/pids.txt"
touch "$home/work/pids-read"
if [ "$checked" -ge 2 ]; then echo "ok   $checked child processes without the key"; else
  echo "FAIL only $checked child processes could be read"; status=1; fi
wait $pid || status=1

for _ in $(seq 100); do [ -s "$home/work/helper-env.txt" ] && break; sleep 0.1; done
if [ ! -s "$home/work/helper-env.txt" ]; then
  echo "FAIL the launched helper did not run"; status=1
elif grep -q '^BRACKWEN_AI_API_KEY=' "$home/work/helper-env.txt"; then
  echo "FAIL the launched helper inherited BRACKWEN_AI_API_KEY"; status=1
else
  echo "ok   the launched helper ran without the key"
fi
if grep -q "reloading the app page" "$BRACKWEN_HOME/logs/debug.log" 2>/dev/null; then
  echo "ok   the reload is in the debug log"
else
  echo "FAIL no reload line in the debug log"; status=1
fi
if grep -q "not reloading again so soon, showing why" "$BRACKWEN_HOME/logs/debug.log" 2>/dev/null; then
  echo "ok   the stop of the reloads is in the debug log"
else
  echo "FAIL no line on the stopped reloads in the debug log"; status=1
fi
if grep -rq "$key" "$BRACKWEN_HOME/logs" 2>/dev/null; then
  echo "FAIL the key reached a log"; status=1
fi
exit $status
