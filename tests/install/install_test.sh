#!/usr/bin/env bash
# Installs the build tree into a temporary DESTDIR, as `make install` does,
# and runs the installed command as a station runs it: found through PATH,
# from another directory, on a sample product.
# usage: install_test.sh CMAKE BUILD_DIR MAKE_PRODUCT TEMPLATES_DIR
set -euo pipefail
cmake=$1 build=$2 make_product=$3 templates=$4
. "$(dirname "$0")/common.sh"
make_work_dir

# Installs into $work/<name> under the prefix; sets root (DESTDIR + prefix).
install_into() {
    local name=$1 prefix=$2 log
    root="$work/$name$prefix"
    log=$(DESTDIR="$work/$name" "$cmake" --install "$build" --prefix "$prefix" 2>&1) ||
        fail "install into $work/$name failed:
$log"
}

# The layout: nothing but the launcher, the tool and its templates, the manual
# page; the two programs executable.
check_layout() {
    local found expected
    found=$(cd "$root" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
    expected=$(expected_files "$templates")
    [ "$found" = "$expected" ] || fail "installed files differ from the expected ones:
$(diff <(echo "$expected") <(echo "$found"))"
    [ -x "$root/bin/swathnote" ] || fail "launcher not executable"
    [ -x "$root/lib/swathnote/swathnote" ] || fail "tool not executable"
}

# Templates in the current directory that a run must not read: a launcher that
# started the tool by a bare name would take these.
plant_decoys() {
    local dir=$1 file
    mkdir -p "$dir"
    for file in "$root"/lib/swathnote/MOD*; do
        printf 'DECOY %s\n' "${file##*/}" >"$dir/${file##*/}"
    done
}

# Runs `swathnote ARGS...` found through PATH=$1, in directory $2.
run_from_path() {
    local path=$1 dir=$2
    shift 2
    capture env -C "$dir" PATH="$path:$PATH" swathnote "$@"
}

# --- Default prefix -------------------------------------------------------
install_into stage /usr/local
check_layout

station="$work/station run"
plant_decoys "$station"
"$make_product" MOD021KM 3 "$station/granule one.hdf"
run_from_path "$root/bin" "$station" "granule one.hdf"
check_converted "$station/granule one.hdf"
if grep -aq DECOY "$station/granule one.hdf" || grep -q DECOY <<<"$output"; then
    fail "the run read the templates of the current directory"
fi

# No argument reaches the tool as none (an empty one would be a file name).
run_from_path "$root/bin" "$station"
[ "$code" -eq 1 ] || fail "without argument: exit code $code, expected 1:
$output"
grep -qxF "Usage: swathnote mod_product_file" <<<"$output" || fail "no usage line:
$output"

# A file that is no product: the tool's exit code 2 comes through.
echo "not a product" >"$station/notes.txt"
run_from_path "$root/bin" "$station" notes.txt
[ "$code" -eq 2 ] || fail "on a text file: exit code $code, expected 2:
$output"
grep -qF "ERROR: File notes.txt " <<<"$output" || fail "no rejection message:
$output"

# Started through a symbolic link in another directory of PATH.
mkdir "$work/links"
ln -s "$root/bin/swathnote" "$work/links/swathnote"
"$make_product" MOD021KM 3 "$station/granule two.hdf"
run_from_path "$work/links" "$station" "granule two.hdf"
check_converted "$station/granule two.hdf"

# --- Another prefix, with a blank ------------------------------------------
# The tool sees the installed directory itself as its path: a missing
# template is reported there, not under bin/ or the current directory.
install_into other "/opt/station tools"
check_layout
rm "$root/lib/swathnote/MOD021KM.ArchiveMetadata"
"$make_product" MOD021KM 3 "$station/granule three.hdf"
run_from_path "$root/bin" "$station" "granule three.hdf"
[ "$code" -eq 0 ] || fail "with a template missing: exit code $code, expected 0:
$output"
tool_dir=$(cd "$root/lib/swathnote" && pwd -P)
grep -qxF "[$tool_dir/MOD021KM.ArchiveMetadata]" <<<"$output" ||
    fail "the missing template is not reported at $tool_dir:
$output"
grep -qxF "ArchiveMetadata was not written" <<<"$output" || fail "no 'not written' line:
$output"
grep -qxF "Append CoreMetadata"$' \t:OK' <<<"$output" || fail "core metadata not appended:
$output"

echo "install test passed"
