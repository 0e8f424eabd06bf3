#!/usr/bin/env bash
# Runs the panel pictures program on a virtual display with its own user folder.
# Usage: panel_shots.sh <panel_shots program> <artefacts folder>
set -euo pipefail
exe=$1 artefacts=$2
recorded=$(cd "$(dirname "$0")/../testdata/hwmon/node_exporter/sys/class/hwmon" && pwd)
cim=$(cd "$(dirname "$0")/../testdata/cim" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
unset QT_QPA_PLATFORM
HOME="$work/home" LOCALAPPDATA="$work/home/local" ORVO_STRESS_NO_ELEVATE=1 \
  xvfb-run -a -s "-screen 0 1440x900x24" "$exe" "$artefacts" "$recorded" "$cim"
