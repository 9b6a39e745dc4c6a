#!/usr/bin/env bash
# Packs the Windows build for a user, in build/dist/:
#   quillvarden-windows-x64.zip   quillvarden.exe, llama.cpp's DLLs (loaded only when a
#                                 model file is found) and the web interface, to unpack anywhere
#   quillvarden-setup-x64.exe     the same as a per-user installer (packaging/windows/quillvarden.nsi)
# QV_PACKAGE_PREBUILT=1 packs build/windows as it is, without setting up or building.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

if [ "${QV_PACKAGE_PREBUILT:-0}" != 1 ]; then
  "$here/setup.sh" test
  "$here/setup-llama-windows.sh"
  "$here/build.sh" windows --no-tests --target quillvarden
fi
command -v makensis >/dev/null || { echo "package-windows: makensis is missing (apt-get install nsis, or scripts/setup.sh test)" >&2; exit 1; }
[ -f "$QV_BUILD_WINDOWS/app/quillvarden.exe" ] || { echo "package-windows: no $QV_BUILD_WINDOWS/app/quillvarden.exe: build it first" >&2; exit 1; }

version=$(sed -n 's/^project(Quillvarden VERSION \([0-9.]*\).*/\1/p' "$QV_ROOT/CMakeLists.txt")
[ -n "$version" ] || { echo "package-windows: no version in CMakeLists.txt" >&2; exit 1; }

dist=$QV_ROOT/build/dist
stage=$dist/quillvarden
rm -rf "$stage"
mkdir -p "$stage/models"
cp "$QV_BUILD_WINDOWS/app/quillvarden.exe" "$QV_BUILD_WINDOWS"/app/*.dll "$stage/"
cp -r "$QV_ROOT/web" "$stage/web"
rm -f "$dist/quillvarden-windows-x64.zip"
(cd "$dist" && cmake -E tar cf quillvarden-windows-x64.zip --format=zip quillvarden)
echo "packed: $dist/quillvarden-windows-x64.zip"

# The uninstall entry shows the program's size; the user's data is not counted.
installed_kb=$(du -sk "$stage" | cut -f1)
makensis -V2 -INPUTCHARSET UTF8 \
  -DVERSION="$version" -DSTAGE="$stage" -DICON="$QV_ROOT/app/icons/quillvarden.ico" \
  -DOUTFILE="$dist/quillvarden-setup-x64.exe" -DINSTALLED_KB="$installed_kb" \
  "$QV_ROOT/packaging/windows/quillvarden.nsi"
echo "packed: $dist/quillvarden-setup-x64.exe"
