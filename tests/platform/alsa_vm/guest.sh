#!/bin/bash
# The checks of the sequencer output, run inside the virtual machine of vm.sh
# (a real kernel with snd-seq, its "Midi Through" client and the snd-virmidi
# card):
#   guest.sh QVXPLAY SEQ_PEER MAKE_SONG QVXTRACK_CFG
# Prints "ok NAME" or "FAIL NAME" with what was seen for every check, and
# ends with status 1 when one failed.
set -u
qvxplay=$1 peer=$2 make_song=$3 cfg=$4
work=${TMPDIR:-/tmp}/alsa_vm
mkdir -p "$work" && cd "$work" || exit 1
cp "$cfg" qvxtrack.cfg
. "$(dirname "$0")/checks.sh"

# Plays SONG with --midi-out=SPEC; its messages go to LOG. Nothing may hang:
# a program still running after 60 s is a failure (status 124). play_fast
# plays on the machine's own fast clock, where no time is kept: for the
# checks that are not about time.
play() {  # spec, song, log
  timeout -k 5 60 "$qvxplay" --midi-out="$1" "$2" </dev/null >"$3" 2>&1
}
play_fast() {  # spec, song, log
  timeout -k 5 60 "$qvxplay" --clock=fast --midi-out="$1" "$2" </dev/null >"$3" 2>&1
}

