#!/usr/bin/env bash
# Archives in one run: the scan bench's kind of files packed into zip, 7z, tar.gz and
# ISO 9660 files, a few of them holding a file whose SHA-256 both scanners are given;
# this program's command line beside Debian's clamscan (another scanner, used here only
# as the peer to measure against), each given those digests alone. Time, peak memory,
# and which archives each flagged.
#   scripts/bench-containers.sh [archives] [MiB]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

archives=${1:-40}
mib=${2:-210}
flagged=12
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
need=()
command -v bsdtar >/dev/null || need+=(libarchive-tools)
command -v clamscan >/dev/null || need+=(clamav)
if [ ${#need[@]} -gt 0 ]; then
  echo "bench: installing ${need[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
"$here/build.sh" linux --target quillvarden yara_rules_bench
bench=$QV_BUILD_LINUX/bench/yara_rules_bench
app=$QV_BUILD_LINUX/app/quillvarden
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The files: executables and scripts, as the scan bench's.
make_download_corpus "$bench" "$work/files" $((archives * 50)) "$mib"
mapfile -t all < <(find "$work/files" -type f | sort)
per=$(((${#all[@]} + archives - 1) / archives))
mkdir -p "$work/archives" "$work/signatures" "$work/rules"
formats=(zip 7z tar.gz iso)
: >"$work/signatures/bench.hdb"
: >"$work/digests.hsb"
for a in $(seq 0 $((archives - 1))); do
  part=("${all[@]:$((a * per)):$per}")
  [ ${#part[@]} -gt 0 ] || break
  format=${formats[a % ${#formats[@]}]}
  name=$(printf 'pack%02d.%s' "$a" "$format")
  if [ "$a" -lt "$flagged" ]; then
    # One file of each of the first archives is a known one.
    sum=$(sha256sum "${part[0]}" | cut -d' ' -f1)
    size=$(stat -c %s "${part[0]}")
    printf '%s:%s:Bench.Known.%02d\n' "$sum" "$size" "$a" >>"$work/signatures/bench.hdb"
    printf '%s:%s:Bench.Known.%02d\n' "$sum" "$size" "$a" >>"$work/digests.hsb"
  fi
  case $format in
    zip) bsdtar --format zip -cf "$work/archives/$name" -C "$work/files" "${part[@]##*/}" ;;
    7z) bsdtar --format 7zip -cf "$work/archives/$name" -C "$work/files" "${part[@]##*/}" ;;
    tar.gz) bsdtar -czf "$work/archives/$name" -C "$work/files" "${part[@]##*/}" ;;
    iso) bsdtar --format iso9660 -cf "$work/archives/$name" -C "$work/files" "${part[@]##*/}" ;;
  esac
done
total_mib=$(du -sm --apparent-size "$work/archives" | cut -f1)
count=$(find "$work/archives" -type f | wc -l)
sync
cat "$work"/archives/* >/dev/null  # warm cache for both
echo "== $count archives (zip, 7z, tar.gz, ISO 9660), $total_mib MiB packed, $mib MiB of files;" \
  "$flagged hold a known file; warm cache; $(nproc) cores"

# Each command's own output is kept to count what it flagged (the shell becomes the
# command, so its time and memory are the command's).
keep=(sh -c 'out=$1; shift; exec "$@" >"$out" 2>&1' sh)
"$bench" measure "this program, all threads" -- "${keep[@]}" "$work/ours.txt" "$app" scan --rules "$work/rules" \
  --signatures "$work/signatures" "$work/archives" || true
"$bench" measure "clamscan, the same digests" -- "${keep[@]}" "$work/peer.txt" clamscan --no-summary \
  -d "$work/digests.hsb" -r "$work/archives" || true
ours=$(grep -o 'pack[0-9]*\.[a-z0-9.]* »[^:]*: Bench\.Known' "$work/ours.txt" | cut -d' ' -f1 | sort -u | wc -l)
peer=$(grep -o 'pack[0-9]*\.[a-z0-9.]*: Bench\.Known[^ ]* FOUND' "$work/peer.txt" | cut -d: -f1 | sort -u | wc -l)
echo "archives flagged: this program $ours of $flagged, clamscan $peer of $flagged"
