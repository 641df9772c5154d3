#!/usr/bin/env bash
# Runs every example of a Markdown file that says what kelvara-measure "prints exactly":
# the last `kelvara-measure ...` in backticks before those words is run from the source
# folder, and its output must be the fenced block that follows, byte for byte.
# Usage: check_examples.sh KELVARA_MEASURE SOURCE_DIR MARKDOWN_FILE
set -euo pipefail
binary=$1
source_dir=$2
markdown=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Each example as work/N.command and work/N.expected.
awk -v work="$work" '
    inside { if (/^```/) { inside = 0; close(expected) } else print > expected; next }
    {
        line = $0
        while (match(line, /`kelvara-measure [^`]*`/)) {
            command = substr(line, RSTART + 1, RLENGTH - 2)
            line = substr(line, RSTART + RLENGTH)
        }
    }
    /prints exactly/ { pending = 1 }
    pending && /^```/ {
        count++
        print command > (work "/" count ".command")
        close(work "/" count ".command")
        expected = work "/" count ".expected"
        printf "" > expected
        inside = 1
        pending = 0
    }' "$markdown"

kelvara-measure() { "$binary" "$@"; }
count=0
for file in "$work"/*.command; do
    [ -e "$file" ] || break
    command=$(cat "$file")
    (cd "$source_dir" && eval "$command") >"${file%.command}.actual" ||
        fail "$command failed"
    diff -u "${file%.command}.expected" "${file%.command}.actual" >"$work/diff" ||
        fail "$(basename "$markdown") shows another output for $command than it prints (- shown, + printed): $(cat "$work/diff")"
    count=$((count + 1))
done
[ "$count" -gt 0 ] || fail "$markdown has no example that kelvara-measure prints exactly"
echo "$count examples of $(basename "$markdown") print as shown"
