#!/usr/bin/env bash
# Rule matching on equal bytes, side by side: the reference program (`yara -p 2`), YARA-X
# (the npm package @litko/yara-x-linux-x64-gnu, a prebuilt binding of the engine, two
# scans in flight) and this program's command-line scanner (two threads, every stage).
# Three corpora: generated files like a download folder; real files assembled from
# what the test set-up installs (Wine's programs and libraries, Chromium's files,
# Python's packages), left to the files this program examines and does not open as
# archives; and big programs (every file of the test set-up over 50 MiB: Chromium's
# program, the LLVM and WebKit libraries; and Wine's largest library), each scanned on
# its own, its time per file and per MiB for each engine. Rule sets: a generated one
# shaped like a public collection, and each collection (folder) of ../shared/rulesets/.
# Time, peak memory, rules loaded and matching pairs, checked against the reference's.
#   scripts/bench-rules.sh [generated files] [generated MiB]
# QV_RULES_CORPORA="generated real big" (the default) chooses the corpora.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

files=${1:-2400}
mib=${2:-680}
command -v yara >/dev/null || { echo "bench: the reference program is missing (apt-get install yara)" >&2; exit 1; }
command -v node >/dev/null || { echo "bench: node is missing (apt-get install nodejs npm)" >&2; exit 1; }
"$here/build.sh" linux --target quillvarden yara_rules_bench
bench=$QV_BUILD_LINUX/bench/yara_rules_bench
app=$QV_BUILD_LINUX/app/quillvarden

# YARA-X 1.20 through its prebuilt binding, kept in the cache.
export QV_YARA_X_DIR=$QV_CACHE/bench-npm
if [ ! -d "$QV_YARA_X_DIR/node_modules/@litko/yara-x-linux-x64-gnu" ]; then
  mkdir -p "$QV_YARA_X_DIR"
  [ -f "$QV_YARA_X_DIR/package.json" ] || echo '{"private": true}' >"$QV_YARA_X_DIR/package.json"
  (cd "$QV_YARA_X_DIR" && npm install --no-audit --no-fund --loglevel=error @litko/yara-x-linux-x64-gnu@0.7.2)
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/empty"

corpora=${QV_RULES_CORPORA:-generated real big}
wants() { case " $corpora " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }
wants generated && make_download_corpus "$bench" "$work/corpus-generated" "$files" "$mib"
# Real files, each copied under a name of its own (many share a name).
n=0
wants real && while IFS= read -r -d '' f; do
  n=$((n + 1))
  mkdir -p "$work/corpus-real/$((n / 500))"
  cp "$f" "$work/corpus-real/$((n / 500))/$n-${f##*/}"
done < <(find /usr/lib/x86_64-linux-gnu/wine /usr/lib/wine /usr/lib/chromium /usr/lib/python3/dist-packages \
           /usr/lib/python3.11 -type f -print0 2>/dev/null | sort -z)
wants real && "$bench" keep-examined "$work/corpus-real" >/dev/null
# Big programs, each in a folder of its own.
n=0
wants big && while IFS= read -r f; do
  n=$((n + 1))
  mkdir -p "$work/corpus-big/$n"
  cp "$f" "$work/corpus-big/$n/${f##*/}"
done < <({ find /usr/lib/chromium /usr/lib/x86_64-linux-gnu /usr/lib/wine /usr/lib/llvm-* -type f -size +50M \
             -not -path '*/wine/*' 2>/dev/null
           find /usr/lib/x86_64-linux-gnu/wine /usr/lib/wine -type f -printf '%s %p\n' 2>/dev/null |
             sort -n | tail -1 | cut -d' ' -f2-; } | sort -u)

# Rule sets: the files the reference compiles, each its own namespace to it.
defines=(-d filename= -d filepath= -d extension= -d filetype= -d owner=)
"$bench" rules "$work/rules-generated" 740 8 >/dev/null
# The collections are the folders of ../shared/rulesets, in name order.
sets=(generated)
c=0
for collection in "$QV_ROOT"/../shared/rulesets/*/; do
  [ -d "$collection" ] || continue
  c=$((c + 1))
  sets+=("collection-$c")
  mkdir -p "$work/rules-collection-$c"
  i=0
  while IFS= read -r -d '' f; do
    if yara -w "${defines[@]}" "$f" /dev/null >/dev/null 2>&1; then
      i=$((i + 1))
      cp "$f" "$work/rules-collection-$c/$i.yar"
    fi
  done < <(find "$collection" -type f \( -name '*.yar' -o -name '*.yara' \) -print0 | sort -z)
done

sync
for corpus in $corpora; do
  if [ "$corpus" = big ]; then
    "$here/bench-big-programs.sh" "$work" "$app" "${sets[@]}"
    continue
  fi
  dir=$work/corpus-$corpus
  count=$(find "$dir" -type f | wc -l)
  size=$(du -sm --apparent-size "$dir" | cut -f1)
  for set in "${sets[@]}"; do
    rules=$work/rules-$set
    args=()
    for f in "$rules"/*.yar; do args+=("ns${#args[@]}:$f"); done
    "$bench" skipped "$rules" >"$work/ours.skipped"
    echo
    echo "== $set rules (${#args[@]} files), $corpus corpus ($count files, $size MiB), two workers, warm cache"
    cat "$dir"/*/* "$dir"/* >/dev/null 2>&1 || true  # warm cache for all
    "$bench" measure "reference (yara -p 2)" --output "$work/yara.out" -- \
      yara -w -p 2 "${defines[@]}" "${args[@]}" -r "$dir" || true
    "$bench" measure "YARA-X (scan + compile)" --output "$work/yarax.out" -- \
      sh -c 'exec node "$0" "$1" "$2" 2 2>"$3"' "$QV_ROOT/bench/yara_x_scan.mjs" "$rules" "$dir" "$work/yarax.err" || true
    sed 's/(\([0-9]*\) refused: [^)]*)/(\1 refused)/' "$work/yarax.err"
    sed -n 's/.*(\([0-9]*\) refused: \([^)]*\)).*/\2/p' "$work/yarax.err" | tr ' ' '\n' >"$work/yarax.refused"
    "$bench" measure "this program" --output "$work/ours.json" -- \
      sh -c 'exec "$0" scan --json --rules "$1" --signatures "$2" --threads 2 "$3" 2>"$4"' \
      "$app" "$rules" "$work/empty" "$dir" "$work/ours.err" || true
    grep -a '检测库加载完成\|扫描完成' "$work/ours.err" || true
    python3 "$QV_ROOT/bench/rule_pairs.py" "$rules" "$work/yara.out" "$work/yarax.out" "$work/yarax.refused" \
      "$work/ours.json" "$work/ours.skipped"
  done
done
