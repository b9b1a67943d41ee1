#!/bin/bash
# The checks of the built-in synthesizer on a sound card, run inside the
# virtual machine of vm.sh with the loopback sound card snd-aloop (what is
# played on its device 0 comes out of its device 1 for recording):
#   synth_guest.sh QVXPLAY MAKE_SONG QVXTRACK_CFG
# There is no PulseAudio server (PULSE_SERVER names none) and no sequencer
# port that auto would take; ALSA's default device is the loopback card's
# own default (ALSA_CARD). While qvxplay plays, arecord records the card's
# capture side; sox measures the recording. Prints "ok NAME" or "FAIL NAME"
# with what was seen for every check, and ends with status 1 when one failed.
set -u
qvxplay=$1 make_song=$2 cfg=$3
work=${TMPDIR:-/tmp}/synth_vm
mkdir -p "$work" && cd "$work" || exit 1
cp "$cfg" qvxtrack.cfg
export PULSE_SERVER=unix:$work/no-server ALSA_CARD=Loopback
soundfont=/usr/share/sounds/sf2/TimGM6mb.sf2
. "$(dirname "$0")/checks.sh"

# ---- what sox measures -------------------------------------------------------
# The RMS level in dBFS of SECONDS seconds from START (both in seconds; a
# negative START counts from the end), the louder channel.
level() {  # wav, start, seconds
  sox "$1" -n trim "$2" "$3" stats 2>&1 |
    awk '/^RMS lev dB/ {
      l = $5 == "-inf" ? -200 : $5 + 0; r = $6 == "-inf" ? -200 : $6 + 0; print (l > r ? l : r) }'
}
seconds() { soxi -D "$1"; }
# Where the sound (above -60 dBFS) begins and ends, in seconds.
sound_start() {  # wav
  sox "$1" start.wav silence 1 0.005 -60d
  awk -v a="$(seconds "$1")" -v b="$(seconds start.wav)" 'BEGIN { printf "%.3f\n", a - b }'
}
sound_end() {  # wav
  sox --temp . "$1" end.wav reverse silence 1 0.005 -60d reverse
  seconds end.wav
}
below() {  # a < b, both numbers
  awk -v a="$1" -v b="$2" 'BEGIN { n = "^-?[0-9]+([.][0-9]+)?$"; exit !(a ~ n && b ~ n && a + 0 < b + 0) }'
}

# ---- synth: the song through the sound card --------------------------------
# The test song: 2 patterns at 10 ticks per row, 1280 ticks of 2 ms; its
# chords still sound at its end.
"$make_song" song.qvx 2 10 || exit 1
song_s=2.56
status_file=/proc/asound/Loopback/pcm1c/sub0/status
arecord -q -D hw:Loopback,1,0 -f S16_LE -r 48000 -c 2 -t wav -d 60 capture.wav 2>arecord.log &
recorder=$!
for _ in $(seq 100); do
  grep -q 'state: RUNNING' "$status_file" 2>/dev/null && break
  sleep 0.1
done
timeout -k 5 60 "$qvxplay" --midi-out=synth --soundfont=$soundfont song.qvx </dev/null >synth.log 2>&1
status=$?
# Half a second after the end, the recording stops.
sleep 0.5
kill -INT "$recorder"
wait "$recorder"
line="qvxplay: MIDI output: the built-in synthesizer through alsa, soundfont $soundfont"
if [ $status -eq 0 ] && grep -qxF "$line" synth.log && grep -q 'Line: 64 of 64' synth.log; then
  pass "synth plays the song to its end and says it plays through alsa"
else
  fail "synth plays the song to its end and says it plays through alsa" "status $status" "$(show synth.log)"
fi
if [ ! -s capture.wav ] || ! seconds capture.wav >/dev/null 2>&1; then
  fail "the sound card's recording" "$(cat arecord.log)" "$(show synth.log)"
  end_checks
  exit 1
fi
start=$(sound_start capture.wav)
end=$(sound_end capture.wav)
heard=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }')
song=$(level capture.wav "$start" $song_s)
lowest=$(for i in 0 1 2 3 4 5 6 7 8 9; do level capture.wav "$(awk -v s="$start" -v i=$i 'BEGIN { print s + i * 0.25 }')" 0.25; done | sort -g | head -n 1)
summary="recorded $(seconds capture.wav) s; sound from $start s to $end s; RMS $song dBFS over the song, quietest quarter second $lowest dBFS"
# The song is heard throughout: loud over its length, no quarter second of
# it near silence, and it lasts at least as long as the song.
if ! below "$heard" $song_s && below -35 "$song" && below -45 "$lowest"; then
  pass "the sound card plays the song ($summary)"
else
  fail "the sound card plays the song" "$summary"
fi
# At the end every note is switched off and the output closes only once the
# release and the reverb's tail have died away: its last 50 ms are 30 dB
# below the song, after it comes silence, and a note left on (which plays
# until the output gives up waiting, 2 s) would make the sound too long.
closing=$(level capture.wav "$(awk -v e="$end" 'BEGIN { print e - 0.05 }')" 0.05)
after=$(level capture.wav -0.1 0.1)
summary="last 50 ms of sound $closing dBFS (the song $song dBFS), last 100 ms of the recording $after dBFS"
if below "$closing" "$(awk -v s="$song" 'BEGIN { print s - 30 }')" && below "$after" -60 &&
  below "$heard" "$(awk -v s=$song_s 'BEGIN { print s + 1.5 }')"; then
  pass "no note sounds after the end ($summary)"
else
  fail "no note sounds after the end" "$summary; sound for $heard s of a $song_s s song"
fi

# ---- auto: no sequencer port to take, a sound card -----------------------------
"$make_song" tiny.qvx 1 1 || exit 1
timeout -k 5 60 "$qvxplay" --midi-out=auto --soundfont=$soundfont tiny.qvx </dev/null >auto.log 2>&1
status=$?
timeout -k 5 60 "$qvxplay" --soundfont=$soundfont --list-midi </dev/null >list.log 2>&1
list_status=$?
if [ $status -eq 0 ] && grep -qxF "$line" auto.log && [ $list_status -eq 0 ] &&
  grep -qF "auto plays the MIDI on the built-in synthesizer through alsa" list.log; then
  pass "auto plays on the built-in synthesizer through alsa, and --list-midi says so"
else
  fail "auto plays on the built-in synthesizer through alsa, and --list-midi says so" \
    "auto: status $status" "$(show auto.log)" "--list-midi: status $list_status" "$(show list.log)"
fi

end_checks
