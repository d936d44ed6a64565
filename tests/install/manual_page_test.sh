#!/usr/bin/env bash
# The manual page: it renders without a warning; it names both commands, in
# NAME (one whatis entry each) and in SYNOPSIS; and it names every global
# attribute that a shipped template of either set reads, at the start of a
# line of its own (its type follows after a tab), so that the page follows the
# templates.
# It also shows every line the tool prints (messages/messages.hpp) and every
# reason it gives for not using a journal (store/journal.cpp).
# usage: manual_page_test.sh MANPAGE TEMPLATES_DIR [SOURCE_DIR]
set -euo pipefail
manpage=$1 templates=$2 sources=${3:-}
. "$(dirname "$0")/common.sh"

# Values the tool fills itself; every other placeholder is a global attribute.
builtin=" NSCANS 2NSCANS 10NSCANS 20NSCANS 40NSCANS NFRAMES 2NFRAMES 4NFRAMES GEODIM "

# The page's lines without what follows a tab, and with the escapes an
# attribute name may be written with undone.
text=$(sed -e 's/\t.*//' -e 's/\\-/-/g' -e 's/\\(aq/'"'"'/g' -e 's/\\&//g' -e 's/\\%//g' "$manpage")
missing=()
while IFS= read -r name; do
    case $builtin in *" $name "*) continue ;; esac
    grep -qxF -- "$name" <<<"$text" || missing+=("$name")
done < <(cat "$templates"/*.StructMetadata "$templates"/*.CoreMetadata \
             "$templates"/*.ArchiveMetadata "$templates"/aqua/*.CoreMetadata \
             "$templates"/aqua/*.ArchiveMetadata 2>/dev/null |
         grep -o '\$([^)]*)' | sed 's/^\$(//; s/)$//' | LC_ALL=C sort -u)
[ ${#missing[@]} -eq 0 ] || fail "the manual page does not name these template attributes: $(printf '[%s] ' "${missing[@]}")"

# The lines of a section (.SH NAME) up to the next one, escapes undone.
section() {
    sed -n "/^\\.SH $1\$/,/^\\.SH /p" "$manpage" | sed '1d;$d' | sed -e 's/\\-/-/g'
}
synopsis=$(section SYNOPSIS)
for command in swathnote swathnote-aqua; do
    grep -qxF ".B $command" <<<"$synopsis" || fail "SYNOPSIS does not show $command:
$synopsis"
done

# The names the whatis database takes from the page, one entry a command.
if command -v lexgrog >/dev/null; then
    entries=$(lexgrog "$manpage" | sed 's/^[^:]*: "//; s/ - .*//')
else
    echo "lexgrog not installed: NAME read without it"
    entries=$(section NAME | grep -v '^\.' | sed 's/ - .*//')
fi
[ "$entries" = $'swathnote\nswathnote-aqua' ] || fail "NAME gives these entries, expected swathnote and swathnote-aqua:
$entries"

# Each piece of a message between its conversions and line breaks stands in
# the page, with the page's fonts and escapes undone.
if [ -n "$sources" ]; then
    page_text=$(sed -e 's/\\f[BIRP]//g' -e 's/\\-/-/g' -e 's/\\e/\\/g' -e 's/\\&//g' "$manpage")
    missing=()
    while IFS= read -r piece; do
        [ ${#piece} -ge 3 ] || continue
        grep -qF -- "$piece" <<<"$page_text" || missing+=("$piece")
    done < <(grep -o '"\([^"\\]\|\\.\)*"' "$sources/messages/messages.hpp" |
             sed -e 's/^"//' -e 's/"$//' -e 's/\\"/"/g' -e 's/%s/\n/g' -e 's/%d/\n/g' -e 's/%llu/\n/g' -e 's/%lld/\n/g' -e 's/%u/\n/g' |
             sed -e 's/\\n/\n/g' | tr -s '\n' | sed -e 's/^ *//' -e 's/ *$//'
             sed -n '/case JournalProblem::/{n;s/^ *return "\(.*\)";$/\1/p}' "$sources/store/journal.cpp")
    [ ${#missing[@]} -eq 0 ] || fail "the manual page does not show these parts of the tool's messages: $(printf '[%s] ' "${missing[@]}")"
fi

if command -v groff >/dev/null; then
    warnings=$(groff -man -Tutf8 -ww -z "$manpage" 2>&1) || fail "groff failed: $warnings"
    [ -z "$warnings" ] || fail "groff warns about the manual page:
$warnings"
else
    echo "groff not installed: rendering not checked"
fi
echo "manual page test passed"
