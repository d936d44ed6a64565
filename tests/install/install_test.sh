#!/usr/bin/env bash
# Installs the build tree into a temporary DESTDIR, as `make install` does,
# and runs the installed commands as a station runs them: found through PATH,
# from another directory, on sample products; swathnote-aqua also under the
# read-back tests of the Aqua set (EOS_TEST), and both in doc/batch.md's
# example for a directory of Terra and Aqua granules.
# usage: install_test.sh CMAKE BUILD_DIR MAKE_PRODUCT TEMPLATES_DIR EOS_TEST BATCH_DOC
set -euo pipefail
cmake=$1 build=$2 make_product=$3 templates=$4 eos_test=$5 batchdoc=$6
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

# The layout: nothing but the launchers, the tool and its templates, the Aqua
# set with its entry point, the manual page; the programs executable.
check_layout() {
    local found expected
    found=$(cd "$root" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
    expected=$(expected_files "$templates")
    [ "$found" = "$expected" ] || fail "installed files differ from the expected ones:
$(diff <(echo "$expected") <(echo "$found"))"
    [ -x "$root/bin/swathnote" ] || fail "launcher not executable"
    [ -x "$root/bin/swathnote-aqua" ] || fail "Aqua launcher not executable"
    [ -x "$root/lib/swathnote/swathnote" ] || fail "tool not executable"
    [ -x "$root/lib/swathnote/swathnote-worker" ] || fail "worker not executable"
    check_aqua_layout "$root" "$templates"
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

# Runs `swathnote-aqua ARGS...` likewise.
run_aqua_from_path() {
    local path=$1 dir=$2
    shift 2
    capture env -C "$dir" PATH="$path:$PATH" swathnote-aqua "$@"
}

# The read-back tests of the Aqua set (ECS tree, GDAL, HDF-EOS2) with the
# Aqua command $1 in place of the build's entry point.
run_aqua_readback() {
    local command=$1 log
    log=$(SWATHNOTE_AQUA_COMMAND="$command" "$eos_test" --gtest_filter='Aqua*' 2>&1) ||
        fail "the Aqua read-back tests fail with $command:
$log"
    grep -qE '^\[  PASSED  \] [1-9][0-9]* tests?\.' <<<"$log" || fail "no Aqua read-back test ran:
$log"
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
check_platform "$station/granule one.hdf" MOD021KM Terra

# The Aqua command, the same way, on an Aqua granule: the same messages,
# Aqua's values.
"$make_product" MYD021KM 3 "$station/aqua granule.hdf"
run_aqua_from_path "$root/bin" "$station" "aqua granule.hdf"
check_converted "$station/aqua granule.hdf"
if grep -aq DECOY "$station/aqua granule.hdf" || grep -q DECOY <<<"$output"; then
    fail "the Aqua run read the templates of the current directory"
fi
check_platform "$station/aqua granule.hdf" MYD021KM Aqua
run_aqua_readback "$root/bin/swathnote-aqua"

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

# --- A directory of Terra and Aqua granules ---------------------------------
# doc/batch.md's batch on one machine, as written there, on granules of
# both named as MODIS granules are named: it picks the command by the name.
. "$(dirname "$0")/../batch/common.sh"
example=$(example "one machine")
grep -qF 'parallel -a granules' <<<"$example" || fail "no batch example found in $batchdoc:
$example"
mixed="$work/mixed granules"
mkdir "$mixed" "$work/mixed batch"
for kind in MOD01 MOD03 MOD021KM MOD02HKM MOD02QKM; do
    for prefix in MOD MYD; do
        "$make_product" "$prefix${kind#MOD}" 2 "$mixed/$prefix${kind#MOD}.A2026349.1200.061.2026349131502.hdf"
    done
done
capture env -C "$station" PATH="$root/bin:$PATH" granules="$mixed" batch="$work/mixed batch" bash -c "$example"
[ "$code" -eq 0 ] || fail "the example ends with exit code $code:
$output
$(cat "$work/mixed batch/swathnote.log")"
for kind in MOD01 MOD03 MOD021KM MOD02HKM MOD02QKM; do
    check_platform "$mixed/$kind.A2026349.1200.061.2026349131502.hdf" "$kind" Terra
    check_platform "$mixed/MYD${kind#MOD}.A2026349.1200.061.2026349131502.hdf" "MYD${kind#MOD}" Aqua
done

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

# The Aqua command reads the Aqua directory, through its link, not the
# directory the link points into.
rm "$root/lib/swathnote/aqua/MOD021KM.CoreMetadata"
"$make_product" MYD021KM 3 "$station/granule four.hdf"
run_aqua_from_path "$root/bin" "$station" "granule four.hdf"
[ "$code" -eq 0 ] || fail "with an Aqua template missing: exit code $code, expected 0:
$output"
grep -qxF "[$tool_dir/aqua/MOD021KM.CoreMetadata]" <<<"$output" ||
    fail "the missing Aqua template is not reported at $tool_dir/aqua:
$output"
grep -qxF "Append ArchiveMetadata"$' \t:OK' <<<"$output" || fail "archive metadata not appended:
$output"

echo "install test passed"
