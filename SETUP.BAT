#!/bin/sh
# Port setup of QVX Tracker: choose the MPU-401 port and store it in
# qvxtrack.cfg in the current folder.
exec "$(dirname "$0")/qvxtrack" /setup
