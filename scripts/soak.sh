#!/usr/bin/env bash
# Soak test of the native program: mixed requests, scans, quarantines and event
# streams for a while, then its memory once idle (see soak.py).
#   scripts/soak.sh [seconds, default 600]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

"$here/build.sh" linux --target quillvarden >/dev/null
python3 "$here/soak.py" "$QV_BUILD_LINUX/app/quillvarden" "${1:-600}"
