# Sourced by window tests that frame a page of their own: serves a folder on
# a loopback port. start_page_server SITE LOG sets $server (the server's pid,
# for the caller's clean-up) and $port, or prints why and returns 1.
start_page_server() {
  local site=$1 log=$2
  (cd "$site" && exec python3 -u -m http.server 0 --bind 127.0.0.1) >"$log" 2>&1 &
  server=$!
  port=
  for _ in $(seq 1 100); do
    port=$(sed -n 's/.*port \([0-9][0-9]*\).*/\1/p' "$log" | head -1)
    [ -n "$port" ] && return 0
    sleep 0.1
  done
  echo "FAIL the page server did not start"
  cat "$log"
  return 1
}
