#!/usr/bin/env bash
# Runs the result window pictures program on a virtual display with its own user folder.
# Usage: result_popup_shots.sh <program> <artefacts folder>
set -euo pipefail
exe=$1 artefacts=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
unset QT_QPA_PLATFORM
HOME="$work/home" LOCALAPPDATA="$work/home/local" \
  xvfb-run -a -s "-screen 0 1440x900x24" "$exe" "$artefacts" "$work"
