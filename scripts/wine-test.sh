#!/usr/bin/env bash
# Runs the Windows build's tests under Wine in a throw-away prefix: the cross-built
# unit tests, then the end-to-end suite against quillvarden.exe.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

export WINEDEBUG=-all
WINEPREFIX=$(mktemp -d /tmp/qv-wine-XXXXXX)
export WINEPREFIX
# Drive Y: is a folder on another file system (a tmpfs where there is one), so that a
# move between drives is a copy, as to a second disk.
second_volume=$(mktemp -d /dev/shm/qv-wine-y-XXXXXX 2>/dev/null || mktemp -d)
# Drive X: is a nearly full disk (a 256 KiB tmpfs), where this user may mount one.
full_volume=$(mktemp -d)
full_mounted=0
mount -t tmpfs -o size=256k tmpfs "$full_volume" 2>/dev/null && full_mounted=1
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  [ $full_mounted = 1 ] && umount -l "$full_volume"
  rm -rf "$WINEPREFIX" "$second_volume" "$full_volume"
}
trap cleanup EXIT
wineboot -i >/dev/null 2>&1
ln -s "$second_volume" "$WINEPREFIX/dosdevices/y:"
[ $full_mounted = 1 ] && ln -s "$full_volume" "$WINEPREFIX/dosdevices/x:"

ctest --test-dir "$QV_BUILD_WINDOWS" --output-on-failure
QV_E2E_APP="$QV_BUILD_WINDOWS/app/quillvarden.exe" "$QV_BUILD_LINUX/tests/quillvarden_e2e"
