#!/bin/sh
# Stand-in for the NVIDIA query tool in tests. It answers --query-gpu (for every GPU, or for the
# one given with --id=) from gpus.csv in its own folder, one GPU per line:
#   index, name, pci.bus_id, memory.total, memory.free, memory.used
# A file "mode" beside it makes it misbehave: "two_fields" prints only two cells, "exit1" prints
# a good line and exits with 1, "sleep" sleeps past the caller's time-out before answering.
here=$(dirname "$0")
printf '%s\n' "$*" >>"$here/calls.log"
mode=normal
[ -f "$here/mode" ] && mode=$(cat "$here/mode")
id=
fields=
for arg in "$@"; do
  case "$arg" in
    --id=*) id=${arg#--id=} ;;
    --query-gpu=*) fields=${arg#--query-gpu=} ;;
  esac
done
[ "$mode" = sleep ] && sleep 10
out=$(awk -F', ' -v id="$id" -v fields="$fields" '
  BEGIN {
    col["index"] = 1; col["name"] = 2; col["pci.bus_id"] = 3
    col["memory.total"] = 4; col["memory.free"] = 5; col["memory.used"] = 6
    n = split(fields, f, ",")
  }
  NF == 0 { next }
  id != "" && $1 != id { next }
  {
    line = ""
    for (i = 1; i <= n; i++) line = line (i > 1 ? ", " : "") $(col[f[i]])
    print line
  }' "$here/gpus.csv")
if [ -z "$out" ]; then
  echo "No devices were found"
  exit 6
fi
case "$mode" in
  two_fields) printf '%s\n' "$out" | cut -d, -f1-2 ;;
  exit1) printf '%s\n' "$out"; exit 1 ;;
  *) printf '%s\n' "$out" ;;
esac
