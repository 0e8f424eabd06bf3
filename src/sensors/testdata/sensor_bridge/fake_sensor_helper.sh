#!/bin/sh
# Stands in for the sensor helper in the bridge tests: plays back a plan kept in its own folder
# (the bridge starts it there). Each start appends its process id to starts.txt; start N plays
# planN.txt when it exists, else plan.txt. One command per line:
#   out TEXT          a line on standard output
#   err TEXT          a line on standard error
#   sleep SECONDS
#   exit CODE
#   hang              stays running, silent, until it is ended
#   ignore-term       ignores the request to end (only a kill ends it)
#   loop SECONDS TEXT prints TEXT every SECONDS for ever
#   burst COUNT       prints COUNT readings numbered 1..COUNT at once
echo $$ >> starts.txt
n=$(wc -l < starts.txt | tr -d ' ')
plan=plan.txt
[ -f "plan$n.txt" ] && plan="plan$n.txt"
while IFS= read -r line || [ -n "$line" ]; do
  cmd=${line%% *}
  arg=${line#"$cmd"}
  arg=${arg# }
  case "$cmd" in
    out) printf '%s\n' "$arg" ;;
    err) printf '%s\n' "$arg" >&2 ;;
    sleep) sleep "$arg" ;;
    exit) exit "$arg" ;;
    hang) exec sleep 100000 ;;
    ignore-term) trap '' TERM ;;
    loop)
      secs=${arg%% *}
      text=${arg#* }
      while :; do
        printf '%s\n' "$text"
        sleep "$secs"
      done
      ;;
    burst)
      i=1
      while [ "$i" -le "$arg" ]; do
        printf '{"cpu_package_temperature_c": 50, "seq": %d}\n' "$i"
        i=$((i + 1))
      done
      ;;
  esac
done < "$plan"
