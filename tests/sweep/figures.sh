#!/usr/bin/env bash
# The figures of the mutation sweep (sweep_test), each part's as its case
# wrote them, added up by kind and over all:
#
#   figures.sh DIR PART...     PART: KIND_REGION, as the cases are named
#
# Fails when a part wrote none, as a case that did not run to its end.
set -euo pipefail
dir=$1
shift
missing=0
for part in "$@"; do
    if [ ! -s "$dir/$part.txt" ]; then
        echo "no figures from $part"
        missing=$((missing + 1))
    fi
done
cat "$dir"/*.txt 2>/dev/null | awk '
    function line(label, k) {
        printf "%-22s products %5d, converted %5d, refused byte-identical %5d, ended at the worker'"'"'s CPU limit %3d, memory limit %3d, timed out %3d, failures %3d, outliving %d\n",
            label, n[k], c[k], r[k], l[k], m[k], t[k], f[k], o[k]
    }
    {
        for (i = 0; i < 2; i++) {
            k = i ? "all" : $1
            n[k] += $3; c[k] += $4; r[k] += $5; l[k] += $6; m[k] += $7; t[k] += $8; f[k] += $9; o[k] += $10
        }
        if (!($1 in seen)) { seen[$1] = 1; order[++kinds] = $1 }
        parts[$1] = parts[$1] sprintf("  %-18s %5d %5d %5d %3d %3d %3d %3d %d\n", $2, $3, $4, $5, $6, $7, $8, $9, $10)
    }
    END {
        print "mutation sweep, by kind (and by region: products, converted, refused, ended at the worker'"'"'s CPU limit and at its memory limit, timed out, failures, outliving):"
        for (i = 1; i <= kinds; i++) { line(order[i], order[i]); printf "%s", parts[order[i]] }
        line("in all", "all")
    }'
[ "$missing" -eq 0 ]
