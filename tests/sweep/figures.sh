#!/usr/bin/env bash
# The figures of the mutation sweep (sweep_test), each part's as its case
# wrote them, added up for each run (every layer of the worker, or one
# alone) by kind and over all, with what stopped the products that were not
# converted:
#
#   figures.sh DIR FILE...     FILE: KIND_REGION for the run with every layer,
#                              LAYER-KIND_REGION for one alone, as sweep_test.cpp
#                              names them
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
for part in "$@"; do
    [ -s "$dir/$part.txt" ] && cat "$dir/$part.txt"
done | awk '
    function line(label, k) {
        printf "%-22s products %5d, converted %5d, refused byte-identical %5d, ended at the worker'"'"'s CPU limit %3d, memory limit %3d, timed out %3d, failures %3d, outliving %d\n",
            label, n[k], c[k], r[k], l[k], m[k], t[k], f[k], o[k]
    }
    function stops(label, k) {
        printf "%-22s converted %5d; stopped by the screen %5d, the write guard %5d, the verifying open (or the library failing after the store) %3d, the read-back %5d, the worker'"'"'s limits %3d, the library before the store %3d, refused for what it holds %5d, not opened or not a MODIS product %5d; left changed in place, where the journal holds nothing %3d\n",
            label, c[k], s[k, 1], s[k, 2], s[k, 3], s[k, 4], s[k, 5], s[k, 6], s[k, 7], s[k, 8], w[k]
    }
    {
        run = $1
        if (!(run in seen_run)) { seen_run[run] = 1; runs[++nruns] = run }
        for (i = 0; i < 2; i++) {
            k = i ? run : run SUBSEP $2
            n[k] += $4; c[k] += $5; r[k] += $6; l[k] += $7; m[k] += $8; t[k] += $9; f[k] += $10; o[k] += $11
            for (j = 1; j <= 8; j++) s[k, j] += $(11 + j)
            w[k] += $20
        }
        if (!((run, $2) in seen)) { seen[run, $2] = 1; order[run, ++kinds[run]] = $2 }
        parts[run, $2] = parts[run, $2] sprintf("  %-18s %5d %5d %5d %3d %3d %3d %3d %d\n", $3, $4, $5, $6, $7, $8, $9, $10, $11)
    }
    END {
        for (x = 1; x <= nruns; x++) {
            run = runs[x]
            printf "mutation sweep, %s, by kind (and by region: products, converted, refused, ended at the worker'"'"'s CPU limit and at its memory limit, timed out, failures, outliving):\n", run
            for (i = 1; i <= kinds[run]; i++) {
                kind = order[run, i]
                line(kind, run SUBSEP kind); printf "%s", parts[run, kind]
            }
            line("in all", run)
        }
        print "what stopped each product, by run:"
        for (x = 1; x <= nruns; x++) stops(runs[x], runs[x])
    }'
[ "$missing" -eq 0 ]
