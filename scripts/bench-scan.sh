#!/usr/bin/env bash
# Scan throughput on a generated corpus, in one run: this program's scan through the
# command line and through the API, beside two floors measured on the same files:
# OpenSSL's SHA-256 in two processes and cat. With --wine, the Windows build's
# command line under Wine as well.
#   scripts/bench-scan.sh [files] [MiB] [--wine]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

files=${1:-2400}
mib=${2:-680}
wine=${3:-}
"$here/build.sh" linux --target quillvarden yara_rules_bench
[ "$wine" = --wine ] && "$here/build.sh" windows --target quillvarden
bench=$QV_BUILD_LINUX/bench/yara_rules_bench
app=$QV_BUILD_LINUX/app/quillvarden
work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Executables and scripts, as a user's download folder has them.
make_download_corpus "$bench" "$work/corpus" "$files" "$mib"
# 1,000 digest signatures, the built-in rules only.
mkdir -p "$work/home/signatures" "$work/home/rules"
for _ in $(seq 1000); do
  printf '%s:%d:Bench.Sample\n' "$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')" 1000
done >"$work/home/signatures/bench.hdb"
total_mib=$(du -sm --apparent-size "$work/corpus" | cut -f1)
count=$(find "$work/corpus" -type f | wc -l)
sync
cat "$work"/corpus/* >/dev/null  # warm cache for all

seconds() { # command... -> wall seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
rate() { echo "scale=0; $total_mib / $1" | bc; }

echo "== corpus: $count files, $total_mib MiB, warm cache; $(nproc) cores"
t=$(seconds sh -c "cat '$work'/corpus/* >/dev/null")
printf '%-40s %6.2f s  %5s MiB/s\n' "cat (1 process)" "$t" "$(rate "$t")"
t=$(seconds sh -c "find '$work/corpus' -type f -print0 | xargs -0 -n $(((count + 1) / 2)) -P 2 openssl dgst -sha256 >/dev/null")
printf '%-40s %6.2f s  %5s MiB/s\n' "openssl dgst -sha256 (2 processes)" "$t" "$(rate "$t")"
openssl_seconds=$t

echo "-- this program (time, peak memory, output lines)"
"$bench" measure "command line, 1 thread" -- "$app" scan --threads 1 --rules "$work/home/rules" \
  --signatures "$work/home/signatures" "$work/corpus" || true
"$bench" measure "command line, all threads" -- "$app" scan --rules "$work/home/rules" \
  --signatures "$work/home/signatures" "$work/corpus" || true

# Through the API: the headless server in a folder of its own, one directory scan
# from the request to its last progress.
rm -f "$QV_BUILD_LINUX/app/api-token"
(cd "$work/home" && exec "$app" --headless >"$work/server.log" 2>&1) &
server=$!
for _ in $(seq 100); do [ -s "$QV_BUILD_LINUX/app/api-token" ] && curl -s -o /dev/null http://127.0.0.1:8910/ && break; sleep 0.1; done
token=$(cat "$QV_BUILD_LINUX/app/api-token")
start=$(date +%s.%N)
curl -s -H "X-Quillvarden-Token: $token" -H 'Content-Type: application/json' \
  -d "{\"path\": \"$work/corpus\"}" http://127.0.0.1:8910/api/scan >/dev/null
while :; do
  progress=$(curl -s "http://127.0.0.1:8910/api/scan/progress?token=$token")
  case $progress in *'"running":false'*'"scannedFiles":'"$count"*|*'"scannedFiles":'"$count"*'"running":false'*) break ;; esac
  sleep 0.02
done
end=$(date +%s.%N)
t=$(echo "$end - $start" | bc)
rss=$(awk '/VmHWM/ {print int($2 / 1024)}' "/proc/$server/status")
printf '%-40s %6.2f s  %5s MiB/s  %d MiB peak (whole server)\n' "API (POST /api/scan to last progress)" "$t" \
  "$(rate "$t")" "$rss"
printf '%-40s %6.2f×\n' "API time / OpenSSL time" "$(echo "scale=2; $t / $openssl_seconds" | bc)"

if [ "$wine" = --wine ]; then
  export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$QV_CACHE/wine-bench}
  exe=$QV_BUILD_WINDOWS/app/quillvarden.exe
  "$bench" measure "Windows build under Wine, all threads" -- wine "$exe" scan --rules "Z:$work/home/rules" \
    --signatures "Z:$work/home/signatures" "Z:$work/corpus" || true
fi
