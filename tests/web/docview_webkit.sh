#!/usr/bin/env bash
# The Office previews in the real desktop window: the smoke mode opens a
# DOCX, a PPTX and an XLSX converted by LibreOffice and a hostile DOCX whose
# every loading path points at a loopback recording server started here,
# which must receive nothing. The screenshot goes to <artifacts dir>/office.png.
# usage: docview_webkit.sh <smoke binary> <artifacts dir> <fixture maker>  (on a display with a window manager)
set -uo pipefail
smoke=$1 artifacts=$2 make=$3
mkdir -p "$artifacts"
home=$(mktemp -d)
server=
cleanup() {
  [[ -n "$server" ]] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT
export XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config HOME=$home BRACKWEN_HOME=$home/bw
export ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1
fixtures=$home/fixtures workspace=$home/workspace
mkdir -p "$workspace"
"$make" "$fixtures" >/dev/null || { echo "FAIL the fixtures were not made"; exit 1; }
cp "$fixtures/report.docx" "$fixtures/slides.pptx" "$fixtures/book.xlsx" "$workspace/"

# The recording server: answers 404 to everything and logs each request line.
requests=$home/requests.log port_file=$home/port
: >"$requests"
/usr/bin/python3 - "$requests" "$port_file" <<'PY' &
import http.server, sys
log, port_file = sys.argv[1], sys.argv[2]
class Recorder(http.server.BaseHTTPRequestHandler):
    def handle_one_request(self):
        line = self.rfile.readline(65537)
        if line:
            with open(log, "a") as out:
                out.write(line.decode("latin-1"))
        self.close_connection = True
        try:
            self.wfile.write(b"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")
        except OSError:
            pass
server = http.server.HTTPServer(("127.0.0.1", 0), Recorder)
with open(port_file + ".part", "w") as out:
    out.write(str(server.server_address[1]))
import os
os.rename(port_file + ".part", port_file)
server.serve_forever()
PY
server=$!
for _ in $(seq 100); do [[ -s "$port_file" ]] && break; sleep 0.1; done
[[ -s "$port_file" ]] || { echo "FAIL the recording server did not start"; exit 1; }
"$make" hostile-docx "$workspace/hostile.docx" "http://127.0.0.1:$(cat "$port_file")" || { echo "FAIL the hostile DOCX was not made"; exit 1; }

timeout 300 "$smoke" previews "$workspace" "$artifacts"
status=$?
if [[ -s "$requests" ]]; then
  echo "FAIL the recording server received requests:"
  cat "$requests"
  status=1
else
  echo "ok the recording server received nothing"
fi
exit "$status"
