#!/usr/bin/env bash
# Soak test: mixed requests, scans, quarantines and event streams for a while, then
# the program's memory once idle (see soak.py).
#   scripts/soak.sh [--wine] [seconds, default 600]
#     --wine: the Windows build, under Wine
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

if [ "${1:-}" = --wine ]; then
  shift
  "$here/build.sh" windows --target quillvarden >/dev/null
  python3 "$here/soak.py" "$QV_BUILD_WINDOWS/app/quillvarden.exe" "${1:-600}"
else
  "$here/build.sh" linux --target quillvarden >/dev/null
  python3 "$here/soak.py" "$QV_BUILD_LINUX/app/quillvarden" "${1:-600}"
fi
