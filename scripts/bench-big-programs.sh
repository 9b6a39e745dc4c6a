#!/usr/bin/env bash
# The big-programs part of scripts/bench-rules.sh: each program scanned on its own by
# each engine, with each rule set; the time is the scan's alone (the reference's
# compile, timed on an empty file, taken off; YARA-X and this program report it), per
# file and per MiB; then the matching pairs against the reference's. This program reads
# the first 100 MiB of a larger file, the others all of it: its MiB/s is of what it read.
#   scripts/bench-big-programs.sh WORK APP SET...   (WORK as bench-rules.sh leaves it)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

work=$1
app=$2
shift 2
bench=$QV_BUILD_LINUX/bench/yara_rules_bench
defines=(-d filename= -d filepath= -d extension= -d filetype= -d owner=)
now() { date +%s.%N; }
rate() { awk -v mib="$1" -v s="$2" 'BEGIN { if (s > 0) printf "%7.1f", mib / s; else printf "%7s", "-" }'; }
read_mib=100  # what this program reads of a file

for set in "$@"; do
  rules=$work/rules-$set
  args=()
  for f in "$rules"/*.yar; do args+=("ns${#args[@]}:$f"); done
  "$bench" skipped "$rules" >"$work/ours.skipped"
  : >"$work/yara.out"
  : >"$work/yarax.out"
  : >"$work/ours.json"
  t0=$(now)
  yara -w "${defines[@]}" "${args[@]}" /dev/null >/dev/null 2>&1 || true
  compile=$(awk -v a="$t0" -v b="$(now)" 'BEGIN { print b - a }')
  echo
  echo "== $set rules (${#args[@]} files), big programs, scan time alone (s) and MiB/s"
  printf '%-34s %7s | %9s %7s | %9s %7s | %9s %7s\n' file MiB reference MiB/s YARA-X MiB/s "this" MiB/s
  for dir in "$work"/corpus-big/*/; do
    file=$(find "$dir" -type f | head -1)
    mib=$(awk -v b="$(stat -c %s "$file")" 'BEGIN { printf "%.1f", b / 1048576 }')
    cat "$file" >/dev/null
    t0=$(now)
    yara -w -p 2 "${defines[@]}" "${args[@]}" "$file" >>"$work/yara.out" 2>/dev/null || true
    reference=$(awk -v a="$t0" -v b="$(now)" -v c="$compile" 'BEGIN { s = b - a - c; printf "%.2f", s < 0 ? 0 : s }')
    node "$QV_ROOT/bench/yara_x_scan.mjs" "$rules" "$dir" 2 >>"$work/yarax.out" 2>"$work/yarax.err" || true
    yarax=$(sed -n 's/.* files scanned in \([0-9.]*\) s.*/\1/p' "$work/yarax.err")
    sed -n 's/.*(\([0-9]*\) refused: \([^)]*\)).*/\2/p' "$work/yarax.err" | tr ' ' '\n' >"$work/yarax.refused"
    "$app" scan --json --rules "$rules" --signatures "$work/empty" --threads 2 "$file" >>"$work/ours.json" \
      2>"$work/ours.err" || true
    ours=$(sed -n 's/.*用时 \([0-9.]*\) 秒.*/\1/p' "$work/ours.err")
    read=$(awk -v m="$mib" -v r="$read_mib" 'BEGIN { print m < r ? m : r }')
    printf '%-34s %7s | %9s %s | %9s %s | %9s %s\n' "${file##*/}" "$mib" "$reference" "$(rate "$mib" "$reference")" \
      "${yarax:--}" "$(rate "$mib" "${yarax:-0}")" "${ours:--}" "$(rate "$read" "${ours:-0}")"
    grep -a '警告' "$work/ours.err" | head -3 || true
  done
  python3 "$QV_ROOT/bench/rule_pairs.py" "$rules" "$work/yara.out" "$work/yarax.out" "$work/yarax.refused" \
    "$work/ours.json" "$work/ours.skipped"
done
