#!/bin/sh
# Builds the Debian packages from the build into OUT_DIR and checks them as a
# distribution would: kelvara holds the window and its desktop files, kelvara-measure the
# batch tool and the Slurm script, neither the other's; Depends computed from the shared
# libraries; stripped programs with no run path, their debug information in the -dbgsym
# packages; no lintian error or warning; valid AppStream metainfo naming the desktop
# entry; and programs that run from the packages.
# Usage: check_package.sh CPACK BUILD_DIR SAMPLES_DIR OUT_DIR hardened|plain
# (hardened: the build has Debian's hardening flags, which are checked too)
set -eu
cpack=$1
build=$2
samples=$3
out=$4
hardening=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

rm -rf "$out"
(cd "$build" && "$cpack" -G DEB -B "$out" >"$work/cpack.log" 2>&1) ||
    fail "cpack -G DEB: $(cat "$work/cpack.log")"
rm -rf "$out/_CPack_Packages"
for package in kelvara kelvara-measure; do
    set -- "$out/${package}_"*.deb
    [ -f "$1" ] || fail "cpack made no ${package}_*.deb: $(ls "$out")"
    dpkg-deb -x "$1" "$work/$package"
done
window=$work/kelvara
batch=$work/kelvara-measure

has() {
    tree=$1
    shift
    for file in "$@"; do
        [ -s "$tree/usr/$file" ] || fail "$(basename "$tree") has no /usr/$file"
    done
}
lacks() {
    tree=$1
    shift
    for file in "$@"; do
        [ ! -e "$tree/usr/$file" ] || fail "$(basename "$tree") holds /usr/$file, which is the other package's"
    done
}
window_files="bin/kelvara share/applications/kelvara.desktop share/icons/hicolor/scalable/apps/kelvara.svg
    share/icons/hicolor/48x48/apps/kelvara.png share/man/man1/kelvara.1.gz
    share/metainfo/org.kelvara.kelvara.metainfo.xml"
batch_files="bin/kelvara-measure bin/kelvara-measure-slurm share/man/man1/kelvara-measure.1.gz
    share/man/man1/kelvara-measure-slurm.1.gz"
# shellcheck disable=SC2086 # the lists split on white space
{
    has "$window" $window_files share/doc/kelvara/copyright share/doc/kelvara/changelog.gz
    has "$batch" $batch_files share/doc/kelvara-measure/copyright share/doc/kelvara-measure/changelog.gz
    lacks "$window" $batch_files
    lacks "$batch" $window_files
}
[ -x "$batch/usr/bin/kelvara-measure-slurm" ] || fail "kelvara-measure-slurm is not executable"
for package in kelvara kelvara-measure; do
    doc=$work/$package/usr/share/doc/$package
    grep -q 'MIT License' "$doc/copyright" || fail "the copyright file of $package is no MIT licence"
    gzip -dc "$doc/changelog.gz" | head -n 1 | grep -q '^kelvara (2\.0) ' ||
        fail "the changelog of $package does not start with version 2.0: $(gzip -dc "$doc/changelog.gz" | head -n 1)"
done
grep -q '<project_license>MIT</project_license>' "$window/usr/share/metainfo/org.kelvara.kelvara.metainfo.xml" ||
    fail "the metainfo names no MIT licence"

# Versions of the libraries come only from dpkg-shlibdeps.
depends_with_versions() {
    deb=$1
    shift
    depends=$(dpkg-deb -f "$deb" Depends)
    for library in "$@"; do
        echo "$depends" | grep -Eq "(^|, )$library \(>= [^)]+\)" ||
            fail "$(basename "$deb") Depends lacks $library with its version: $depends"
    done
}
depends_with_versions "$out"/kelvara_*.deb libc6 libqt6core6 libqt6widgets6 \
    libtiff6 libwebp7 libgif7
depends_with_versions "$out"/kelvara-measure_*.deb libc6 libtiff6 libwebp7 libgif7
dpkg-deb -f "$out"/kelvara_*.deb Depends | grep -q 'qt6-qpa-plugins' ||
    fail "kelvara's Depends lacks the platform plugins"

for program in kelvara/usr/bin/kelvara kelvara-measure/usr/bin/kelvara-measure; do
    binary=$work/$program
    paths=$(readelf -d "$binary" | grep -E 'R(UN)?PATH' || true)
    [ -z "$paths" ] || fail "$program has a run path: $paths"
    ! readelf -S "$binary" | grep -Eq '\.(symtab|debug_info)' || fail "$program is not stripped"
    if [ "$hardening" = hardened ]; then
        readelf -d "$binary" | grep -q 'BIND_NOW' || fail "$program is not linked with -z now"
        readelf --dyn-syms -W "$binary" | grep -q '__stack_chk_fail' || fail "$program has no stack protector"
    fi
    # Its debug information is in the -dbgsym package, by its build id.
    id=$(readelf -n "$binary" | sed -n 's/.*Build ID: //p')
    [ -n "$id" ] || fail "$program has no build id"
    package=${program%%/*}
    set -- "$out/${package}-dbgsym_"*.ddeb
    [ -f "$1" ] || fail "cpack made no ${package}-dbgsym package: $(ls "$out")"
    dpkg-deb -c "$1" | grep -q "usr/lib/debug/.build-id/$(echo "$id" | cut -c1-2)/$(echo "$id" | cut -c3-).debug" ||
        fail "${package}-dbgsym holds no debug information for build id $id"
done

# Lintian's "running with root privileges" notice goes to the error stream; its findings
# to the output.
lintian --fail-on error,warning "$out"/*.deb "$out"/*.ddeb >"$work/lintian" 2>"$work/lintian.err" ||
    fail "lintian: $(cat "$work/lintian" "$work/lintian.err")"
! grep -Eq '^[EW]: ' "$work/lintian" || fail "lintian: $(cat "$work/lintian")"

report=$(appstreamcli validate-tree --pedantic --no-net "$window" 2>&1) ||
    fail "appstreamcli validate-tree: $report"
# It passes with hints, "no metadata found" among them: none may be left.
! echo "$report" | grep -Eq '^ *[EWIP]: ' || fail "appstreamcli validate-tree has remarks: $report"

"$window/usr/bin/kelvara" --version >"$work/version" || fail "the packaged kelvara --version failed"
grep -q '2\.0' "$work/version" || fail "kelvara --version says $(cat "$work/version")"
"$batch/usr/bin/kelvara-measure" --format csv "$samples/cone.png" >"$work/cone.csv" ||
    fail "the packaged kelvara-measure failed on cone.png"
grep -q ',200,300,3126042,' "$work/cone.csv" || fail "the packaged kelvara-measure gave $(cat "$work/cone.csv")"
echo "packages $(cd "$out" && ls -- *.deb *.ddeb | tr '\n' ' ')checked"
