#!/bin/sh
# Checks the sections of the man pages that help2man made: the batch tool's output, exit
# status and examples are sections of their own, and no page has a subsection of OPTIONS
# or a paragraph there that is not an option's.
# Usage: check_man_pages.sh MAN_DIR
set -eu
dir=$1
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The lines of section $2 of page $1, between its .SH and the next.
section() {
    awk -v name="$2" '/^\.SH / { inside = ($0 == ".SH " name || $0 == ".SH \"" name "\"") }
                      inside && !/^\.SH / { print }' "$dir/$1.1"
}

for page in kelvara kelvara-measure; do
    for name in OPTIONS "EXIT STATUS" "SEE ALSO"; do
        [ -n "$(section $page "$name")" ] || fail "$page.1 has no $name section"
    done
    # In OPTIONS every paragraph is an option's (.TP or .HP): none plain, none a subsection.
    strays=$(section $page OPTIONS | grep -E '^\.(PP|IP|SS)' -A1 || true)
    [ -z "$strays" ] || fail "$page.1 has text in OPTIONS that is no option's: $strays"
done
for name in OUTPUT "EXIT STATUS" EXAMPLES; do
    [ -n "$(section kelvara-measure "$name")" ] || fail "kelvara-measure.1 has no $name section"
done
echo "man pages checked in $dir"
