#!/usr/bin/env bash
# The desktop programs export no functions: the libraries they load (WebKit,
# JavaScriptCore) must run their own copies of the C++ standard library's
# inline functions, never the program's (in a sanitizer build those carry
# checks that fail on objects built without run-time type information).
# usage: exports_check.sh <program>...
set -uo pipefail
status=0
for program in "$@"; do
  exported=$(nm -D --defined-only "$program" | awk '$2 ~ /^[TtWi]$/')
  if [ -n "$exported" ]; then
    echo "FAIL $(basename "$program") exports $(wc -l <<<"$exported") functions, e.g.:"
    head -5 <<<"$exported" | c++filt
    status=1
  else
    echo "ok   $(basename "$program") exports no functions"
  fi
done
exit $status
