#!/usr/bin/env bash
# Builds QVX Tracker (scripts/setup.sh) and plays a demo song with qvxplay.
# Usage: scripts/play-demo.sh [DEMO1.QVX|DEMO2.QVX] [machine options such as --midi-out=...]
# The song plays from a temporary folder that holds a copy of the song and the
# shipped examples/qvxtrack.cfg (MPU-401 at port 0x330, the virtual PC's
# default). MIDI goes to --midi-out=auto unless another --midi-out is given.
# Press any key to stop playback.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
song=DEMO1.QVX
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then song=$1; shift; fi
if [ ! -f "$root/examples/$song" ]; then
  echo "No such demo song: examples/$song" >&2
  exit 1
fi

"$root/scripts/setup.sh"

midi=(--midi-out=auto)
for a in "$@"; do
  case $a in --midi-out=*) midi=() ;; esac
done

dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
cp "$root/examples/$song" "$root/examples/qvxtrack.cfg" "$dir/"
echo "Playing examples/$song with the shipped qvxtrack.cfg (MPU-401 at port 0x330)."
cd "$dir"
status=0
"$root/build/qvxplay" "${midi[@]}" "$@" "$song" || status=$?
exit $status
