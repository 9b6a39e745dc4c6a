#!/usr/bin/env bash
# The program as a release is built (full optimisation, both targets) must not find
# itself: a copy of it in a scanned folder is scanned by the program, under a program's
# name, and must come out clean. At full optimisation a compiler may fold away what
# keeps the built-in rules' texts hidden; the other builds would not show it.
#   scripts/self-scan.sh [linux] [windows]    (both when none is named)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(linux windows)
work=$(mktemp -d)
cleanup() {
  [ -n "${WINEPREFIX:-}" ] && { wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"; }
  rm -rf "$work"
}
trap cleanup EXIT

failed=0
for target in "${targets[@]}"; do
  "$here/build.sh" "release-$target" --target quillvarden >/dev/null
  mkdir -p "$work/$target"
  if [ "$target" = windows ]; then
    program=$QV_BUILD_RELEASE_WINDOWS/app/quillvarden.exe
    cp "$program" "$work/$target/copy.exe"
    export WINEDEBUG=-all
    WINEPREFIX=$(mktemp -d /tmp/qv-wine-XXXXXX)
    export WINEPREFIX
    wineboot -i >/dev/null 2>&1
    scan=(wine "$program" scan "Z:${work//\//\\}\\$target")
  else
    program=$QV_BUILD_RELEASE_LINUX/app/quillvarden
    cp "$program" "$work/$target/copy.exe"
    scan=("$program" scan "$work/$target")
  fi
  if output=$("${scan[@]}" 2>&1); then
    echo "self-scan ($target, release build): clean"
  else
    echo "self-scan ($target, release build): the program finds itself" >&2
    echo "$output" >&2
    failed=1
  fi
done
exit $failed
