#!/usr/bin/env bash
# Packs the Linux build as a Debian package, build/dist/quillvarden_<version>_amd64.deb:
# the program and llama.cpp's libraries in /usr/lib/quillvarden (the program loads them
# from its own folder), /usr/bin/quillvarden, the web interface, a menu entry, icons, a
# manual page and the folders /usr/share/quillvarden/{rules,signatures,models} whose
# libraries every user gets. The rest of packaging/linux/ holds the package's texts.
# QV_PACKAGE_PREBUILT=1 packs build/linux as it is, without setting up or building.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

fail() { echo "package-linux: $*" >&2; exit 1; }

if [ "${QV_PACKAGE_PREBUILT:-0}" != 1 ]; then
  "$here/setup.sh" run
  "$here/build.sh" linux --no-tests --target quillvarden
fi
for tool in dpkg-deb dpkg-shlibdeps strip readelf gzip; do
  command -v "$tool" >/dev/null || fail "$tool is missing (apt-get install dpkg-dev binutils)"
done
app=$QV_BUILD_LINUX/app
[ -x "$app/quillvarden" ] || fail "no $app/quillvarden: build it first"

packaging=$QV_ROOT/packaging/linux
version=$(sed -n 's/^project(Quillvarden VERSION \([0-9.]*\).*/\1/p' "$QV_ROOT/CMakeLists.txt")
[ -n "$version" ] || fail "no version in CMakeLists.txt"
# The changelog's newest entry names the package's version; a new version needs an entry.
logged=$(sed -n '1s/^quillvarden (\([^)]*\)).*/\1/p' "$packaging/changelog")
[ "$logged" = "$version" ] || fail "packaging/linux/changelog's newest entry is '$logged' but the program is $version: add an entry"

dist=$QV_ROOT/build/dist
mkdir -p "$dist"
work=$(mktemp -d "$dist/.deb-XXXXXX")
trap 'rm -rf "$work"' EXIT
umask 022
# dpkg-shlibdeps wants the layout of a source package: debian/control and debian/<package>/.
root=$work/debian/quillvarden
lib=$root/usr/lib/quillvarden
mkdir -p "$root/DEBIAN" "$lib" "$root/usr/bin"
printf 'Source: quillvarden\n\nPackage: quillvarden\nArchitecture: amd64\n' >"$work/debian/control"

# The same stripping as Debian's own packages: no debugging data, .comment or .note.
install -m 0755 "$app/quillvarden" "$lib/quillvarden"
strip --remove-section=.comment --remove-section=.note "$lib/quillvarden"
for f in "$app"/lib*.so*; do
  name=$(basename "$f")
  case "$name" in *.a) continue ;; esac
  soname=$(readelf -d "$f" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  if [ -n "$soname" ] && [ "$soname" != "$name" ] && [ -e "$app/$soname" ]; then
    # The build holds the name the program asks for (libllama.so) as a second copy.
    ln -s "$soname" "$lib/$name"
  else
    install -m 0644 "$f" "$lib/$name"
    strip --remove-section=.comment --remove-section=.note --strip-unneeded "$lib/$name"
  fi
done
ln -s ../lib/quillvarden/quillvarden "$root/usr/bin/quillvarden"

cp -r "$QV_ROOT/web" "$lib/web"
find "$lib/web" -type d -exec chmod 0755 {} + -o -type f -exec chmod 0644 {} +

share=$root/usr/share
install -D -m 0644 "$QV_ROOT/app/icons/quillvarden.svg" "$share/icons/hicolor/scalable/apps/quillvarden.svg"
install -D -m 0644 "$QV_ROOT/app/icons/quillvarden.png" "$share/icons/hicolor/256x256/apps/quillvarden.png"
# The window, tray and notifications look for the icon beside the program.
mkdir -p "$lib/icons"
ln -s ../../../share/icons/hicolor/256x256/apps/quillvarden.png "$lib/icons/quillvarden.png"
install -D -m 0644 "$packaging/quillvarden.desktop" "$share/applications/quillvarden.desktop"
install -d "$share/man/man1"
gzip -9n -c "$packaging/quillvarden.1" >"$share/man/man1/quillvarden.1.gz"
# Read by the program for every user; administrators drop files here.
install -d "$share/quillvarden/rules" "$share/quillvarden/signatures" "$share/quillvarden/models"
install -D -m 0644 "$packaging/README.system-libraries" "$share/quillvarden/README"
install -D -m 0644 "$packaging/copyright" "$share/doc/quillvarden/copyright"
gzip -9n -c "$packaging/changelog" >"$share/doc/quillvarden/changelog.gz"  # a native package: no Debian revision

# The libraries the program and llama.cpp need from the system; its own are in the package.
binaries=(-edebian/quillvarden/usr/lib/quillvarden/quillvarden)
for f in "$lib"/lib*.so*; do
  [ -L "$f" ] || binaries+=("-edebian/quillvarden/usr/lib/quillvarden/$(basename "$f")")
done
depends=$(cd "$work" && dpkg-shlibdeps -O -ldebian/quillvarden/usr/lib/quillvarden "${binaries[@]}" |
  sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || fail "dpkg-shlibdeps found no dependencies"

installed_size=$(du -s -k --apparent-size "$root" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@DEPENDS@/$depends/" -e "s/@INSTALLED_SIZE@/$installed_size/" \
  "$packaging/control.in" >"$root/DEBIAN/control"
(cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

out=$dist/quillvarden_${version}_amd64.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$out" >/dev/null
echo "packed: $out"
