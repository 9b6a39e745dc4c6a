#!/usr/bin/env bash
# Builds SQLite as a static library for the Windows build from Debian's source package
# (fetched into the cache by scripts/setup.sh): the amalgamation is made from the
# source tree (a native configure and tclsh), then compiled with the mingw toolchain.
# Natively the system's libsqlite3 is used. Once per version.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

src=$QV_CACHE/src/sqlite3
dest=$QV_CACHE/sqlite-windows
[ -f "$src/debian/changelog" ] || { echo "setup: $src is missing: run scripts/setup.sh" >&2; exit 1; }
stamp="$(head -n 1 "$src/debian/changelog")"$'\n'$(sha256sum <"$0")
if [ -f "$dest/.complete" ] && [ "$(cat "$dest/.complete")" = "$stamp" ]; then exit 0; fi

echo "setup: building SQLite for windows (once; a minute or two)"
rm -rf "$dest"
mkdir -p "$dest/build" "$dest/install/lib" "$dest/install/include"
(
  cd "$dest/build"
  "$src/configure" --disable-tcl >configure.log 2>&1 || { cat configure.log >&2; exit 1; }
  make sqlite3.c >make.log 2>&1 || { tail -n 40 make.log >&2; exit 1; }
)
compile=(x86_64-w64-mingw32-gcc-posix)
command -v ccache >/dev/null && compile=(ccache "${compile[@]}")
# Threads on; what the program does not use (extensions loaded at run time, the
# deprecated calls) is left out.
"${compile[@]}" -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_OMIT_DEPRECATED \
  -DSQLITE_DEFAULT_WAL_SYNCHRONOUS=1 -DSQLITE_DQS=0 -c "$dest/build/sqlite3.c" -o "$dest/build/sqlite3.o"
x86_64-w64-mingw32-ar rcs "$dest/install/lib/libsqlite3.a" "$dest/build/sqlite3.o"
cp "$dest/build/sqlite3.h" "$dest/install/include/"
rm -rf "$dest/build"
printf '%s' "$stamp" >"$dest/.complete"
