#!/bin/bash
# The sequencer output when the sequencer does not take every event, staged
# with the stand-in for /dev/snd/seq (seq_standin.cpp):
#   standin_test.sh SEQ_STANDIN QVXPLAY SEQ_PEER MAKE_SONG QVXTRACK_CFG
# Every case plays the same song (on the fast clock: time does not matter
# here) to the stand-in's "Synth Port"; the events
# that reach it must be the messages raw: writes less the ones whose write
# failed, and the player must say how many failed and why. After them only
# sustain-off and all-notes-off (controllers 64 and 123) may follow, on
# channels that lost a message: what a lost note-off left sounding is
# silenced.
set -u
. "$(dirname "$0")/../alsa_vm/checks.sh"
standin=$1 qvxplay=$2 peer=$3 make_song=$4 cfg=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
cp "$cfg" qvxtrack.cfg
"$make_song" song.qvx 1 6 || exit 1
timeout -k 5 60 "$qvxplay" --clock=fast --midi-out=raw:raw.bin song.qvx </dev/null >raw.log 2>&1 || { cat raw.log; exit 1; }
"$peer" messages raw.bin >raw.msgs
total=$(wc -l <raw.msgs)

# name | QVX_SEQ_STANDIN_FAIL | first failing event (1-based) | failing events | reason
cases=(
  "every event taken||0|0|"
  "the destination's FIFO is full for a while|EAGAIN:40:25|41|25|Resource temporarily unavailable"
  "every write fails from the 100th event on|EIO:99:0|100|$((total - 99))|Input/output error"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name fail first count reason <<<"$c"
  rm -f got.msgs
  QVX_SEQ_STANDIN_LOG=$work/got.msgs QVX_SEQ_STANDIN_FAIL=$fail LD_PRELOAD=$standin \
    timeout -k 5 60 "$qvxplay" --clock=fast --midi-out=alsa:Stand-in song.qvx </dev/null >play.log 2>&1
  status=$?
  touch got.msgs
  if [ "$count" -eq 0 ]; then
    cp raw.msgs want.msgs
    lost=x
  else
    sed "${first},$((first + count - 1))d" raw.msgs >want.msgs
    lost=$(sed -n "${first},$((first + count - 1))s/^[89A-E]\(.\) .*/\1/p" raw.msgs | sort -u | tr -d '\n')
  fi
  head -n "$(wc -l <want.msgs)" got.msgs >arrived.msgs
  tail -n +"$(($(wc -l <want.msgs) + 1))" got.msgs >extra.msgs
  said="$count MIDI events could not be sent to 20:0 Stand-in Synth / Synth Port: $reason"
  if [ $status -eq 0 ] && cmp -s want.msgs arrived.msgs && ! grep -qvE "^B[$lost] (40|7B) 00\$" extra.msgs &&
    { [ "$count" -eq 0 ] && ! grep -q 'could not be sent' play.log || grep -qF "$said" play.log; }; then
    pass "$name"
  else
    expected=()
    [ "$count" -eq 0 ] || expected=("expected the line: $said")
    fail "$name" "status $status; $(wc -l <got.msgs) of $total events arrived, $(wc -l <want.msgs) expected" \
      "${expected[@]}" "$(show play.log | head -n 20)" "$(diff want.msgs got.msgs | head -n 16)"
  fi
done
end_checks
