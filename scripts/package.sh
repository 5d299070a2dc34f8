#!/usr/bin/env bash
# Usage: scripts/package.sh [--check]
#
# Builds the Debian package varnell_VERSION_ARCH.deb in build/ (or $BUILD_DIR): the plug-in
# module, the programs and their manual pages, installed under /usr, with the runtime
# dependencies computed by dpkg-shlibdeps. Install it with: sudo apt install ./build/varnell_*.deb
#
# --check: then checks the package's file list (a manual page for every program), its
# documents and control fields, and its dependencies, and runs lintian (installed by
# scripts/install-deps.sh), which must report no error and no warning; reports every fault
# found and exits non-zero if there was one.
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
doc=/usr/share/doc/varnell
for f in /usr/bin/varnell-host /usr/bin/varnell-sim /usr/bin/varnell-bridge /usr/bin/varnell-config \
    /usr/lib/varnell/Varnell.out.so \
    /usr/lib/systemd/user/varnell-bridge.service /usr/lib/systemd/system/varnell-bridge@.service \
    $doc/README.md $doc/LICENSE $doc/copyright $doc/changelog.gz; do
    grep -qx "$f" <<<"$files" || fail "missing $f"
done
# Programs in bin, the module off the linker path, systemd user units, the documents and
# the manual pages; folders leading there.
while read -r f; do
    case "$f" in
        /usr | /usr/bin | /usr/lib | /usr/lib/varnell | /usr/share | /usr/share/doc | $doc) ;;
        /usr/lib/systemd | /usr/lib/systemd/user | /usr/lib/systemd/system) ;;
        /usr/share/man | /usr/share/man/man1) ;;
        /usr/bin/varnell-* | /usr/lib/varnell/*.so | $doc/*) ;;
        /usr/lib/systemd/user/varnell-*.service | /usr/lib/systemd/system/varnell-*.service) ;;
        /usr/share/man/man1/varnell-*.1.gz) ;;
        *) fail "unexpected file $f" ;;
    esac
done <<<"$files"
# Every program has its manual page, and every page its program.
for f in $(grep '^/usr/bin/' <<<"$files"); do
    grep -qx "/usr/share/man/man1/${f##*/}.1.gz" <<<"$files" || fail "no manual page for $f"
done
for f in $(grep '^/usr/share/man/man1/.' <<<"$files"); do
    page=${f##*/}
    grep -qx "/usr/bin/${page%.1.gz}" <<<"$files" || fail "manual page $f without its program"
done

# The documents Debian reads: the copyright in the machine-readable format, the changelog
# of this very version.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
head -n1 "$unpacked$doc/copyright" |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$doc/copyright is not in the machine-readable format"
version=$(dpkg-deb -f "$deb" Version)
changelog_version=$(gzip -dc "$unpacked$doc/changelog.gz" |
    sed -n '1s/^varnell (\([^)]*\)).*/\1/p' || true)
[ "$changelog_version" = "$version" ] ||
    fail "changelog.gz starts at version '$changelog_version', the package is $version"
maintainer=$(dpkg-deb -f "$deb" Maintainer)
grep -qE '^[^<>@]+ <[^<>@ ]+@[^<>@ ]+\.[a-z]+>$' <<<"$maintainer" ||
    fail "Maintainer '$maintainer' is not a name with a mail address"
# The module is off the linker path: no maintainer script has any business with ldconfig.
dpkg-deb -e "$deb" "$unpacked/DEBIAN"
if grep -ls ldconfig "$unpacked"/DEBIAN/{preinst,postinst,prerm,postrm}; then
    fail "a maintainer script calls ldconfig"
fi

# systemd's own check of the units, each naming the bridge as unpacked here (the one in
# /usr/bin may be another version, or none).
if command -v systemd-analyze >/dev/null; then
    mkdir "$unpacked/verify"
    for unit in "$unpacked"/usr/lib/systemd/{user,system}/varnell-*.service; do
        sed "s|/usr/bin/varnell-bridge|$unpacked/usr/bin/varnell-bridge|" "$unit" \
            >"$unpacked/verify/${unit##*/}"
        systemd-analyze verify "$unpacked/verify/${unit##*/}" ||
            fail "systemd-analyze verify ${unit#"$unpacked"} failed"
    done
else
    echo "package check: systemd-analyze is not installed, units not verified"
fi

package=$(dpkg-deb -f "$deb" Package)
[ "$package" = varnell ] || fail "package name is '$package', not varnell"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
names=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')
for d in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libsodium23 libola1 libsystemd0; do
    grep -qxF "$d" <<<"$names" || fail "does not depend on $d"
done

if command -v lintian >/dev/null; then
    # Every tag lintian shows (info included) is printed; errors and warnings fail the check.
    lintian --display-info --fail-on error,warning "$deb" | tee "$unpacked/lintian.txt" ||
        fail "lintian reports errors or warnings"
    # The programs parse files and network input: built with Debian's hardening flags,
    # lintian finds none missing (some of these tags are only information). Not counted:
    # hardening-no-fortify-functions, which lintian gives (as information, a known false
    # positive) to a fortified binary whose every fortifiable call glibc could prove safe at
    # compile time, and so left unchecked; the flag itself is checked below.
    if grep 'hardening-' "$unpacked/lintian.txt" | grep -vq 'hardening-no-fortify-functions'; then
        fail "lintian finds hardening flags missing"
    fi
    grep -q -- '-D_FORTIFY_SOURCE=[23]' "$build_dir/compile_commands.json" ||
        fail "the build does not fortify"
else
    echo "package check: lintian is not installed, skipped"
fi
[ "$failed" = 0 ] && echo "package check: $(wc -l <<<"$files") entries, dependencies declared"
exit $failed