# A test client (seq_peer ports ARGS...) in the background; its client number
# in peer_client. stop_peer FILE ends it and keeps what it printed.
start_peer() {
  exec {peer_fd}< <(exec "$peer" ports "$@" 2>&1)
  peer_pid=$!
  local line=""
  read -r -t 30 line <&"$peer_fd"
  peer_client=${line#ready }
  [ "$line" != "$peer_client" ] || { echo "seq_peer did not start: $line"; return 1; }
}
stop_peer() {
  kill -TERM "$peer_pid" 2>/dev/null
  timeout 30 cat <&"$peer_fd" >"$1"
  exec {peer_fd}<&-
}

# The messages a port of a test client received, one per line.
received() {  # peer log, port name
  sed -n "s/^$2: \([0-9A-F][0-9A-F]\)/\1/p" "$1"
}

"$make_song" song.qvx 1 6 || exit 1

# ---- alsa:VirMIDI sends what raw: writes -------------------------------------
play raw:raw.bin song.qvx raw.log
status=$?
"$peer" messages raw.bin >raw.msgs
if [ $status -ne 0 ] || [ ! -s raw.msgs ] || ! grep -q '^9' raw.msgs; then
  fail "raw output of the test song" "status $status, $(wc -l <raw.msgs) messages" "$(show raw.log)"
  exit 1
fi

exec {raw_fd}< <(exec "$peer" rawread /dev/snd/midiC0D0 virmidi.bin 2>&1)
raw_pid=$!
read -r -t 30 line <&"$raw_fd"
play "alsa:VirMIDI 0-0" song.qvx alsa.log
status=$?
kill -TERM "$raw_pid"
timeout 30 cat <&"$raw_fd" >/dev/null
exec {raw_fd}<&-
"$peer" messages virmidi.bin >virmidi.msgs
if [ $status -eq 0 ] && cmp -s raw.msgs virmidi.msgs; then
  pass "alsa:VirMIDI 0-0 delivers the messages raw: writes ($(wc -l <raw.msgs) messages)"
else
  fail "alsa:VirMIDI 0-0 delivers the messages raw: writes" "status $status" "$(show alsa.log)" \
    "$(diff raw.msgs virmidi.msgs | head -n 20)"
fi

# ---- the forms of alsa: the ALSA tools take ------------------------------------
"$make_song" tiny.qvx 1 1 || exit 1
forms=("16|16:0 Virtual Raw MIDI 0-0 / VirMIDI 0-0" "17.0|17:0 Virtual Raw MIDI 0-1 / VirMIDI 0-1"
       "18:0|18:0 Virtual Raw MIDI 0-2 / VirMIDI 0-2" "Virtual Raw MIDI 0-3:0|19:0 Virtual Raw MIDI 0-3 / VirMIDI 0-3")
for f in "${forms[@]}"; do
  form=${f%%|*} port=${f#*|}
  play_fast "alsa:$form" tiny.qvx form.log
  status=$?
  if [ $status -eq 0 ] && grep -qF "MIDI output: $port" form.log; then
    pass "alsa:$form is $port"
  else
    fail "alsa:$form is $port" "status $status" "$(show form.log)"
  fi
done

# ---- a sequencer the user may not open ------------------------------------------
# /dev/snd/seq is root's alone (mode 0600): for nobody, alsa: fails and
# auto goes on, each saying why, auto before the program's first line.
# nobody runs a copy of the program in the work folder: the clone's own
# folder may be one that only its owner may enter.
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
install -m 755 "$qvxplay" "$work/qvxplay-nobody"
denied="cannot open the ALSA sequencer: Permission denied"
as_nobody timeout -k 5 60 "$work/qvxplay-nobody" --clock=fast "--midi-out=alsa:VirMIDI 0-0" tiny.qvx </dev/null >denied.log 2>&1
status=$?
as_nobody timeout -k 5 60 "$work/qvxplay-nobody" --clock=fast --midi-out=auto tiny.qvx </dev/null >denied_auto.log 2>&1
auto_status=$?
first=$(grep -n -m 1 "$denied" denied_auto.log | cut -d: -f1)
title=$(grep -n -m 1 '^QVX File Player' denied_auto.log | cut -d: -f1)
if [ $status -eq 1 ] && grep -qF "qvxplay: $denied" denied.log && [ $auto_status -eq 0 ] &&
  [ -n "$first" ] && [ -n "$title" ] && [ "$first" -lt "$title" ]; then
  pass "a sequencer the user may not open is said so, by auto before the program starts"
else
  fail "a sequencer the user may not open is said so, by auto before the program starts" \
    "alsa: status $status, auto status $auto_status" "$(show denied.log)" "$(show denied_auto.log)"
fi

# ---- the port offered for others, and who read it -------------------------------
# No port auto takes (the VirMIDI ports are neither synthesizers nor
# hardware, Midi Through never counts) and no sound card: auto offers the
# port "QVX Tracker". At the end it names what read it, or says nothing did.
start_peer --plain="QVX Reader" --follow="QVX Tracker" || exit 1
play auto song.qvx offered.log
status=$?
stop_peer peer.log
reader="$peer_client:0 QVX Peer / QVX Reader"
if [ $status -eq 0 ] && grep -q "^qvxplay: the ALSA port \"QVX Tracker\" ([0-9]*:[0-9]*) was read by $reader\$" offered.log &&
  grep -q '^QVX Reader: B9 7B 00$' peer.log; then
  pass "auto offers its port, and names the client that read it"
else
  fail "auto offers its port, and names the client that read it" "status $status" "$(show offered.log)" \
    "$(grep -v '^QVX Reader: ' peer.log | head -n 8)"
fi
play_fast auto tiny.qvx alone.log
status=$?
if [ $status -eq 0 ] && grep -q '^qvxplay: nothing was connected to the ALSA port "QVX Tracker" ([0-9]*:[0-9]*), so the MIDI output was not heard' alone.log; then
  pass "auto offers its port, and says when nothing read it"
else
  fail "auto offers its port, and says when nothing read it" "status $status" "$(show alone.log)"
fi

# ---- auto: a synthesizer port before a hardware one --------------------------
# The test client's hardware port comes first in the sequencer's order, as a
# USB keyboard's (a kernel client) would.
start_peer --hardware="QVX Keyboard" --synth="QVX Synth" || exit 1
"$qvxplay" --list-midi >list.log 2>&1
"$qvxplay" --midi-out=alsa:Keyboard --list-midi >list_named.log 2>&1
listed="$peer_client:1 QVX Peer / QVX Synth"
keyboard="$peer_client:0 QVX Peer / QVX Keyboard"
stop_peer /dev/null
start_peer --hardware="QVX Keyboard" --synth="QVX Synth" || exit 1
synth="$peer_client:1 QVX Peer / QVX Synth"
play auto song.qvx auto.log
status=$?
stop_peer peer.log
received peer.log "QVX Synth" >synth.msgs
if [ $status -eq 0 ] && cmp -s raw.msgs synth.msgs && ! grep -q '^QVX Keyboard:' peer.log &&
  grep -qF "MIDI output: $synth" auto.log; then
  pass "auto connects to the synthesizer port, not the hardware port before it"
else
  fail "auto connects to the synthesizer port, not the hardware port before it" "status $status" \
    "$(show auto.log)" "$(grep -c '^QVX Synth:' peer.log) events at QVX Synth," \
    "$(grep -c '^QVX Keyboard:' peer.log) at QVX Keyboard; raw: wrote $(wc -l <raw.msgs) messages"
fi
if grep -q "^\* $listed" list.log; then
  pass "--list-midi marks the port auto takes"
else
  fail "--list-midi marks the port auto takes" "$(show list.log)"
fi
if grep -q "^\* $keyboard" list_named.log && ! grep -q "^\* $listed" list_named.log &&
  grep -qF -- "--midi-out=alsa:Keyboard connects to $keyboard" list_named.log; then
  pass "--list-midi with --midi-out=alsa:NAME marks the port NAME names"
else
  fail "--list-midi with --midi-out=alsa:NAME marks the port NAME names" "$(show list_named.log)"
fi

# ---- the all-notes-off arrive before the connection closes ------------------
# What the peer saw up to the first announcement that the player's port,
# subscription or client went away ends with the all-notes-off.
# (Client numbers come again: only what follows the player's subscription
# counts.)
awk -v peer="$peer_client" '
  player == "" && $1 == "announce" && $2 == "subscribed" && $5 ~ "^" peer ":" && $3 !~ /^0:/ {
    player = $3; sub(/:.*/, "", player); next }
  player == "" { next }
  $1 == "announce" && ($2 == "port-exit" || $2 == "unsubscribed" || $2 == "client-exit") &&
    ($3 == player || index($3, player ":") == 1) { print "closed " player; exit }
  $1 == "QVX" && $3 ~ /^[0-9A-F][0-9A-F]$/ { $1 = ""; $2 = ""; sub(/^  /, ""); print }
' peer.log >before_close.msgs
grep -E '^B[0-9A-F] 7B 00$' raw.msgs >notes_off.msgs
player=$(sed -n 's/^closed //p' before_close.msgs)
sed -i '/^closed /d' before_close.msgs
if [ -s notes_off.msgs ] && [ -n "$player" ] &&
  [ "$(tail -n "$(wc -l <notes_off.msgs)" before_close.msgs)" = "$(cat notes_off.msgs)" ]; then
  pass "the all-notes-off at the end arrive before the connection closes ($(wc -l <notes_off.msgs) channels)"
else
  fail "the all-notes-off at the end arrive before the connection closes" "player's client ${player:-not seen}" \
    "last messages before it closed:" "$(tail -n 10 before_close.msgs)" "the peer's last lines:" "$(tail -n 14 peer.log)"
fi

# ---- auto: fluidsynth ---------------------------------------------------------
# A hardware port of an earlier client, then fluidsynth's sequencer port.
start_peer --hardware="QVX Keyboard" || exit 1
exec {fluid_fd}< <(exec stdbuf -oL fluidsynth -a file -o audio.file.name=/dev/null -m alsa_seq -i -s -d 2>&1)
fluid_pid=$!
fluid=$("$peer" wait "FLUID Synth")
play auto song.qvx fluid.log
status=$?
# fluidsynth prints each event as it takes it: read up to the song's last
# message, the all-notes-off of the rhythm channel.
timeout 30 sed '/^event_pre_[a-z_]* 9 123 0$/q' <&"$fluid_fd" >fluidsynth.log
kill -TERM "$fluid_pid"
exec {fluid_fd}<&-
stop_peer peer.log
heard=$(grep -c '^event_pre_' fluidsynth.log)
if [ $status -eq 0 ] && [ -n "$fluid" ] && [ "$heard" -eq "$(wc -l <raw.msgs)" ] &&
  ! grep -q '^QVX Keyboard:' peer.log && grep -q "MIDI output: $fluid FLUID Synth" fluid.log; then
  pass "auto connects to fluidsynth's port, not the hardware port before it ($heard messages)"
else
  fail "auto connects to fluidsynth's port, not the hardware port before it" "status $status, port ${fluid:-none}" \
    "$(show fluid.log)" "fluidsynth took $heard of $(wc -l <raw.msgs) messages;" \
    "QVX Keyboard got $(grep -c '^QVX Keyboard:' peer.log)"
fi

# ---- a connection refused ---------------------------------------------------
# The port "QVX Busy" is held by another client with an exclusive
# subscription: connecting to it gives EBUSY.
start_peer --hardware="QVX Keyboard" --synth="QVX Busy" || exit 1
busy_client=$peer_client busy_fd=$peer_fd busy_pid=$peer_pid
start_peer --plain="QVX Holder" --hold="$busy_client:1" || exit 1
busy="cannot connect to $busy_client:1 QVX Peer / QVX Busy: Device or resource busy"
play_fast "alsa:QVX Busy" song.qvx busy.log
status=$?
if [ $status -eq 1 ] && grep -qF "$busy" busy.log; then
  pass "alsa: to a port held exclusively says why it cannot connect"
else
  fail "alsa: to a port held exclusively says why it cannot connect" "status $status" "$(show busy.log)"
fi
play_fast auto song.qvx busy_auto.log
status=$?
stop_peer holder.log
peer_fd=$busy_fd peer_pid=$busy_pid
stop_peer peer.log
received peer.log "QVX Keyboard" >keyboard.msgs
if [ $status -eq 0 ] && grep -qF "$busy" busy_auto.log && cmp -s raw.msgs keyboard.msgs; then
  pass "auto says the refused port and plays to the next one"
else
  fail "auto says the refused port and plays to the next one" "status $status" "$(show busy_auto.log)" \
    "QVX Keyboard got $(wc -l <keyboard.msgs) of $(wc -l <raw.msgs) messages"
fi

# ---- a destination that stops reading ------------------------------------------
# Its input has room for 20 events: the others are refused (EAGAIN), counted
# and said, and the song plays on to its last row without waiting. (The
# kernel empties an input that overflowed, so what did arrive is not seen.)
start_peer --synth="QVX Synth" --stall=20 || exit 1
play "alsa:QVX Synth" song.qvx stall.log
status=$?
stop_peer peer.log
total=$(wc -l <raw.msgs)
lost=$(sed -n 's/.* \([0-9]*\) MIDI events could not be sent to .*QVX Synth: Resource temporarily unavailable$/\1/p' stall.log)
if [ $status -eq 0 ] && [ -n "$lost" ] && [ "$lost" -ge $((total - 20)) ] && grep -q 'Line: 64 of 64' stall.log &&
  grep -q '^input overrun$' peer.log; then
  pass "a destination that stops reading: $lost of $total events said lost, the song plays to its end"
else
  fail "a destination that stops reading: the events it refuses are said lost, the song plays to its end" \
    "status $status; expected at least $((total - 20)) lost" "$(show stall.log)" "$(tail -n 3 stall.log)" \
    "$(head -n 12 peer.log)"
fi

# ---- the destination goes away mid-song --------------------------------------
"$make_song" long.qvx 2 10 || exit 1
for back in 0 300; do
  start_peer --synth="QVX Synth" --drop="QVX Synth:40:$back" || exit 1
  gone="$peer_client:0 QVX Peer / QVX Synth"
  play "alsa:QVX Synth" long.qvx lost.log
  status=$?
  stop_peer peer.log
  after=$(sed -n '/^QVX Synth: created$/,$p' peer.log | grep -cE '^QVX Synth: [0-9A-F]{2}')
  if [ "$back" -eq 0 ]; then
    name="a port that goes away mid-song is said lost, and the song plays on to its end"
    ok=$([ $status -eq 0 ] && grep -qF "connection to $gone lost" lost.log && echo yes)
  else
    name="a port that comes back mid-song is connected again and gets the rest ($after events)"
    ok=$([ $status -eq 0 ] && grep -qF "connection to $gone lost" lost.log &&
      grep -qF "connected again to $gone" lost.log && [ "$after" -gt 0 ] &&
      grep -qE '^QVX Synth: B9 7B 00$' peer.log && echo yes)
  fi
  if [ "$ok" = yes ]; then
    pass "$name"
  else
    fail "$name" "status $status" "$(show lost.log)" "$(grep -v '^QVX Synth: [0-9A-F]' peer.log | head -n 12)"
  fi
done

# ---- a crash silences what sounds -------------------------------------------
# The player is killed with SIGSEGV mid-song, after the peer has seen 80
# events: its crash path must still switch off, before its client goes away,
# every channel on which a note sounds.
start_peer --synth="QVX Synth" || exit 1
"$qvxplay" --midi-out="alsa:QVX Synth" long.qvx </dev/null >crash.log 2>&1 &
player_pid=$!
(sleep 60; kill -KILL "$player_pid" 2>/dev/null) &
guard=$!
seen=0
: >peer.log
while [ $seen -lt 80 ] && read -r -t 30 line <&"$peer_fd"; do
  echo "$line" >>peer.log
  case $line in "QVX Synth: "[0-9A-F]*) seen=$((seen + 1)) ;; esac
done
kill -SEGV "$player_pid"
wait "$player_pid"
status=$?
kill "$guard" 2>/dev/null
stop_peer rest.log
cat rest.log >>peer.log
# Channels with a note on (by the messages before the last run of
# controller messages), and the channels switched off by that run.
received peer.log "QVX Synth" | awk '
  /^B. (7B|40) 00$/ { off[substr($1, 2, 1)] = 1; next }
  { for (c in off) delete off[c] }
  /^9. .. 00$/ || /^8/ { delete on[substr($1, 2, 1) " " $2]; next }
  /^9/ { on[substr($1, 2, 1) " " $2] = 1 }
  END {
    for (k in on) { split(k, f, " "); want[f[1]] = 1 }
    for (c in want) printf "%s%s", c, (c in off) ? "" : "!"
    print ""
  }' >silenced.txt
if [ $status -eq 139 ] && [ -n "$(tr -d '!\n' <silenced.txt)" ] && ! grep -q '!' silenced.txt; then
  pass "a crash switches off every channel that sounds ($(tr -d '\n' <silenced.txt))"
else
  fail "a crash switches off every channel that sounds" "status $status (139: SIGSEGV)" \
    "channels sounding at the crash (! not switched off): $(cat silenced.txt)" "$(show crash.log)" \
    "$(tail -n 12 peer.log)"
fi

end_checks
