#!/bin/sh
# Port setup of QVX Tracker: choose the MPU-401 port and store it in
# qvxtrack.cfg in the current folder. Its arguments are the editor's machine
# options (SETUP.BAT --mpu-port=0x310 offers the port of a virtual PC whose
# MPU-401 sits there).
exec "$(dirname "$0")/qvxtrack" "$@" /setup
