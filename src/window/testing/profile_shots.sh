#!/usr/bin/env bash
# Runs the profile dialogs' pictures program on a virtual display.
# Usage: profile_shots.sh <profile_shots program> <artefacts folder>
set -euo pipefail
exe=$1 artefacts=$2
unset QT_QPA_PLATFORM
xvfb-run -a -s "-screen 0 1280x800x24" "$exe" "$artefacts"
