#!/bin/sh
# Stand-in for the NVIDIA query tool, for tests. Beside it:
#   gpu.csv     a table recorded with --format=csv (header row with units, one row per GPU)
#   help.txt    a recorded --help-query-gpu text: the field names and aliases the driver accepts
#   reject      field names this driver refuses (one per line), on top of the unknown ones
#   hang        exact --query-gpu field lists on which the tool hangs
#   driver_down present: answer as the tool does when the kernel driver is not loaded
#   temp        present: its first line stands for every GPU's temperature.gpu cell
#   gpu_lost    present: a call for one GPU (--id=N) prints its first line, as the tool does for
#               a card the driver lost, and fails
# --id=N keeps the GPU whose index cell is N. Every call is appended to calls.log.
here=$(dirname "$0")
echo "$*" >> "$here/calls.log"
if [ -f "$here/driver_down" ]; then
  echo "NVIDIA-SMI has failed because it couldn't communicate with the NVIDIA driver. Make sure that the latest NVIDIA driver is installed and running."
  echo
  exit 9
fi
fields=""
id=""
nounits=0
noheader=0
for a in "$@"; do
  case "$a" in
    --query-gpu=*) fields=${a#--query-gpu=} ;;
    --id=*) id=${a#--id=} ;;
  esac
  case "$a" in
    --format=*nounits*) nounits=1 ;;
  esac
  case "$a" in
    --format=*noheader*) noheader=1 ;;
  esac
done
if [ -n "$id" ] && [ -f "$here/gpu_lost" ]; then
  head -n 1 "$here/gpu_lost"
  exit 15
fi
if [ -f "$here/hang" ] && grep -qxF -- "$fields" "$here/hang"; then
  sleep 30
fi
temp=""
[ -f "$here/temp" ] && temp=$(head -n 1 "$here/temp")
exec awk -v fields="$fields" -v id="$id" -v temp="$temp" -v nounits="$nounits" \
  -v noheader="$noheader" -v here="$here" '
function trim(s) { sub(/^[ \t\r]+/, "", s); sub(/[ \t\r]+$/, "", s); return s }
BEGIN {
  # Each help line of quoted names lists one field and its aliases; the first name is the one
  # the recorded header uses.
  while ((getline line < (here "/help.txt")) > 0) {
    sub(/\r$/, "", line)
    if (line !~ /^"[^"]*"( or "[^"]*")*$/) continue
    n = split(line, parts, "\"")
    canon = ""
    for (i = 2; i <= n; i += 2) { if (canon == "") canon = parts[i]; alias[parts[i]] = canon }
  }
  while ((getline line < (here "/reject")) > 0) refused[trim(line)] = 1
  nf = split(fields, want, ",")
  for (i = 1; i <= nf; i++) {
    if (!(want[i] in alias) || (want[i] in refused)) {
      printf "Field \"%s\" is not a valid field to query.\n\n", want[i]
      exit 2
    }
  }
  row = 0
  shown = 0
  while ((getline line < (here "/gpu.csv")) > 0) {
    sub(/\r$/, "", line)
    if (line == "") continue
    nc = split(line, cells, ", ")
    if (row++ == 0) {
      for (i = 1; i <= nc; i++) {
        h = cells[i]; unit = ""
        if (match(h, / \[.*\]$/)) { unit = substr(h, RSTART + 2, RLENGTH - 3); h = substr(h, 1, RSTART - 1) }
        col[h] = i; units[i] = unit
      }
      if (!noheader) print fields
      continue
    }
    if (id != "" && cells[col["index"]] != id) continue
    if (temp != "") cells[col["temperature.gpu"]] = temp
    out = ""
    for (i = 1; i <= nf; i++) {
      c = col[alias[want[i]]]
      if (!c) { print "fake: no recorded column for " want[i] > "/dev/stderr"; exit 3 }
      v = cells[c]; u = units[c]
      if (nounits && u != "" && length(v) > length(u) && substr(v, length(v) - length(u)) == (" " u))
        v = substr(v, 1, length(v) - length(u) - 1)
      out = out (i > 1 ? ", " : "") v
    }
    print out
    shown++
  }
  if (!shown) { print "No devices were found"; exit 6 }
  exit 0
}'
