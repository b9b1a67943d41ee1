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

# Output files named relative to here stay here (the song plays elsewhere).
midi=(--midi-out=auto)
args=()
for a in "$@"; do
  case $a in
    --midi-out=wav:/* | --midi-out=smf:/* | --midi-out=raw:/*) midi=(); args+=("$a") ;;
    --midi-out=wav:* | --midi-out=smf:* | --midi-out=raw:*)
      midi=(); args+=("${a%%:*}:$PWD/${a#*:}") ;;
    --midi-out=*) midi=(); args+=("$a") ;;
    *) args+=("$a") ;;
  esac
done
set -- ${args[@]+"${args[@]}"}

# Where the sound goes, before the song starts.
if ((${#midi[@]})); then
  choice=$("$root/build/qvxplay" "$@" --list-midi 2>&1 | tail -n 1)
  case $choice in
    *"would discard"*)
      echo "No MT-32, no other synthesizer and no sound system here: the song will not be heard."
      echo "Render it into a WAV file instead:  scripts/play-demo.sh $song --midi-out=wav:demo.wav" ;;
    *) echo "Sound: --midi-out=auto ${choice#*--midi-out=auto }" ;;
  esac
fi

dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
cp "$root/examples/$song" "$root/examples/qvxtrack.cfg" "$dir/"
echo "Playing examples/$song with the shipped qvxtrack.cfg (MPU-401 at port 0x330)."
cd "$dir"
status=0
"$root/build/qvxplay" "${midi[@]}" "$@" "$song" || status=$?
exit $status
