# The package test's checks of the files Debian asks of a package: sourced,
# not run. Needs common.sh (fail).

# Checks the packaged copyright file under $1 (the extracted package) against
# the source $2, and its form (Debian's machine-readable copyright format): a
# header naming the format and the upstream name; Files paragraphs, each with
# Copyright and License; every licence a Files paragraph names given its text
# in a License paragraph of its own, and every such paragraph named; every
# Files pattern but * naming a file of the package.
check_copyright() {
    local root=$1 source=$2 copyright=$1/usr/share/doc/swathnote/copyright problems
    [ -f "$copyright" ] && [ ! -L "$copyright" ] || fail "no copyright file in the package"
    cmp -s "$copyright" "$source" || fail "the packaged copyright file is not $source"
    problems=$(awk -v root="$root" '
        function field_end() {
            if (name == "License" && files && length(text) > 0) inline = 1
            name = ""
        }
        function paragraph_end(   n, i, parts, pattern) {
            field_end()
            if (count == 0) return
            count = 0
            if (number == 1) {
                if (format != "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
                    print "header: Format is \"" format "\""
                if (upstream == "") print "header: no Upstream-Name"
            } else if (files) {
                if (!has_copyright) print "Files: " files ": no Copyright"
                if (license == "") print "Files: " files ": no License"
                n = split(license, parts, / (and|or) /)
                for (i = 1; i <= n; i++) if (!inline) used[parts[i]] = "Files: " files
                n = split(files, parts, /[ \t]+/)
                for (i = 1; i <= n; i++) {
                    pattern = parts[i]
                    if (pattern != "" && pattern != "*" && system("test -e \"" root "/" pattern "\""))
                        print "Files: " pattern ": no such file in the package"
                }
            } else if (license != "") {
                if (length(text) == 0) print "License: " license ": no text"
                if (license in given) print "License: " license ": given twice"
                given[license] = 1
            } else print "paragraph " number ": neither Files nor License"
            files = ""; license = ""; has_copyright = 0; inline = 0
        }
        /^[ \t]*$/ { paragraph_end(); next }
        /^[ \t]/ { if (name != "") text = text $0; next }
        {
            if (count++ == 0) number++
            field_end()
            name = $0; sub(/:.*/, "", name)
            value = $0; sub(/^[^:]*:[ \t]*/, "", value)
            text = ""
            if (name == "Format") format = value
            if (name == "Upstream-Name") upstream = value
            if (name == "Files") files = value
            if (name == "Copyright") has_copyright = 1
            if (name == "License") license = value
        }
        END {
            paragraph_end()
            for (l in used) if (!(l in given)) print used[l] ": licence " l " has no License paragraph"
            for (l in given) if (!(l in used)) print "License: " l ": named by no Files paragraph"
        }' "$copyright")
    [ -z "$problems" ] || fail "the copyright file:
$problems"
}

# Checks the packaged changelog $1: compressed as Debian compresses one (gzip
# at its best, no name or time in the header), and its latest entry that of
# version $2 of swathnote, signed by the maintainer $3.
check_changelog() {
    local changelog=$1 version=$2 maintainer=$3 header parsed
    [ -f "$changelog" ] || fail "no changelog.gz in the package"
    header=$(od -An -tx1 -N10 "$changelog" | tr -d ' \n')
    # ID 1f8b, deflate (08), no flags (00), time 0, XFL 02 (slowest, best).
    [ "${header:0:16}" = 1f8b080000000000 ] || fail "changelog.gz header $header holds a name or a time"
    [ "${header:16:2}" = 02 ] || fail "changelog.gz not compressed at gzip's best (XFL ${header:16:2})"
    parsed=$(gzip -dc "$changelog" | dpkg-parsechangelog -l - 2>&1) ||
        fail "dpkg-parsechangelog cannot read the changelog: $parsed"
    entry() { sed -n "s/^$1: //p" <<<"$parsed"; }
    [ "$(entry Source)" = swathnote ] || fail "changelog is of $(entry Source)"
    [ "$(entry Version)" = "$version" ] ||
        fail "the changelog's latest entry is of version $(entry Version), the package's $version"
    [ "$(entry Maintainer)" = "$maintainer" ] ||
        fail "the changelog's latest entry is signed by $(entry Maintainer), the package's maintainer is $maintainer"
}

# Checks lintian's overrides $1: exactly the overrides $2 (one a line), in
# any order, each in a paragraph that opens with its reason in comments.
check_overrides() {
    local overrides=$1 expected=$2 found unexplained
    found=$(grep -v -e '^#' -e '^[[:space:]]*$' "$overrides" | LC_ALL=C sort)
    [ "$found" = "$(LC_ALL=C sort <<<"$expected")" ] || fail "lintian overrides differ from the expected ones:
$(diff <(LC_ALL=C sort <<<"$expected") <(echo "$found"))"
    unexplained=$(awk '
        /^[ \t]*$/ { reason = 0; next }
        /^#/ { reason = 1; next }
        !reason { print }' "$overrides")
    [ -z "$unexplained" ] || fail "lintian overrides with no reason above them:
$unexplained"
}
