#!/usr/bin/env bash
# Installs what QVX Tracker needs from Debian's packages (only what is
# missing), then configures and builds it into build/.
# Usage: scripts/setup.sh [--tests] [--no-build]
#   --tests  also the tools only the tests use
set -euo pipefail
cd "$(dirname "$0")/.."

# Building and playing: the compiler and CMake, ncurses, ALSA, and the
# built-in synthesizer (FluidSynth with the small TimGM6mb General MIDI
# soundfont; /usr/share/sounds/sf2/default-GM.sf2 points at FluidR3 instead
# where fluid-soundfont-gm is installed; libpulse for its stream to a
# desktop sound server). No JACK server packages: jackd2
# would remove libfluidsynth-dev (if JACK is wanted, libjack-jackd2-dev with it).
packages=(build-essential cmake pkg-config libncurses-dev ncurses-term libasound2-dev
          libfluidsynth-dev libpulse-dev timgm6mb-soundfont)
# Only the tests use these: GoogleTest, Google Benchmark, clang for the
# fuzzers and sanitizers, tmux and mido for the program tests, qemu and
# busybox for a small virtual machine with a real ALSA sequencer and a
# loopback sound card, fluidsynth as a synthesizer to connect to, alsa-utils
# (arecord) and sox to record and measure what is played on that card;
# PulseAudio, and PipeWire with its PulseAudio server, wireplumber and D-Bus,
# run privately by the tests as the desktop's sound server, with numpy to
# measure what they play; strace to stage slow and full disks.
test_packages=(libgtest-dev libgmock-dev googletest libbenchmark-dev
               tmux python3 python3-mido python3-numpy clang libclang-rt-14-dev
               qemu-system-x86 busybox-static fluidsynth alsa-utils sox strace
               pulseaudio pulseaudio-utils pipewire pipewire-pulse wireplumber dbus-daemon)
if [ "${1:-}" = "--tests" ]; then
  packages+=("${test_packages[@]}")
  shift
fi
# Whether the Debian package $1 is installed.
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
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
# Without the test tools the tests and benchmarks are not configured.
optional=()
installed libgtest-dev || optional+=(-DQVX_TESTS=OFF)
installed libbenchmark-dev || optional+=(-DQVX_BENCH=OFF)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVX_WERROR=$werror "${optional[@]}" >/dev/null
cmake --build build -j"$(nproc)" --target qvxplay qvxtrack build_demos
