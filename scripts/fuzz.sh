#!/usr/bin/env bash
# Builds every fuzz target (libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer, clang) into build-fuzz and runs each for a
# bounded time: QVX_FUZZ_TIME seconds (default 60) per target. The song
# loader's target starts from the seed songs in fuzz/corpus. New inputs and
# crash reproducers go to build-fuzz, never into the source tree.
# Usage: scripts/fuzz.sh [extra libFuzzer options]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${QVX_FUZZ_TIME:-60}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQVX_FUZZ=ON -DQVX_TESTS=OFF -DQVX_BENCH=OFF -DQVX_SANITIZE=address \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
targets=$(cmake --build build-fuzz --target help | sed -n 's/^\.\.\. \([a-z0-9_]*_fuzz\)$/\1/p' | sort)
if [ -z "$targets" ]; then
  echo "No fuzz targets" >&2
  exit 1
fi
# shellcheck disable=SC2086
cmake --build build-fuzz -j"$(nproc)" --target $targets

for t in $targets; do
  corpus=(build-fuzz/corpus-$t)
  options=()
  if [ "$t" = songfile_fuzz ]; then
    corpus+=(fuzz/corpus)
    options+=(-max_len=12000)
  fi
  mkdir -p "build-fuzz/corpus-$t"
  echo "Fuzzing $t for ${seconds} s"
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "build-fuzz/$t" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="build-fuzz/$t-" "${options[@]}" "$@" "${corpus[@]}"
done
