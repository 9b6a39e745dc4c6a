#!/usr/bin/env bash
# Builds libarchive as a static library from Debian's source package (fetched into the
# cache by scripts/setup.sh), with the fixes in scripts/patches/libarchive applied: the
# scanner opens hostile archives, and a crash the fuzzers find in the library must not
# wait for a new release. Once per set of versions and patches.
#   scripts/setup-archive.sh native    against the system's compression libraries
#   scripts/setup-archive.sh windows   mingw-w64, with zlib, bzip2, xz, zstd, lz4 and
#                                      expat cross-built from their source packages too
# The builds link them from $QV_CACHE/archive-<target>/install.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

target=${1:?usage: setup-archive.sh native|windows}
src=$QV_CACHE/src
dest=$QV_CACHE/archive-$target
case "$target" in
  native)  names=(libarchive) ;;
  windows) names=(zlib bzip2 xz-utils libzstd lz4 expat libarchive) ;;
  *) echo "unknown target $target" >&2; exit 2 ;;
esac
stamp=""
for n in "${names[@]}"; do
  [ -f "$src/$n/debian/changelog" ] || { echo "setup: $src/$n is missing: run scripts/setup.sh" >&2; exit 1; }
  stamp+="$n $(head -n 1 "$src/$n/debian/changelog" | sed 's/.*(\(.*\)).*/\1/')"$'\n'
done
# The build's own options and the fixes count as much as the versions.
stamp+=$(cat "$0" "$here"/patches/libarchive/*.patch | sha256sum)
if [ -f "$dest/.complete" ] && [ "$(cat "$dest/.complete")" = "$stamp" ]; then exit 0; fi

echo "setup: building libarchive for $target (once; a minute or a few)"
rm -rf "$dest"
prefix=$dest/install
mkdir -p "$prefix/lib" "$prefix/include" "$dest/build"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache)
toolchain=()
[ "$target" = windows ] && toolchain=(-DCMAKE_TOOLCHAIN_FILE="$QV_ROOT/cmake/toolchain-mingw64.cmake")
configure() { # source dir, build name, extra options...
  local source=$1 name=$2
  shift 2
  cmake -S "$source" -B "$dest/build/$name" -G Ninja "${launcher[@]}" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON -Wno-dev "$@" >"$dest/build/$name.log" 2>&1 \
    || { cat "$dest/build/$name.log" >&2; return 1; }
}
cmake_static() { # source dir, build name, extra options...
  configure "$@"
  cmake --build "$dest/build/$2" -j "$QV_JOBS" >/dev/null
  cmake --install "$dest/build/$2" >/dev/null
}

if [ "$target" = windows ]; then
  # zlib: only its static library (Debian's source has no Windows resource files for the DLL).
  configure "$src/zlib" zlib
  cmake --build "$dest/build/zlib" -j "$QV_JOBS" --target zlibstatic >/dev/null
  cp "$dest/build/zlib/libzlibstatic.a" "$prefix/lib/libz.a"
  cp "$src/zlib/zlib.h" "$dest/build/zlib/zconf.h" "$prefix/include/"

  # bzip2 1.0.8 has only a Makefile for Unix: its seven library files are compiled here.
  mkdir -p "$dest/build/bzip2"
  (
    cd "$src/bzip2"
    objs=()
    for f in blocksort huffman crctable randtable compress decompress bzlib; do
      x86_64-w64-mingw32-gcc-posix -O2 -D_FILE_OFFSET_BITS=64 -c "$f.c" -o "$dest/build/bzip2/$f.o"
      objs+=("$dest/build/bzip2/$f.o")
    done
    x86_64-w64-mingw32-ar rcs "$prefix/lib/libbz2.a" "${objs[@]}"
    cp bzlib.h "$prefix/include/"
  )

  cmake_static "$src/xz-utils" xz -DENABLE_NLS=OFF -DCREATE_XZ_SYMLINKS=OFF -DCREATE_LZMA_SYMLINKS=OFF
  cmake_static "$src/libzstd/build/cmake" zstd -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF \
    -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON -DZSTD_MULTITHREAD_SUPPORT=OFF
  cmake_static "$src/lz4/build/cmake" lz4 -DLZ4_BUILD_CLI=OFF -DLZ4_BUILD_LEGACY_LZ4C=OFF
  # Its document-type support is left out: xar's table of contents needs none.
  cmake_static "$src/expat/expat" expat -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
    -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF -DEXPAT_DTD=OFF
  libraries=(-DCMAKE_FIND_ROOT_PATH="$prefix;/usr/x86_64-w64-mingw32"
    -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include"
    -DBZIP2_LIBRARIES="$prefix/lib/libbz2.a" -DBZIP2_INCLUDE_DIR="$prefix/include"
    -DLIBLZMA_LIBRARY="$prefix/lib/liblzma.a" -DLIBLZMA_INCLUDE_DIR="$prefix/include"
    -DZSTD_LIBRARY="$prefix/lib/libzstd.a" -DZSTD_INCLUDE_DIR="$prefix/include"
    -DLZ4_LIBRARY="$prefix/lib/liblz4.a" -DLZ4_INCLUDE_DIR="$prefix/include"
    -DEXPAT_LIBRARY="$prefix/lib/libexpat.a" -DEXPAT_INCLUDE_DIR="$prefix/include"
    -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=ON -DENABLE_ICONV=OFF
    -DCMAKE_C_FLAGS="-DLZMA_API_STATIC -DXML_STATIC -I$prefix/include")
else
  # The system's compression libraries and XML reader, as Debian's own build uses, and
  # OpenSSL's digests, without which xar (whose table of contents is checked by one)
  # is left out.
  libraries=(-DENABLE_LIBXML2=ON -DENABLE_EXPAT=OFF -DENABLE_ICONV=ON -DENABLE_OPENSSL=ON)
fi

# The source package's tree stays as fetched; the fixes go into a copy.
cp -a "$src/libarchive" "$dest/build/libarchive-src"
for p in "$here"/patches/libarchive/*.patch; do
  # A later Debian revision may carry a fix already; any other mismatch fails here.
  if patch -s -p1 -R --dry-run --force -d "$dest/build/libarchive-src" <"$p" >/dev/null 2>&1; then
    echo "setup: $(basename "$p") is in the source package already"
    continue
  fi
  patch -s -p1 --forward --batch -d "$dest/build/libarchive-src" <"$p"
done
# Only reading and the writing the tests use: no tools, no decryption beyond digests
# (encrypted members are reported, not opened; Windows has its own digests), no ACLs or
# extended attributes.
[ "$target" = windows ] && libraries+=(-DENABLE_OPENSSL=OFF)
cmake_static "$dest/build/libarchive-src" libarchive -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF \
  -DENABLE_TEST=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_LIBB2=OFF \
  -DENABLE_LZO=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_ACL=OFF -DENABLE_XATTR=OFF -DENABLE_CNG=OFF \
  -DENABLE_LIBGCC=OFF -DPOSIX_REGEX_LIB=NONE "${libraries[@]}"
[ -f "$prefix/lib/libarchive.a" ] || cp "$prefix/lib/libarchive_static.a" "$prefix/lib/libarchive.a"
rm -rf "$dest/build"
printf '%s' "$stamp" > "$dest/.complete"
