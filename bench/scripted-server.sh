# Sourced by benchmark scripts that drive the scripted HTTP server:
#   bench_build TARGET...     configures and builds the Release bench tree
#                             ($build, default build/bench) with the targets
#                             and the server's program, and makes $data, a
#                             scratch folder removed on exit;
#   start_scripted_server F   starts the server on script F and sets $port;
#                             it is stopped on exit.
# The caller sets $here to the repository root and may set JOBS.
bench_build() {
  build=${BRACKWEN_BENCH_BUILD:-$here/build/bench}
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRACKWEN_BENCH=ON -DBRACKWEN_WEB=OFF \
    -DBRACKWEN_TESTS=ON >/dev/null
  cmake --build "$build" -j "${JOBS:-3}" --target "$@" scripted-http-server >/dev/null
  data=$(mktemp -d)
  server_pid=
  trap bench_cleanup EXIT
}

bench_cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$data"
}

start_scripted_server() {
  mkfifo "$data/port"
  "$build/bin/tests/scripted-http-server" --script "$1" >"$data/port" &
  server_pid=$!
  read -r port <"$data/port"
}
