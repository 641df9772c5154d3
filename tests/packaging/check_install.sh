#!/bin/sh
# Installs the build into a fresh prefix and checks the desktop integration there, as a
# desktop would find it: the entry, its cache for file types, the icon, the man pages,
# the software centres' metainfo, the Slurm script.
# Usage: check_install.sh CMAKE BUILD_DIR
set -eu
cmake=$1
build=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

"$cmake" --install "$build" --prefix "$prefix" >/dev/null
apps=$prefix/share/applications
entry=$apps/kelvara.desktop
[ -f "$entry" ] || fail "no $entry"

report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $report"
[ -z "$report" ] || fail "desktop-file-validate has remarks: $report"

update-desktop-database "$apps"
for type in image/png image/jpeg; do
    grep -Eq "^$type=([^;]*;)*kelvara\.desktop;" "$apps/mimeinfo.cache" ||
        fail "the cache does not offer kelvara for $type"
done

value() { sed -n "s/^$1=//p" "$entry"; }
program=$(value Exec | cut -d' ' -f1)
[ -x "$prefix/bin/$program" ] || fail "Exec runs $program, which is not installed"
[ "$(value Exec | cut -d' ' -f2-)" = "%f" ] || fail "Exec does not take one file: $(value Exec)"
icon=$(value Icon)
[ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon $icon"
[ -f "$prefix/share/icons/hicolor/48x48/apps/$icon.png" ] || fail "no 48x48 icon $icon"

for page in kelvara kelvara-measure; do
    man=$prefix/share/man/man1/$page.1.gz
    [ -s "$man" ] || fail "no man page $man"
    gzip -dc "$man" | grep -q "^$page \\\\- " || fail "$man has no NAME line"
    gzip -dc "$man" | grep -q -- '-\\-version' || fail "$man does not list --version"
done
[ -x "$prefix/bin/kelvara-measure-slurm" ] || fail "no $prefix/bin/kelvara-measure-slurm"
gzip -dc "$prefix/share/man/man1/kelvara-measure-slurm.1.gz" | grep -q '^kelvara-measure-slurm \\- ' ||
    fail "no man page of kelvara-measure-slurm"
metainfo=$prefix/share/metainfo/org.kelvara.kelvara.metainfo.xml
[ -f "$metainfo" ] || fail "no $metainfo"
report=$(appstreamcli validate-tree --pedantic --no-net "$prefix" 2>&1) ||
    fail "appstreamcli validate-tree: $report"
! echo "$report" | grep -Eq '^ *[EWIP]: ' || fail "appstreamcli validate-tree has remarks: $report"
echo "installed tree checked in $prefix"
