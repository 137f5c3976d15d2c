#!/usr/bin/env bash
# Builds the framing fuzz target with clang's libFuzzer and runs a bounded
# number of iterations. Usage: run_fuzz.sh <source dir> <work dir> [runs]
set -euo pipefail
src=$1
work=$2
runs=${3:-20000}
source "$src/tests/support/fuzz_clang.sh"
clang=$(fuzz_clang) || exit 1
mkdir -p "$work/corpus"
bin=$work/sse_framing_fuzz
"$clang" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$src/src" \
  "$src/tests/agent/provider/fuzz/sse_framing_fuzz.cpp" \
  "$src/src/agent/provider/sse_framing.cpp" \
  "$src/src/agent/provider/provider_text.cpp" \
  "$src/src/base/unicode.cpp" \
  "$src/src/base/encoding/utf8.cpp" \
  -o "$bin"
# A few seeds shaped like real streams.
printf 'Xdata: {"t":"a"}\n\ndata: [DONE]\n\n' > "$work/corpus/seed1"
printf '\x07event: e\r\ndata:stop\r\n\r\ndata: x\r\n\r\n' > "$work/corpus/seed2"
printf '\x11: c\n\n{"a":1}\ndata: fail\n\n\xe4\xbd\xa0' > "$work/corpus/seed3"
"$bin" -runs="$runs" -seed=20261214 -max_len=512 "$work/corpus" 2>&1 | tail -5
