#!/usr/bin/env bash
# The reports of the sanitized build's runtimes (tests/sanitize/options.cpp.in).
#
#   reports.sh clear DIR       empties DIR before the tests run
#   reports.sh check DIR SRC   fails when DIR holds a report of a fault of ours
#                              (SRC: the source tree, where our frames lie)
#
# Every report in DIR fails the check. DIR/damaged takes the AddressSanitizer
# reports of the test program that hands the HDF4 library damaged products
# and failing writes on purpose (tests/CMakeLists.txt says which): there, a
# fault inside the library, in the child process that the tool runs it in so
# that it may die, is the library's. Such a report is listed and passes when
# the stack where it happened reaches the library (libdfalt, libmfhdfalt)
# before any frame of our sources, or when it has no frame at all: the stack
# was overwritten, which our instrumented code is stopped before doing. An
# empty report is one whose writes failed along with every other write of
# its process, in the sweep of failing writes; it is listed too. Any other
# report there fails as well.
set -euo pipefail
action=$1 dir=$2

if [ "$action" = clear ]; then
    rm -rf "$dir"
    # The tests also run the tool as nobody.
    mkdir -p "$dir/damaged"
    chmod 1777 "$dir" "$dir/damaged"
    exit 0
fi
[ "$action" = check ] && [ $# -eq 3 ] || { echo "usage: $0 clear DIR | check DIR SRC" >&2; exit 2; }
src=$3

# Where a report's fault happened, from its first stack: "library", "ours",
# "frameless" or "empty".
where() {
    [ -s "$1" ] || { echo empty; return; }
    awk -v src="$src/" '
        /^ *#[0-9]+ / {
            frames++
            if (decided) next
            if (index($0, src)) { decided = 1; place = "ours" }
            else if ($0 ~ /\/lib(df|mfhdf)alt\.so/) { decided = 1; place = "library" }
            next
        }
        frames > 0 && !decided { decided = 1; place = "ours" }  # the first stack ended
        END { print frames == 0 ? "frameless" : (decided ? place : "ours") }
    ' "$1"
}

ours=0 library=0 unreadable=0
shopt -s nullglob
for report in "$dir"/* "$dir"/damaged/*; do
    [ -f "$report" ] || continue
    kind=ours
    if [ "$(dirname "$report")" = "$dir/damaged" ]; then
        kind=$(where "$report")
    fi
    if [ "$kind" = ours ]; then
        ours=$((ours + 1))
        echo "=== ${report#"$dir"/}"
        cat "$report"
    elif [ "$kind" = empty ]; then
        unreadable=$((unreadable + 1))
        echo "unreadable, its process could not write: ${report#"$dir"/}"
    else
        library=$((library + 1))
        summary=$(grep -m1 -E 'ERROR: |CHECK failed' "$report" | sed 's/^==[^=]*==[0-9]*==//' | cut -c1-90 || true)
        frame=$(grep -m1 -E '/lib(df|mfhdf)alt\.so' "$report" | sed 's/^ *#[0-9]* 0x[0-9a-f]* \(in \)\?//' || true)
        echo "in the HDF4 library ($kind): ${report#"$dir"/}: ${summary:-(nothing)} ${frame:+at $frame}"
    fi
done
echo "sanitizer reports: $ours of ours, $library in the HDF4 library on damaged products or failing writes," \
    "$unreadable unreadable"
[ "$ours" -eq 0 ]
