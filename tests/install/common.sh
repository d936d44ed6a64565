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

# The files an installation holds, relative to its prefix, sorted: the two
# launchers, the tool and its worker with every shipped Terra template beside
# them, the Aqua directory with its entry point, Aqua's core and archive
# metadata and the swath templates of templates/, the manual page under both
# names, the copyright file and, when the templates directory describes the
# templates, that note.
expected_files() {
    local templates=$1 file
    {
        echo bin/swathnote
        echo bin/swathnote-aqua
        echo lib/swathnote/swathnote
        echo lib/swathnote/swathnote-worker
        echo lib/swathnote/aqua/swathnote
        for file in "$templates"/*.StructMetadata "$templates"/*.CoreMetadata \
                    "$templates"/*.ArchiveMetadata "$templates"/*.DataVGroup; do
            if [ -e "$file" ]; then echo "lib/swathnote/${file##*/}"; fi
        done
        for file in "$templates"/aqua/*.CoreMetadata "$templates"/aqua/*.ArchiveMetadata \
                    "$templates"/*.StructMetadata "$templates"/*.DataVGroup; do
            if [ -e "$file" ]; then echo "lib/swathnote/aqua/${file##*/}"; fi
        done
        echo share/man/man1/swathnote.1.gz
        echo share/man/man1/swathnote-aqua.1.gz
        echo share/doc/swathnote/copyright
        if [ -e "$templates/README.md" ]; then echo share/doc/swathnote/templates.md; fi
    } | LC_ALL=C sort
}

# Checks the Aqua side of an installation under $1 (a prefix): the entry point
# is the relative link ../swathnote, the swath templates are Terra's, the Aqua
# metadata those of the repository's Aqua set, and swathnote-aqua(1) is the
# page itself.
check_aqua_layout() {
    local root=$1 templates=$2 file
    [ "$(readlink "$root/lib/swathnote/aqua/swathnote")" = ../swathnote ] ||
        fail "lib/swathnote/aqua/swathnote is not a link to ../swathnote: $(ls -l "$root/lib/swathnote/aqua/swathnote")"
    for file in "$templates"/*.StructMetadata "$templates"/*.DataVGroup; do
        cmp -s "$file" "$root/lib/swathnote/aqua/${file##*/}" ||
            fail "lib/swathnote/aqua/${file##*/} is not ${file##*/} of templates/"
    done
    for file in "$templates"/aqua/*; do
        cmp -s "$file" "$root/lib/swathnote/aqua/${file##*/}" ||
            fail "lib/swathnote/aqua/${file##*/} is not the Aqua ${file##*/}"
    done
    [ "$(readlink "$root/share/man/man1/swathnote-aqua.1.gz")" = swathnote.1.gz ] ||
        fail "swathnote-aqua.1.gz is not a link to swathnote.1.gz"
}

# Checks that the product's core metadata carries the SHORTNAME and platform
# given, and not the other platform (a cheap look at the bytes; tests/eos
# parses the text).
check_platform() {
    local product=$1 shortname=$2 platform=$3 other=Aqua value
    [ "$platform" = Aqua ] && other=Terra
    for value in "$shortname" "$platform"; do
        grep -aqE "VALUE += \"$value\"\$" "$product" || fail "$product holds no value \"$value\""
    done
    if grep -aqE "VALUE += \"$other\"\$" "$product"; then fail "$product holds the value \"$other\""; fi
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
