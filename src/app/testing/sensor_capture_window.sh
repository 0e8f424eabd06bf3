#!/usr/bin/env bash
# Starts the capture tool on a virtual display from a copy in a scratch folder, presses its
# capture button and checks that both reports land in sensor_reports beside the copy.
# Usage: sensor_capture_window.sh <path of the built tool>
set -euo pipefail
exe=$1
if [ -z "${INSIDE_XVFB:-}" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cp "$exe" "$work/"
  INSIDE_XVFB=1 xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$work/$(basename "$exe")"
  exit
fi
unset QT_QPA_PLATFORM

"$exe" &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
win=
for _ in $(seq 1 100); do
  win=$(xdotool search --name "Orvo DozoriRired" 2>/dev/null | head -1 || true)
  [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || { echo "the window did not open"; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$win")"
# The capture button sits at the left of the bottom row.
xdotool mousemove --window "$win" 80 $((HEIGHT - 30)) click 1
reports="$(dirname "$exe")/sensor_reports"
for _ in $(seq 1 600); do
  if compgen -G "$reports/sensor_capture_*.txt" >/dev/null &&
     compgen -G "$reports/sensor_capture_*.json" >/dev/null; then
    grep -q '^=== RESUMO (envie este .txt + .json) ===$' "$reports"/sensor_capture_*.txt
    grep -q '"application": "Orvo DozoriRired 1.0.0"' "$reports"/sensor_capture_*.json
    ls "$reports"
    exit 0
  fi
  sleep 0.1
done
echo "no capture written to $reports"
exit 1
