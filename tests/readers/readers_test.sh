#!/usr/bin/env bash
# Readers that do not read StructMetadata.0 find a converted product's
# dimensions by the archive's names, and the same programs fail on the
# product as the chain left it: a pyhdf program that looks each swath
# field's dimensions up by "<dimension>:<swath>" with the swath's sizes
# (archive_names.py), and NCL opening the product as plain HDF4, which spells
# ':' and '*' as '_' (dimension_names.ncl). Level-1A has no swath, and its
# names are left as they were.
# usage: readers_test.sh pyhdf|ncl TOOL MAKE_PRODUCT DIR
set -euo pipefail
reader=$1 tool=$2 make_product=$3 dir=$4
here=$(cd "$(dirname "$0")" && pwd)
scans=3
rm -rf "$dir" && mkdir -p "$dir"
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# The field NCL is asked about in each kind, and the names it must print.
ncl_field() {
    case $1 in
        MOD03) echo "Latitude nscans_10_MODIS_Swath_Type_GEO mframes_MODIS_Swath_Type_GEO" ;;
        MOD021KM) echo "EV_1KM_RefSB Band_1KM_RefSB_MODIS_SWATH_Type_L1B 10_nscans_MODIS_SWATH_Type_L1B Max_EV_frames_MODIS_SWATH_Type_L1B" ;;
        MOD02HKM) echo "EV_250_Aggr500_RefSB Band_250M_MODIS_SWATH_Type_L1B 20_nscans_MODIS_SWATH_Type_L1B 2_Max_EV_frames_MODIS_SWATH_Type_L1B" ;;
        MOD02QKM) echo "Longitude 10_nscans_MODIS_SWATH_Type_L1B Max_EV_frames_MODIS_SWATH_Type_L1B" ;;
    esac
}

# Whether the reader finds the archive's names in the product.
reads() {
    local kind=$1 product=$2
    case $reader in
        pyhdf)
            /usr/bin/python3 "$here/archive_names.py" "$kind" "$scans" "$product" ;;
        ncl)
            local wanted field names
            read -r field wanted <<<"$(ncl_field "$kind")"
            names=$(ncl -Q -n "granule=\"$product\"" "variable=\"$field\"" "$here/dimension_names.ncl" 2>&1 | tr '\n' ' ')
            echo "$kind $field: $names"
            [ "$names" = "$wanted " ] ;;
    esac
}

for kind in MOD01 MOD03 MOD021KM MOD02HKM MOD02QKM; do
    chain=$dir/$kind.chain.hdf converted=$dir/$kind.hdf
    "$make_product" "$kind" "$scans" "$chain" >/dev/null
    cp "$chain" "$converted"
    "$tool" "$converted" >"$dir/$kind.out" || fail "$kind: the tool exited with $?: $(cat "$dir/$kind.out")"
    if [ "$kind" = MOD01 ]; then
        [ "$reader" = pyhdf ] || continue
        [ "$(/usr/bin/python3 "$here/archive_names.py" --list "$converted")" = \
          "$(/usr/bin/python3 "$here/archive_names.py" --list "$chain")" ] || fail "MOD01: its dimensions were renamed"
        continue
    fi
    reads "$kind" "$converted" || fail "$kind: $reader does not find the archive's names in the converted product"
    if reads "$kind" "$chain" >"$dir/$kind.chain.out"; then
        fail "$kind: $reader finds the archive's names in the product as the chain left it"
    else
        echo "$kind, as the chain left it: $(head -1 "$dir/$kind.chain.out")"
    fi
done
[ $failed -eq 0 ] && echo "$reader finds every kind's dimensions by the archive's names once converted, and none before"
exit $failed
