#!/usr/bin/env bash
# Usage: scripts/package.sh [--check]
#
# Builds the Debian package varnell_VERSION_ARCH.deb in build/ (or $BUILD_DIR): the plug-in
# module and the programs, installed under /usr, with the runtime dependencies computed by
# dpkg-shlibdeps. Install it with: sudo apt install ./build/varnell_*.deb
#
# --check: then checks the package's file list and dependencies, and exits non-zero when a
# file is missing or out of place or a dependency is not declared.
set -euo pipefail
check=0
case "${1:-}" in
    "") ;;
    --check) check=1 ;;
    *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"

scripts/install-deps.sh
scripts/build.sh varnell-tools
rm -f "$build_dir"/varnell_*.deb
(cd "$build_dir" && cpack -G DEB >/dev/null)
deb=$(ls "$build_dir"/varnell_*.deb)
echo "$deb"
[ "$check" = 1 ] || exit 0

failed=0
fail() { echo "package check: $*" >&2; failed=1; }

files=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|; s|/$||')
for f in /usr/bin/varnell-host /usr/bin/varnell-sim /usr/bin/varnell-bridge /usr/lib/varnell/Varnell.out.so \
    /usr/share/doc/varnell/README.md /usr/share/doc/varnell/LICENSE; do
    grep -qx "$f" <<<"$files" || fail "missing $f"
done
# Programs in bin, the module off the linker path, the documents and the manual pages;
# folders leading there.
while read -r f; do
    case "$f" in
        /usr | /usr/bin | /usr/lib | /usr/lib/varnell | /usr/share | /usr/share/doc | /usr/share/doc/varnell) ;;
        /usr/share/man | /usr/share/man/man1) ;;
        /usr/bin/varnell-* | /usr/lib/varnell/*.so | /usr/share/doc/varnell/* | /usr/share/man/man1/varnell-*.1.gz) ;;
        *) fail "unexpected file $f" ;;
    esac
done <<<"$files"

package=$(dpkg-deb -f "$deb" Package)
[ "$package" = varnell ] || fail "package name is '$package', not varnell"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
names=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')
for d in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libsodium23 libola1; do
    grep -qxF "$d" <<<"$names" || fail "does not depend on $d"
done
[ "$failed" = 0 ] && echo "package check: $(wc -l <<<"$files") entries, dependencies declared"
exit $failed
