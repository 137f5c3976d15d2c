#!/usr/bin/env bash
# Reveal in the file manager on a private session bus (run it inside
# dbus-run-session): a mock FileManager1 receives the file's URI; without
# one, the folder handler of a private mimeapps.list receives the folder;
# with neither the reveal fails; a missing path fails before anything starts.
# usage: reveal_check.sh <brackwen-reveal-probe>
set -u
probe=$1
tmp=$(mktemp -d)
mock=""
cleanup() {
  if [ -n "$mock" ]; then kill "$mock" 2>/dev/null; wait "$mock" 2>/dev/null; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
passed=0
failed=0
check() {
  if [ "$2" = "$3" ]; then passed=$((passed + 1)); else echo "FAIL $1: want [$3], got [$2]"; failed=$((failed + 1)); fi
}
# Waits (bounded) until the command succeeds.
await() {
  for _ in $(seq 200); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done
  return 1
}

mkdir -p "$tmp/w" "$tmp/data/applications" "$tmp/config" "$tmp/none"
touch "$tmp/w/a b.txt"
export XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config XDG_DATA_DIRS=$tmp/none
bus=(--session -d org.freedesktop.FileManager1 -o /org/freedesktop/FileManager1)

# A file manager on the bus.
/usr/bin/python3 -m dbusmock --session -l "$tmp/fm.log" org.freedesktop.FileManager1 /org/freedesktop/FileManager1 \
  org.freedesktop.FileManager1 >/dev/null 2>&1 &
mock=$!
await gdbus introspect "${bus[@]}" || echo "FAIL the mock file manager did not start"
gdbus call "${bus[@]}" -m org.freedesktop.DBus.Mock.AddMethod org.freedesktop.FileManager1 ShowItems ass '' '' >/dev/null
check "reveal through FileManager1" "$("$probe" "$tmp/w/a b.txt")" "ok"
await grep -q ShowItems "$tmp/fm.log"
check "the escaped file URI" "$(grep -o "file://[^\"']*" "$tmp/fm.log" | head -1)" "file://$tmp/w/a%20b.txt"
kill "$mock"; wait "$mock" 2>/dev/null; mock=""
await bash -c "! gdbus introspect ${bus[*]}"

# No file manager: the default handler of folders gets the parent folder.
cat > "$tmp/recorder.sh" <<EOF
#!/bin/sh
printf '%s' "\$1" > "$tmp/handler.tmp" && mv "$tmp/handler.tmp" "$tmp/handler.out"
EOF
chmod +x "$tmp/recorder.sh"
cat > "$tmp/data/applications/brackwen-reveal-recorder.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Reveal recorder
Exec=$tmp/recorder.sh %u
MimeType=inode/directory;
EOF
printf '[Default Applications]\ninode/directory=brackwen-reveal-recorder.desktop\n' > "$tmp/config/mimeapps.list"
check "reveal through the folder handler" "$("$probe" "$tmp/w/a b.txt")" "ok"
await test -f "$tmp/handler.out"
handled=$(cat "$tmp/handler.out" 2>/dev/null)
check "the handler receives the folder" "${handled#file://}" "$tmp/w"

# Neither.
rm -f "$tmp/config/mimeapps.list" "$tmp/data/applications/brackwen-reveal-recorder.desktop"
out=$("$probe" "$tmp/w/a b.txt")
check "no handler at all" "${out%%: *}" "Unable to reveal path"
check "a missing path" "$("$probe" "$tmp/nope")" "Unable to inspect path: No such file or directory (os error 2)"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
