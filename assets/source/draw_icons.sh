#!/usr/bin/env bash
# Redraws the program icon set in assets/ from draw_icons.cpp (Qt's painter, no other tool).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2046
g++ -std=c++20 -O1 -fPIC "$here/draw_icons.cpp" -o "$work/draw_icons" $(pkg-config --cflags --libs Qt6Gui)
"$work/draw_icons" "$here/.."
ls -l "$here/../app_icon.ico" "$here/../app_icon.png" "$here/../app_icon_256.png"
