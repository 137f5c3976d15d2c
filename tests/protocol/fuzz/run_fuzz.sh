#!/usr/bin/env bash
# Builds the records fuzz target with clang's libFuzzer and runs it for the
# given number of seconds (default 60). Without clang it fails.
set -euo pipefail
src=$1
out=$2
seconds=${3:-60}
source "$src/tests/support/fuzz_clang.sh"
clang=$(fuzz_clang) || exit 1
mkdir -p "$out"
binary=$out/records_fuzz
sources=(
  "$src"/tests/protocol/fuzz/records_fuzz.cpp
  "$src"/src/base/json/*.cpp
  "$src"/src/base/encoding/utf8.cpp
  "$src"/src/protocol/*.cpp
)
newest=$(ls -t "${sources[@]}" "$src"/src/base/json/*.h "$src"/src/protocol/*.h | head -1)
if [ ! -x "$binary" ] || [ "$newest" -nt "$binary" ]; then
  "$clang" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$src"/src "${sources[@]}" -o "$binary"
fi
corpus=$out/corpus
mkdir -p "$corpus"
cp "$src"/tests/protocol/fuzz/seeds/* "$corpus"/
# Every finding is written beside the binary and fails the run.
"$binary" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out"/ "$corpus"
