#!/usr/bin/env bash
# The PDF export in the real desktop window: brackwen-pdf-smoke exports the
# test page and checks the replies; this script reads the written files back.
# usage: pdf_window.sh <brackwen-pdf-smoke>   (on a display with a window manager)
set -uo pipefail
smoke=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache HOME=$home BRACKWEN_HOME=$home/bw
export ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1
work=$home/work
mkdir -p "$work"
status=0
check() {  # check <what> <command...>
  local what=$1
  shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; status=1; fi
}

timeout 240 "$smoke" "$work" || status=1

for f in out.pdf old.pdf "a b 中文/note.pdf" second.pdf; do
  [ -s "$work/$f" ] || { echo "FAIL $f was written"; status=1; continue; }
  info=$(pdfinfo "$work/$f")
  check "$f is A4" grep -q '^Page size: *595 x 842 pts (A4)' <<<"$info"
  check "$f has 2 pages" grep -q '^Pages: *2$' <<<"$info"
done

pdf=$work/out.pdf
text=$(pdftotext -enc UTF-8 "$pdf" -)
for want in "Brackwen PDF export check" "Second page of the export" 文 字 日 本 中 ひらがな 한국어; do
  check "the text holds \"$want\"" grep -qF "$want" <<<"$text"
done
# Kangxi radicals in place of 文 and 日: the glyphs lost their text.
for never in ⽂ ⽇; do
  check "the text has no radical $never" bash -c '! grep -qF "$1" <<<"$2"' _ "$never" "$text"
done

fonts=$(pdffonts "$pdf")
echo "$fonts"
check "the CJK run is an embedded CID TrueType font" \
  grep -qE '^[A-Z]{6}\+WenQuanYi[^ ]* +CID TrueType' <<<"$fonts"
check "no Type 3 font" bash -c '! grep -q "Type 3" <<<"$1"' _ "$fonts"

# A pixel of the blank band at the top of the body has the body's colour.
pdftoppm -r 72 -f 1 -l 1 -png "$pdf" "$work/page"
pixel=$(convert "$work/page-1.png" -format '%[hex:p{297,80}]' info:)
check "the body's background is printed (#F2D98C, got #$pixel)" [ "${pixel:0:6}" = F2D98C ]

# Every call answered once: the host refused no second reply.
check "no second reply was refused" \
  bash -c '! grep -q "refused a second reply" "$1"/logs/debug.log 2>/dev/null' _ "$BRACKWEN_HOME"

[ $status -eq 0 ] || cat "$work/replies.json" 2>/dev/null
exit $status
