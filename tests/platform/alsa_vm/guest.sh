#!/bin/bash
# The checks of the sequencer output, run inside the virtual machine of vm.sh
# (a real kernel with snd-seq, its "Midi Through" client and the snd-virmidi
# card):
#   guest.sh QVXPLAY SEQ_PEER MAKE_SONG QVXTRACK_CFG
# Prints "ok NAME" or "FAIL NAME" with what was seen for every check, and
# ends with status 1 when one failed.
set -u
qvxplay=$1 peer=$2 make_song=$3 cfg=$4
work=/tmp/alsa_vm
mkdir -p "$work" && cd "$work" || exit 1
cp "$cfg" qvxtrack.cfg
failures=0
checks=0

pass() {
  checks=$((checks + 1))
  echo "ok   $1"
}
fail() {  # name, then lines that show what happened
  checks=$((checks + 1))
  failures=$((failures + 1))
  echo "FAIL $1"
  shift
  for line in "$@"; do printf '     %s\n' "$line"; done
}
show() { sed 's/^/     | /' "$@" | head -n 40; }

# Plays SONG with --midi-out=SPEC; its messages go to LOG. Nothing may hang:
# a program still running after 60 s is a failure (status 124).
play() {  # spec, song, log
  timeout -k 5 60 "$qvxplay" --midi-out="$1" "$2" </dev/null >"$3" 2>&1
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

echo "$checks checks, $failures failed"
[ $failures -eq 0 ]
