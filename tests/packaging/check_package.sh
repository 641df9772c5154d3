#!/bin/sh
# Builds the Debian package from the build and checks it as a distribution would: what
# it holds, Depends computed from the shared libraries, no run path in the programs,
# valid AppStream metainfo naming the desktop entry, and programs that run from it.
# Usage: check_package.sh CPACK BUILD_DIR SAMPLES_DIR
set -eu
cpack=$1
build=$2
samples=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

(cd "$build" && "$cpack" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) ||
    fail "cpack -G DEB: $(cat "$work/cpack.log")"
set -- "$work"/out/kelvara_*.deb
[ -f "$1" ] || fail "cpack made no kelvara_*.deb: $(ls "$work/out")"
deb=$1
tree=$work/tree
dpkg-deb -x "$deb" "$tree"

for file in bin/kelvara bin/kelvara-measure share/applications/kelvara.desktop \
    share/icons/hicolor/scalable/apps/kelvara.svg share/icons/hicolor/48x48/apps/kelvara.png \
    share/man/man1/kelvara.1 share/man/man1/kelvara-measure.1 share/doc/kelvara/copyright; do
    [ -s "$tree/usr/$file" ] || fail "the package has no /usr/$file"
done
set -- "$tree"/usr/share/metainfo/*.metainfo.xml
[ -f "$1" ] || fail "the package has no /usr/share/metainfo/*.metainfo.xml"
metainfo=$1
grep -q 'MIT License' "$tree/usr/share/doc/kelvara/copyright" || fail "the copyright file is no MIT licence"
grep -q '<project_license>MIT</project_license>' "$metainfo" || fail "the metainfo names no MIT licence"

depends=$(dpkg-deb -f "$deb" Depends)
# Versions of the libraries come only from dpkg-shlibdeps.
for library in libc6 libqt6core6 libqt6widgets6 libtiff6 libwebp7 libgif7; do
    echo "$depends" | grep -Eq "(^|, )$library \(>= [^)]+\)" ||
        fail "Depends lacks $library with its version: $depends"
done
echo "$depends" | grep -q 'qt6-qpa-plugins' || fail "Depends lacks the platform plugins: $depends"

for program in kelvara kelvara-measure; do
    paths=$(readelf -d "$tree/usr/bin/$program" | grep -E 'R(UN)?PATH' || true)
    [ -z "$paths" ] || fail "$program has a run path: $paths"
done

report=$(appstreamcli validate-tree --pedantic --no-net "$tree" 2>&1) ||
    fail "appstreamcli validate-tree: $report"
# It passes with hints, "no metadata found" among them: none may be left.
! echo "$report" | grep -Eq '^ *[EWIP]: ' || fail "appstreamcli validate-tree has remarks: $report"

"$tree/usr/bin/kelvara" --version >"$work/version" || fail "the packaged kelvara --version failed"
grep -q '2\.0' "$work/version" || fail "kelvara --version says $(cat "$work/version")"
"$tree/usr/bin/kelvara-measure" --format csv "$samples/cone.png" >"$work/cone.csv" ||
    fail "the packaged kelvara-measure failed on cone.png"
grep -q ',200,300,3126042,' "$work/cone.csv" || fail "the packaged kelvara-measure gave $(cat "$work/cone.csv")"
echo "package $(basename "$deb") checked"
