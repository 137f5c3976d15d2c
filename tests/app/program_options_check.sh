#!/usr/bin/env bash
# The desktop program's command line without a display: --help prints the
# usage with the options and the environment variables and succeeds; a start
# without a display says it needs one and fails, without a crash.
# A start on a display that cannot be opened names that display and says
# what to do.
# usage: program_options_check.sh <brackwen>
set -uo pipefail
program=$1
status=0
fail() { echo "FAIL $*"; status=1; }

for option in --help -h; do
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" "$option" 2>/dev/null)
  rc=$?
  [ "$rc" -eq 0 ] || fail "$option exited $rc"
  for want in "Usage: brackwen" "--help" "<folder>" BRACKWEN_HOME BRACKWEN_AI_API_KEY DISPLAY; do
    grep -qF -- "$want" <<<"$out" || fail "$option does not mention $want"
  done
done
[ "$status" -eq 0 ] && echo "ok   --help and -h print the usage and exit 0 without a display"

err=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" 2>&1 >/dev/null)
rc=$?
if [ "$rc" -eq 0 ] || [ "$rc" -ge 128 ]; then
  fail "a start without a display exited $rc"
elif ! grep -q "needs a graphical display" <<<"$err"; then
  fail "a start without a display said: $err"
else
  echo "ok   a start without a display says so and exits $rc"
fi

# A display number with no X server behind it (no socket of that number).
number=987
while [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ]; do number=$((number + 1)); done
err=$(env -u WAYLAND_DISPLAY -u GDK_BACKEND -u XAUTHORITY DISPLAY=":$number" "$program" 2>&1 >/dev/null)
rc=$?
if [ "$rc" -eq 0 ] || [ "$rc" -ge 128 ]; then
  fail "a start on an unreachable display exited $rc"
elif ! grep -qF "cannot open the display \":$number\" named by DISPLAY" <<<"$err" || ! grep -qF "xvfb-run" <<<"$err"; then
  fail "a start on an unreachable display said: $err"
else
  echo "ok   a start on an unreachable display names :$number, says what to do and exits $rc"
fi
exit $status
