#!/usr/bin/env bash
# The interface's own state belongs to the user directory: two user
# directories (BRACKWEN_HOME) on one account keep two languages and themes
# across restarts of the real window. The default user directory copies once
# what older versions kept in the folder all user directories shared; a named
# one starts with the defaults.
# usage: profile_window.sh <brackwen-shell-smoke>   (on a display with a window manager)
set -uo pipefail
smoke=${1:?usage}
work=$(mktemp -d)
cleanup() {
  # WebKit's helper processes may still write their caches for a moment after the program ends.
  rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work"; }
}
trap cleanup EXIT
passed=0 failed=0

# run USER-DIR REPORT ARGS...: one run of the smoke program; every run shares
# one account (HOME and the XDG folders). An empty USER-DIR leaves
# BRACKWEN_HOME unset.
run() {
  local dir=$1 report=$2
  shift 2
  rm -f "$report"
  env -u BRACKWEN_HOME ${dir:+BRACKWEN_HOME="$dir"} \
    HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
    ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    timeout 120 "$smoke" profile "$report" "$@"
  local rc=$?
  if [ $rc -ne 0 ] || [ ! -f "$report" ]; then
    echo "FAIL: the run ($*) on ${dir:-the default user directory} ended with $rc"; failed=$((failed + 1))
  fi
}

# check REPORT PYTHON-CONDITION DESCRIPTION; the report's fields are
# started/stored ({locale, theme}) and shown ({menu, theme}). The page stores
# the theme it starts with, so a fresh start has the theme "classic" stored
# and no language.
check() {
  if python3 - "$1" "$2" "$3" <<'PY'
import json, sys
try:
    r = json.load(open(sys.argv[1]))
except (OSError, ValueError):
    r = None
fresh = {"locale": None, "theme": "classic"}
ok = bool(r) and bool(eval(sys.argv[2], {"fresh": fresh}, dict(r)))
print(("ok" if ok else "FAIL") + f": {sys.argv[3]} ({r})")
sys.exit(0 if ok else 1)
PY
  then passed=$((passed + 1)); else failed=$((failed + 1)); fi
}

mkdir -p "$work/home"
a=$work/a b=$work/b
run "$a" "$work/a-set.json" set en-US warm
check "$work/a-set.json" "started == fresh and shown == {'menu': 'File', 'theme': 'warm'}" \
  "the first user directory starts with the defaults and takes English and the warm theme"
run "$b" "$work/b-set.json" set zh-CN deep
check "$work/b-set.json" "started == fresh and shown == {'menu': '文件', 'theme': 'deep'}" \
  "the second user directory starts with the defaults, not the first one's choice, and takes Chinese and the deep theme"
run "$a" "$work/a-read.json" read
check "$work/a-read.json" "stored == {'locale': 'en-US', 'theme': 'warm'} and shown == {'menu': 'File', 'theme': 'warm'}" \
  "the first user directory restarts in English with the warm theme"
run "$b" "$work/b-read.json" read
check "$work/b-read.json" "stored == {'locale': 'zh-CN', 'theme': 'deep'} and shown == {'menu': '文件', 'theme': 'deep'}" \
  "the second user directory restarts in Chinese with the deep theme"
if [ -d "$a/webview/data" ] && [ ! -e "$work/data/com.brackwen.app" ]; then
  echo "ok: the web view's data is in the user directory, none in the shared data folder"; passed=$((passed + 1))
else
  echo "FAIL: the web view's data is not (only) in the user directory"; ls -R "$work/data" 2>/dev/null | head; failed=$((failed + 1))
fi

# The shared folder of an older version, here holding the first directory's state.
mkdir -p "$work/data/com.brackwen.app"
cp -a "$a/webview/data" "$work/data/com.brackwen.app/webview"
run "" "$work/default-read.json" read
check "$work/default-read.json" "stored == {'locale': 'en-US', 'theme': 'warm'}" \
  "the default user directory takes over the shared folder's state once"
[ -d "$work/data/com.brackwen.app/webview" ] && [ -d "$work/home/.brackwen/webview/data" ] ||
  { echo "FAIL: the copy left the folders as $(ls -d "$work"/data/com.brackwen.app/* "$work"/home/.brackwen/webview/* 2>&1)"; failed=$((failed + 1)); }
run "$work/c" "$work/c-read.json" read
check "$work/c-read.json" "started == fresh and shown == {'menu': '文件', 'theme': None}" \
  "a new named user directory starts with the defaults despite the shared folder"
echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
