#!/usr/bin/env bash
# The reports of the sanitized build's runtimes (tests/sanitize/options.cpp.in).
#
#   reports.sh clear DIR   empties DIR before the tests run
#   reports.sh check DIR   fails when DIR holds a report of a fault of ours
#
# Every report in DIR fails the check. DIR/damaged takes the AddressSanitizer
# reports of test programs that hand the HDF4 library damaged products or
# failing writes on purpose (tests/CMakeLists.txt names them): there, a fault
# inside the library, which the tool runs in a child process that may die,
# is the library's. Such a report is listed and passes when it happened in
# libdfalt or libmfhdfalt (its first frame outside the sanitizer runtime is
# there), or when it has no frame at all: the stack was overwritten, which
# our instrumented code would have been stopped before doing. Any other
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
[ "$action" = check ] || { echo "usage: $0 clear|check DIR" >&2; exit 2; }

# Where a report happened: "library", "frameless" or "ours".
where() {
    awk '
        /^ *#[0-9]+ / {
            frames++
            if (decided) next
            if ($0 ~ /libsanitizer\/|\/libasan\.so|\/libubsan\.so| in __interceptor_| in __asan_| in __sanitizer/) next
            decided = 1
            place = ($0 ~ /\/lib(df|mfhdf)alt\.so/) ? "library" : "ours"
        }
        END { print frames == 0 ? "frameless" : (decided ? place : "ours") }
    ' "$1"
}

ours=0 library=0
shopt -s nullglob
for report in "$dir"/* "$dir"/damaged/*; do
    [ -f "$report" ] || continue
    kind=ours
    if [ "$(dirname "$report")" = "$dir/damaged" ]; then
        kind=$(where "$report")
    fi
    if [ "$kind" = ours ]; then
        ours=$((ours + 1))
        echo "=== ${report#$dir/}"
        cat "$report"
    else
        library=$((library + 1))
        summary=$(grep -m1 -E 'ERROR: |CHECK failed' "$report" | sed 's/^==[0-9]*==//' | cut -c1-100)
        frame=$(grep -m1 -E '/lib(df|mfhdf)alt\.so' "$report" | sed 's/^ *#[0-9]* 0x[0-9a-f]* in //' || true)
        echo "in the HDF4 library ($kind): ${report#$dir/}: $summary ${frame:+at $frame}"
    fi
done
echo "sanitizer reports: $ours of ours, $library of the HDF4 library on damaged products"
[ "$ours" -eq 0 ]
