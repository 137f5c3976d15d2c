# shellcheck shell=bash
# Sourced by the libFuzzer scripts (tests/*/fuzz/run_fuzz.sh).
# fuzz_clang prints the compiler for a fuzz target: clang++-14, which
# `make deps` installs with its libFuzzer runtime, else an unversioned
# clang++. Without either it fails: a fuzz test that cannot build its target
# has not fuzzed anything.
fuzz_clang() {
  local name
  for name in clang++-14 clang++; do
    if command -v "$name"; then
      return 0
    fi
  done
  echo "clang++-14 not found (make deps installs clang-14 and libclang-rt-14-dev): cannot fuzz" >&2
  return 1
}
