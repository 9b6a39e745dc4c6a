#!/usr/bin/env bash
# What the event log costs a scan: the headless server scans a folder of test files
# (every one a detection) through the API, with the log on and with --no-event-log,
# alternately; the scan's time is its own row in the history (start to end). Also
# checks that the log holds one detection line per detection.
#   scripts/bench-event-log.sh [detections] [runs]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

count=${1:-1000}
runs=${2:-31}
"$here/build.sh" linux --target quillvarden
work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/corpus" "$work/prog"
eicar='X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*'
# Each file the test string and its number in spaces and tabs: one detection each (the
# test string), with no two files alike (so no digest signature matches them too).
python3 - "$work/corpus" "$count" "$eicar" <<'PY'
import sys
folder, count, eicar = sys.argv[1], int(sys.argv[2]), sys.argv[3]
for i in range(count):
    tail = ''.join(' ' if bit == '0' else '\t' for bit in format(i, '016b'))
    open(f'{folder}/sample-{i}.com', 'w').write(eicar + tail)
PY
# A copy of its own, so that its data (history, logs) is the bench's.
cp "$QV_BUILD_LINUX/app/quillvarden" "$work/prog/"

api() { curl -s -H "X-Quillvarden-Token: $token" -H 'Content-Type: application/json' "$@"; }

# Starts the server with the given switches and scans the corpus once; prints the
# scan's own time in milliseconds.
scan_once() {
  rm -f "$work/prog/api-token"
  (cd "$work/prog" && exec ./quillvarden --headless --no-syslog "$@" >"$work/server.log" 2>&1) &
  server=$!
  for _ in $(seq 200); do [ -s "$work/prog/api-token" ] && curl -s -o /dev/null http://127.0.0.1:8910/ && break; sleep 0.05; done
  token=$(cat "$work/prog/api-token")
  api -d "{\"path\": \"$work/corpus\"}" http://127.0.0.1:8910/api/scan >/dev/null
  local row
  while :; do
    row=$(api "http://127.0.0.1:8910/api/history/scans?limit=1")
    case $row in *'"outcome":"running"'*|*'"scans":[]'*) sleep 0.05 ;; *) break ;; esac
  done
  api -X DELETE http://127.0.0.1:8910/api/threats >/dev/null
  kill "$server"; wait "$server" 2>/dev/null || true; server=
  python3 -c 'import json,sys; s=json.loads(sys.argv[1])["scans"][0]; print(s["endedAtMs"]-s["startedAtMs"])' "$row"
  python3 -c 'import json,sys; print(json.loads(sys.argv[1])["scans"][0]["threats"])' "$row" >"$work/threats"
}

on=() off=()
for _ in $(seq "$runs"); do
  rm -rf "$work/prog/logs"
  on+=("$(scan_once)")
  off+=("$(scan_once --no-event-log)")
done
lines=$(grep -c '"action":"threat-detected"' "$work/prog/logs/events.ndjson" || true)
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
least() { printf '%s\n' "$@" | sort -n | head -1; }
m_on=$(median "${on[@]}"); m_off=$(median "${off[@]}")
l_on=$(least "${on[@]}"); l_off=$(least "${off[@]}")
printf '%-44s %s\n' "scan of $count detections, log on (ms)" "${on[*]}"
printf '%-44s %s\n' "scan of $count detections, log off (ms)" "${off[*]}"
printf '%-44s %d lines for %d detections\n' "detection lines in the log (last run)" "$lines" "$(cat "$work/threats")"
printf '%-44s %d ms on, %d ms off: %+.1f %%\n' "medians" "$m_on" "$m_off" \
  "$(echo "scale=4; ($m_on - $m_off) * 100 / $m_off" | bc)"
printf '%-44s %d ms on, %d ms off: %+.1f %%\n' "fastest" "$l_on" "$l_off" \
  "$(echo "scale=4; ($l_on - $l_off) * 100 / $l_off" | bc)"
