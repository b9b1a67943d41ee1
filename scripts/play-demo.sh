#!/usr/bin/env bash
# Builds QVX Tracker (scripts/setup.sh) and plays a demo song with qvxplay.
# Usage: scripts/play-demo.sh [DEMO1.QVX|DEMO2.QVX] [machine options such as --midi-out=...]
# The song plays from a temporary folder that holds a copy of the song and the
# shipped examples/qvxtrack.cfg (MPU-401 at port 0x330, the virtual PC's
# default). MIDI goes to --midi-out=auto unless another --midi-out is given.
# Press any key to stop playback. With nothing to hear it on (no MT-32, no
# synthesizer, no sound system) it renders the song into a WAV file in the
# current folder instead (--export=), says where it went and how to play it,
# and ends.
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
      wav="$PWD/${song%.*}.wav"
      echo "No MT-32, no other synthesizer and no sound system here: rendering the song into $wav instead."
      dir="$(mktemp -d)"
      trap 'rm -rf "$dir"' EXIT
      cp "$root/examples/$song" "$root/examples/qvxtrack.cfg" "$dir/"
      (cd "$dir" && "$root/build/qvxplay" "$@" --export="$wav" "$song" </dev/null)
      echo "Play it with any audio player, for example:  aplay $wav  (or play, ffplay, vlc)"
      exit 0 ;;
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
