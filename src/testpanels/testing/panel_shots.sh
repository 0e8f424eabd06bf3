#!/usr/bin/env bash
# Runs the panel pictures program on a virtual display with its own user folder.
# Usage: panel_shots.sh <panel_shots program> <artefacts folder>
set -euo pipefail
exe=$1 artefacts=$2
recorded=$(cd "$(dirname "$0")/../testdata/hwmon/node_exporter/sys/class/hwmon" && pwd)
cim=$(cd "$(dirname "$0")/../testdata/cim" && pwd)
data=$(cd "$(dirname "$0")/../testdata" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
unset QT_QPA_PLATFORM
# The GPU panel follows a worker on the CPU OpenCL runtime, kept small.
HOME="$work/home" LOCALAPPDATA="$work/home/local" ORVO_STRESS_NO_ELEVATE=1 \
  ORVOVANTREX_OPENCL_CPU=1 POCL_MEMORY_LIMIT=1 POCL_MAX_PTHREAD_COUNT=2 POCL_CACHE_DIR="$work/pocl" \
  xvfb-run -a -s "-screen 0 1440x900x24" "$exe" "$artefacts" "$recorded" "$cim" "$data"
