# Shared by the install and package tests: sourced, not run.

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# A fresh work directory, removed when the test ends. Its name holds a blank,
# so that every path the launcher and the tool handle holds one.
make_work_dir() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/swathnote install.XXXXXX")
    trap 'rm -rf "$work"' EXIT
}

# The files an installation holds, relative to its prefix, sorted: the
# launcher, the tool with every shipped template beside it, the manual page
# and, when the templates directory describes the templates, that note.
expected_files() {
    local templates=$1 file
    {
        echo bin/swathnote
        echo lib/swathnote/swathnote
        for file in "$templates"/*.StructMetadata "$templates"/*.CoreMetadata \
                    "$templates"/*.ArchiveMetadata "$templates"/*.DataVGroup; do
            if [ -e "$file" ]; then echo "lib/swathnote/${file##*/}"; fi
        done
        echo share/man/man1/swathnote.1.gz
        if [ -e "$templates/README.md" ]; then echo share/doc/swathnote/templates.md; fi
    } | LC_ALL=C sort
}

# Runs a command; its standard output lands in $output, its exit code in $code.
capture() {
    code=0
    output=$("$@") || code=$?
}

# Checks that `output` and the product show a complete 1 km Level-1B run:
# every metadata attribute appended, the swath made and every field of the
# list linked, nothing refused, and the attributes and vgroups in the file.
check_converted() {
    local product=$1 word attribute
    [ "$code" -eq 0 ] || fail "exit code $code, expected 0; output:
$output"
    for word in StructMetadata CoreMetadata ArchiveMetadata; do
        grep -qxF "Append $word"$' \t:OK' <<<"$output" || fail "no 'Append $word' line in:
$output"
    done
    grep -qxF "OK: Vgroup MODIS_SWATH_Type_L1B created" <<<"$output" ||
        fail "swath not reported as created:
$output"
    if grep -q 'ERROR' <<<"$output"; then fail "errors reported:
$output"; fi

    local attributes
    attributes=$(hdp dumpsds -h "$product") || fail "hdp cannot read $product"
    for attribute in HDFEOSVersion StructMetadata.0 CoreMetadata.0 ArchiveMetadata.0; do
        grep -qE "Attr[0-9]+: Name = ${attribute//./\\.}\$" <<<"$attributes" ||
            fail "$product holds no global attribute $attribute"
    done
    grep -aqF 'HDFEOS_V2.6' "$product" || fail "$product holds no HDFEOS_V2.6"
    local vgroups
    vgroups=$(hdp dumpvg "$product") || fail "hdp cannot read the vgroups of $product"
    grep -qF 'name = MODIS_SWATH_Type_L1B; class = SWATH;' <<<"$vgroups" ||
        fail "$product holds no MODIS_SWATH_Type_L1B vgroup of class SWATH"
}
