#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each for a while. Fails on a crash, a hang, a leak or a sanitizer report;
# the input that did it is kept and named.
#   scripts/fuzz.sh [seconds per target, default 30] [target...]
#     from the seed corpus in the tree only (what CI runs)
#   scripts/fuzz.sh --long [seconds per target] [target...]
#     grows a corpus per target in the cache, so each long run starts where the last
#     one ended; prints executions and coverage per target
#   QV_FUZZ_PREBUILT=1: no build, the targets as last built
#   QV_FUZZ_JOBS=N: N fuzzing processes per target sharing its corpus (a long run on
#     a machine left to it)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

long=0
if [ "${1:-}" = --long ]; then long=1; shift; fi
seconds=${1:-30}
[ $# -gt 0 ] && shift
all=(parse_rules match_rules analyze_pe yara_differential signature_line trust_list certificate_table scan_file
     route_bodies container_walk)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")

# The differential target spends most of its time in the reference library's compiler,
# whose megabyte allocations are each a fresh mapping under AddressSanitizer (a third
# of the speed). It is built without it; the engine code it reaches runs under
# AddressSanitizer in parse_rules.
plain_build="$QV_BUILD_FUZZ-plain"
build_of() {
  case "$1" in
    yara_differential) echo "$plain_build" ;;
    *) echo "$QV_BUILD_FUZZ" ;;
  esac
}

# QV_FUZZ_PREBUILT=1 runs the targets as last built, so a long run in the background
# does not rebuild under the feet of work going on in the same tree.
if [ "${QV_FUZZ_PREBUILT:-0}" != 1 ]; then
  for build in "$QV_BUILD_FUZZ" "$plain_build"; do
    wanted=()
    for target in "${targets[@]}"; do [ "$(build_of "$target")" = "$build" ] && wanted+=("${target}_fuzzer"); done
    [ ${#wanted[@]} -eq 0 ] && continue
    sanitizers=address,undefined
    [ "$build" = "$plain_build" ] && sanitizers=undefined
    CC=clang CXX=clang++ cmake -S "$QV_ROOT" -B "$build" -G Ninja -DQV_FUZZ=ON -DQV_FUZZ_SANITIZE=$sanitizers \
      -DQV_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" -j "$QV_JOBS" --target "${wanted[@]}"
  done
fi

# Real files as seeds: the signing fixtures (the signed one chains to ca.pem) and a
# few small programs Wine installs.
fixtures="$QV_BUILD_FUZZ/fixtures"
[ -f "$fixtures/signed.exe" ] || "$QV_ROOT/scripts/make-signing-fixtures.sh" "$fixtures" >/dev/null
export QV_FUZZ_CA_FILE="$fixtures/ca.pem"
real_programs() {
  local wine_dir=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
  cp "$fixtures"/*.exe "$1/"
  [ -d "$wine_dir" ] && find "$wine_dir" -maxdepth 1 -name '*.exe' -size -48k | sort | head -n 12 |
    xargs -r cp -t "$1/"
  return 0
}

max_len() {
  case "$1" in
    certificate_table|scan_file|analyze_pe) echo 65536 ;;
    # A disk image keeps its files past its first 32 KiB of system area and descriptors
    # (the seed image ends at 72 KiB); longer inputs only inflate to the same limits.
    container_walk) echo 73728 ;;
    # Rules of a few short strings: longer content only makes each comparison slower.
    yara_differential) echo 2048 ;;
    *) echo 8192 ;;
  esac
}

# The whole-file pipeline runs some inputs past the 2 MiB content cap, fifty times
# slower than the rest: spending less time on those nearly triples its executions.
extra_flags() {
  case "$1" in
    scan_file) echo -entropic_scale_per_exec_time=1 ;;
  esac
}

for target in "${targets[@]}"; do
  if [ $long = 1 ]; then
    corpus="$QV_CACHE/fuzz-corpus/$target"
  else
    corpus=$(mktemp -d)
  fi
  mkdir -p "$corpus"
  cp "$QV_ROOT/tests/fuzz/corpus/$target/"* "$corpus/"
  case "$target" in certificate_table|scan_file|analyze_pe) real_programs "$corpus" ;; esac
  artifacts=$(mktemp -d)
  log=$(mktemp)
  echo "fuzz: $target for ${seconds}s"
  status=0
  jobs=${QV_FUZZ_JOBS:-1}
  parallel=()
  # Each process writes its own log (fuzz-N.log in the folder it starts in).
  [ "$jobs" -gt 1 ] && parallel=(-jobs="$jobs" -workers="$jobs")
  (cd "$artifacts" && UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$(build_of "$target")/tests/fuzz/${target}_fuzzer" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len="$(max_len "$target")" $(extra_flags "$target") -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "${parallel[@]}" "$corpus") >"$log" 2>&1 || status=$?
  # The parent copies each process's log into its own as the process ends.
  if [ "$jobs" -gt 1 ]; then
    for job_log in "$artifacts"/fuzz-*.log; do
      echo "fuzz: $(basename "$job_log" .log): $(grep -E '^#[0-9]+' "$job_log" | tail -n 1)"
      rm -f "$job_log"
    done
  fi
  if [ $status = 3 ] && grep -q "cannot confine" "$log"; then
    # A kernel without Landlock: the routes that move files are not fuzzed unconfined.
    echo "fuzz: $target skipped: $(grep "cannot confine" "$log")"
    rm -rf "$corpus" "$artifacts" "$log"
    continue
  fi
  if [ $status != 0 ]; then
    tail -n 60 "$log"
    echo "fuzz: $target failed; the input is in $artifacts" >&2
    exit 1
  fi
  # The last status line, then executions and coverage for the record.
  grep -E '^#[0-9]+' "$log" | tail -n 1
  if [ $long = 1 ]; then
    # Executions add up over the long runs, in a file beside the corpus.
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | awk '{ n += $1 } END { print n + 0 }')
    total_file="$corpus.executions"
    total=$(( $(cat "$total_file" 2>/dev/null || echo 0) + ${runs:-0} ))
    echo "$total" >"$total_file"
    echo "fuzz: $target $runs executions now, $total in all long runs; $(find "$corpus" -type f | wc -l) inputs in $corpus"
  else
    rm -rf "$corpus"
  fi
  rm -rf "$artifacts" "$log"
done
