"""Reads a Standard MIDI File with mido and prints what it holds, one line
each: the header, the tempo, every message with its absolute time in ticks
and its bytes in hex, and the End of Track."""
import sys

import mido

f = mido.MidiFile(sys.argv[1])
print(f"type {f.type} tracks {len(f.tracks)} division {f.ticks_per_beat}")
for track in f.tracks:
    now = 0
    for msg in track:
        now += msg.time
        if msg.type == "set_tempo":
            print(f"{now} tempo {msg.tempo}")
        elif msg.type == "end_of_track":
            print(f"{now} end")
        elif msg.is_meta:
            print(f"{now} meta {msg.type}")
        else:
            print(f"{now} " + " ".join(f"{b:02X}" for b in msg.bytes()))
