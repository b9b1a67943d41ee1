#!/usr/bin/env bash
# Fuzzes the song loader with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer for a bounded time (QVX_FUZZ_TIME seconds,
# default 60), starting from the seed songs in fuzz/corpus. The build goes to
# build-fuzz; new inputs go to build-fuzz/corpus, never into the source tree.
# Usage: scripts/fuzz.sh [extra libFuzzer options]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${QVX_FUZZ_TIME:-60}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQVX_FUZZ=ON -DQVX_TESTS=ON -DQVX_BENCH=OFF -DQVX_SANITIZE=address \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target songfile_fuzz

mkdir -p build-fuzz/corpus
echo "Fuzzing the song loader for ${seconds} s"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  build-fuzz/songfile_fuzz -max_total_time="$seconds" -max_len=12000 -timeout=10 \
  -print_final_stats=1 -artifact_prefix=build-fuzz/ "$@" build-fuzz/corpus fuzz/corpus
