#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build, then the whole suite
# again under ThreadSanitizer and under AddressSanitizer with
# UndefinedBehaviorSanitizer, then the fuzz targets for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --tests --no-build
# The virtual machine of the tests on a real kernel: Debian's kernel, fetched once.
tests/platform/alsa_vm/vm.sh prepare build/alsa_vm-cache >/dev/null ||
  echo "The kernel for the tests on a real kernel could not be fetched: the tests alsa_vm and synth_vm will fail." >&2
jobs=$(nproc)
werror=ON

run_suite() {  # name, build dir, extra cmake flags...
  local name=$1 dir=$2; shift 2
  echo "=== $name ==="
  cmake -S . -B "$dir" -DQVX_WERROR=$werror -DQVX_TESTS=ON -DQVX_BENCH=OFF "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 600) | tee "$dir/ctest.log"
  local n
  n=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$dir/ctest.log" | tail -n 1)
  total=$((total + ${n:-0}))
}
total=0

run_suite "tests" build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVX_BENCH=ON
# FluidSynth's soundfont loading runs OpenMP threads that TSan cannot see into.
# The suppressions are read by every program a test starts, also one it runs
# as another user, so they are copied where any user may read them: the
# clone may sit in a folder only its owner may enter.
tsan_supp=$(mktemp /tmp/qvx-tsan.XXXXXX)
trap 'rm -f "$tsan_supp"' EXIT
cp tests/tsan.supp "$tsan_supp"
chmod 644 "$tsan_supp"
TSAN_OPTIONS="suppressions=$tsan_supp ${TSAN_OPTIONS:-}" \
  run_suite "tests under ThreadSanitizer" build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVX_SANITIZE=thread
run_suite "tests under AddressSanitizer and UndefinedBehaviorSanitizer" build-asan -DCMAKE_BUILD_TYPE=Debug -DQVX_SANITIZE=address
if [ -x scripts/fuzz.sh ]; then
  echo "=== fuzzing ==="
  scripts/fuzz.sh
fi
echo "All test suites passed."
echo "tests: $total passed, 0 failed"
