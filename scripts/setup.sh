#!/usr/bin/env bash
# Installs what QVX Tracker needs from Debian's packages (only what is
# missing), then configures and builds it into build/.
# Usage: scripts/setup.sh [--tests] [--no-build]
#   --tests  also the tools only the tests use
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake pkg-config libncurses-dev ncurses-term libasound2-dev
          libgtest-dev libgmock-dev googletest libbenchmark-dev
          tmux python3 python3-mido clang libclang-rt-14-dev)
# Only the tests use these: qemu and busybox for a small virtual machine
# with a real ALSA sequencer, fluidsynth as a synthesizer to connect to.
test_packages=(qemu-system-x86 busybox-static fluidsynth)
if [ "${1:-}" = "--tests" ]; then
  packages+=("${test_packages[@]}")
  shift
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ "${1:-}" = "--no-build" ]; then exit 0; fi
werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVX_WERROR=$werror >/dev/null
cmake --build build -j"$(nproc)" --target qvxplay qvxtrack build_demos
