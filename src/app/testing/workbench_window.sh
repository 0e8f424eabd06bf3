#!/usr/bin/env bash
# Starts the workbench on a virtual display from a copy in a scratch folder (with its own user
# folder), waits for its main window, saves a picture of it in the artefacts folder, closes it
# the way the window manager's close button does, and checks that the process ended with 0 and
# left no process of its own behind. Prints the time from the start to the visible window.
# Usage: workbench_window.sh <workbench> <x11_window_tool> <artefacts folder>
set -euo pipefail
exe=$1 tool=$2 artefacts=$3
if [ -z "${INSIDE_XVFB:-}" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cp "$exe" "$work/"
  cp -r "$(dirname "$exe")/assets" "$work/"
  mkdir -p "$work/home"
  INSIDE_XVFB=1 HOME="$work/home" LOCALAPPDATA="$work/home/local" \
    xvfb-run -a -s "-screen 0 1440x900x24" "$0" "$work/$(basename "$exe")" "$tool" "$artefacts"
  exit
fi
unset QT_QPA_PLATFORM

start=$(date +%s%N)
"$exe" &
pid=$!
trap 'kill -9 $pid 2>/dev/null || true' EXIT
win=
for _ in $(seq 1 1000); do
  win=$(xdotool search --onlyvisible --name "^Orvo Vantrex [0-9.]+$" 2>/dev/null | head -1 || true)
  [ -n "$win" ] && break
  kill -0 $pid 2>/dev/null || { echo "the workbench ended before its window opened"; exit 1; }
  sleep 0.01
done
[ -n "$win" ] || { echo "the main window did not open"; exit 1; }
shown=$(date +%s%N)
echo "main window visible $(( (shown - start) / 1000000 )) ms after the start"

# Let the first paint and the start-up log land before the picture.
sleep 1
mkdir -p "$artefacts"
"$tool" grab "$win" "$artefacts/workbench_window.png"
echo "picture: $artefacts/workbench_window.png"

# A second copy is refused while this one is open, and leaves the first untouched.
set +e
timeout 20 "$exe" &
second=$!
set -e
box=
for _ in $(seq 1 500); do
  box=$(xdotool search --onlyvisible --name "^Orvo Vantrex$" 2>/dev/null | head -1 || true)
  [ -n "$box" ] && break
  sleep 0.02
done
[ -n "$box" ] || { echo "the second copy showed no 'already open' box"; exit 1; }
"$tool" grab "$box" "$artefacts/workbench_already_open.png"
"$tool" close "$box"
wait $second || { echo "the second copy did not end cleanly"; exit 1; }
kill -0 $pid || { echo "the first copy ended with the second"; exit 1; }

closing=$(date +%s%N)
"$tool" close "$win"
rc=0
for _ in $(seq 1 1000); do
  kill -0 $pid 2>/dev/null || break
  sleep 0.01
done
if kill -0 $pid 2>/dev/null; then echo "the workbench did not end after its close request"; exit 1; fi
wait $pid || rc=$?
[ "$rc" -eq 0 ] || { echo "the workbench ended with $rc"; exit 1; }
left=$(pgrep -f -- "^$exe( |\$)" || true)
[ -z "$left" ] || { echo "processes left behind: $left"; exit 1; }
echo "closed cleanly $(( ($(date +%s%N) - closing) / 1000000 )) ms after the close request"
