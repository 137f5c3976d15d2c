#!/usr/bin/env bash
# Runs a command on a virtual display with a window manager and a private
# session bus; reuses a display that is already there. BRACKWEN_XVFB_SCREEN
# sets the new display's screen (WIDTHxHEIGHTxDEPTH).
set -uo pipefail
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 ${BRACKWEN_XVFB_SCREEN:-1600x1000x24}" dbus-run-session -- "$0" "$@"
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec dbus-run-session -- "$0" "$@"
fi
# BRACKWEN_OPENBOX_RC names another configuration (a test's screen margins).
openbox ${BRACKWEN_OPENBOX_RC:+--config-file "$BRACKWEN_OPENBOX_RC"} >/dev/null 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null; wait $wm 2>/dev/null' EXIT
sleep 0.5
"$@"
