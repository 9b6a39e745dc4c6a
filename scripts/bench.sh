#!/usr/bin/env bash
# Builds the native target and runs the benchmarks.
#   scripts/bench.sh [generated rules] [corpus MiB]    rule matching and protection
#   scripts/bench.sh rules [files] [MiB]               rule files at scale on generated, real
#                                                      and big files, beside the reference
#                                                      program and YARA-X
#   scripts/bench.sh scan [files] [MiB] [--wine]       scan throughput: the command line
#                                                      and the API beside OpenSSL and cat
#   scripts/bench.sh many [files]                      memory of a scan of a huge tree
#   scripts/bench.sh containers [archives] [MiB]       archives, side by side with
#                                                      clamscan given the same digests
#   scripts/bench.sh pe                                hostile import tables, side by
#                                                      side with the reference program
#   scripts/bench.sh eventlog [detections] [runs]      what the event log costs a scan
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

if [ "${1:-}" = scan ]; then
  exec "$here/bench-scan.sh" "${@:2}"
fi
if [ "${1:-}" = many ]; then
  exec "$here/bench-many-files.sh" "${@:2}"
fi
if [ "${1:-}" = containers ]; then
  exec "$here/bench-containers.sh" "${@:2}"
fi
if [ "${1:-}" = eventlog ]; then
  exec "$here/bench-event-log.sh" "${@:2}"
fi
if [ "${1:-}" = rules ]; then
  exec "$here/bench-rules.sh" "${@:2}"
fi

if [ "${1:-}" = pe ]; then
  "$here/build.sh" linux --target yara_rules_bench
  bench=$QV_BUILD_LINUX/bench/yara_rules_bench
  command -v yara >/dev/null || { echo "bench: the reference program is missing (apt-get install yara)" >&2; exit 1; }
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir "$work/rules"
  printf 'import "pe"\nrule import_lookup { condition: pe.imports("kernel32.dll", "ExitProcess") }\n' >"$work/rules/lookup.yar"
  printf 'import "pe"\nrule import_hash { condition: pe.imphash() == "0" }\n' >"$work/rules/hash.yar"
  for image in one-dll many-dlls; do
    mkdir "$work/$image"
    "$bench" hostile-pe "$work/$image/imports.exe" "$image"
    for rule in lookup hash; do
      echo "== $(grep -o 'pe\.[a-z]*' "$work/rules/$rule.yar") over 16,384 imports, $image"
      # The reference holds a copy of the name per DLL: bounded in memory and time, so
      # that it cannot take the machine with it.
      "$bench" measure "reference (yara, 8 GiB, 5 min)" -- timeout 300 \
        prlimit --as=8589934592 yara -w "$work/rules/$rule.yar" "$work/$image/imports.exe" || true
      rm -rf "$work/one" && mkdir "$work/one" && cp "$work/rules/$rule.yar" "$work/one/"
      "$bench" measure "this program" -- "$bench" scan "$work/one" "$work/$image" 1
    done
  done
  exit 0
fi

"$here/build.sh" linux --target rule_matching_bench protection_bench
"$QV_BUILD_LINUX/bench/rule_matching_bench" "$@"
"$QV_BUILD_LINUX/bench/protection_bench"
