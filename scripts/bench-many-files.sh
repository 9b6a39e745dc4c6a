#!/usr/bin/env bash
# Peak memory of a scan of a huge tree of small files (default one million, in
# directories of 1,000; 100,000 of them in one directory): the command-line scanner's
# time and peak resident memory (QV_BENCH_APP: another build of the program to compare
# on the same tree). The tree also holds three EICAR files, one of them at
# the end of a path of 4,000 bytes (near the system's limit of 4,096): the scan must
# report exactly those three, and nothing else.
#   scripts/bench-many-files.sh [files]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

files=${1:-1000000}
"$here/build.sh" linux --target quillvarden yara_rules_bench
bench=$QV_BUILD_LINUX/bench/yara_rules_bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A few bytes each; one directory holds 100,000. Half of the rest have a name that is
# not one of the scannable kinds, so the read of their first bytes is measured too.
python3 - "$work/tree" "$files" <<'PY'
import os, sys
root, total = sys.argv[1], int(sys.argv[2])
flat = min(100000, total // 10)
os.makedirs(os.path.join(root, "flat"))
for i in range(flat):
    with open(os.path.join(root, "flat", "f%06d.exe" % i), "wb") as f:
        f.write(b"MZ small file %d" % i)
eicar = b"X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"
for name in ("flat/planted-a.com", "flat/planted-b.com"):
    with open(os.path.join(root, name), "wb") as f:
        f.write(eicar)
deep = os.path.join(root, "deep")
while len(deep) < 4000 - 260:
    deep = os.path.join(deep, "n" * 200)
os.makedirs(deep)
name = "e" * (4000 - len(deep) - 5) + ".com"
with open(os.path.join(deep, name), "wb") as f:
    f.write(eicar)
rest = total - flat
for d in range((rest + 999) // 1000):
    path = os.path.join(root, "d%04d" % (d // 100), "s%03d" % (d % 100))
    os.makedirs(path)
    for i in range(min(1000, rest - d * 1000)):
        with open(os.path.join(path, "file_%04d.%s" % (i, ("js", "dll", "txt", "dat")[i % 4])), "wb") as f:
            f.write(b"var x = %d;" % i)
PY
mkdir -p "$work/empty"
echo "== $files files ($(du -sh "$work/tree" | cut -f1) on disk)"
# The program's own output is kept for the verdicts (the shell becomes the program, so
# time and memory are its own); with a second build the two take turns, twice each.
keep=(sh -c 'out=$1; shift; exec "$@" >"$out"' sh "$work/found.json")
rounds=1
[ -n "${QV_BENCH_APP:-}" ] && rounds=2
for _ in $(seq $rounds); do
  for app in ${QV_BENCH_APP:-} "$QV_BUILD_LINUX/app/quillvarden"; do
    "$bench" measure "command line, all threads: $app" -- "${keep[@]}" "$app" scan --json --rules "$work/empty" \
      --signatures "$work/empty" "$work/tree" || true
  done
done
# Each planted file is two EICAR records (the test string, its digest); anything else
# would be a false report.
found=$(($(grep -c '"ruleName":"EICAR-Test-File"' "$work/found.json" || true) / 2))
others=$(grep -vc '"ruleName":"EICAR-Test-File"' "$work/found.json" || true)
echo "== detections: $found EICAR (3 planted), $others others"
[ "$found" = 3 ] && [ "$others" = 0 ] || { echo "bench-many-files: wrong verdicts" >&2; exit 1; }
