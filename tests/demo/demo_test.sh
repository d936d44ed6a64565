#!/usr/bin/env bash
# `make demo` on a machine that has only the demo's packages
# (scripts/install-deps demo):
#   demo_test.sh SOURCE_DIR WORK_DIR JOBS
# Copies the source tree (its files, without build directories) to WORK_DIR,
# and runs `make demo JOBS=JOBS` there in a private mount namespace where
# what only the tests use is hidden: the Python modules pyhdf, h5py and
# satpy behind empty directories, the programs ncl, valgrind, parallel,
# strace, rsync, mkfs.xfs and mkfs.btrfs behind /dev/null (no longer
# executable), and GoogleTest's and HDF-EOS2's headers, libraries and CMake
# files likewise; apt-get and sudo are stand-ins that fail, so that the
# demo cannot install what it lacks. Then checks that the tool, its worker
# and make_product were built and nothing of the tests, and that the demo
# converted its products. The namespace, and every mount in it, ends with
# the run. Exits 77 (reported as skipped) with one line where it cannot
# make the namespace.
set -uo pipefail

source_dir=$1
work=$2
jobs=${3:-2}
skip=77

skip() {
    echo "demo without the tests' packages: skipped: $*"
    exit $skip
}

[ "$(id -u)" -eq 0 ] || skip "a private mount namespace needs root"
command -v unshare >/dev/null || skip "unshare is not installed"
why=$(unshare -m --propagation private true 2>&1) || skip "cannot make a private mount namespace: ${why//$'\n'/ }"

rm -rf "$work"
mkdir -p "$work/tree" "$work/empty"
# The tree's files as git knows them (tracked, and new ones not ignored),
# or, outside a git checkout, the source directory without its build
# directories and demo output.
if git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
    (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
        tar --null -T - --ignore-failed-read -cf -) | tar -xf - -C "$work/tree" || exit 1
else
    tar -C "$source_dir" --exclude='./build*' --exclude=./demo --exclude=./.git -cf - . |
        tar -xf - -C "$work/tree" || exit 1
fi
[ -f "$work/tree/Makefile" ] || { echo "demo test: no Makefile in the copy of $source_dir"; exit 1; }

cat >"$work/refuse" <<'STANDIN'
#!/bin/sh
echo "demo test: the demo ran $(basename "$0") $*: it must not install anything" >&2
exit 1
STANDIN
chmod 0755 "$work/refuse"

# What to hide, as the files or directories that exist on this machine.
hidden_dirs=()
hidden_files=()
for module in pyhdf h5py satpy; do
    for python in /usr/bin/python3 $(command -v python3); do
        where=$("$python" -c "import importlib.util, sys
found = importlib.util.find_spec(sys.argv[1])
print(found.submodule_search_locations[0] if found and found.submodule_search_locations else found.origin if found else '')" \
            "$module" 2>/dev/null) || continue
        [ -d "$where" ] && hidden_dirs+=("$(realpath "$where")")
        [ -f "$where" ] && hidden_files+=("$where")
    done
done
for program in ncl valgrind parallel strace rsync mkfs.xfs mkfs.btrfs; do
    for dir in /usr/local/sbin /usr/local/bin /usr/sbin /usr/bin /sbin /bin; do
        [ -e "$dir/$program" ] && hidden_files+=("$(realpath "$dir/$program")")
    done
done
for dir in /usr/include/gtest /usr/include/gmock /usr/lib/x86_64-linux-gnu/cmake/GTest \
           /usr/include/x86_64-linux-gnu/hdf; do
    [ -d "$dir" ] && hidden_dirs+=("$dir")
done
for file in /usr/lib/x86_64-linux-gnu/lib{gtest,gtest_main,gmock,gmock_main}.a \
            /usr/lib/x86_64-linux-gnu/libhdfeos.a /usr/include/hdf/HdfEosDef.h; do
    [ -e "$file" ] && hidden_files+=("$(realpath "$file")")
done
refused=()
for program in apt-get apt sudo; do
    for dir in /usr/bin /bin /usr/sbin /sbin; do
        [ -e "$dir/$program" ] && refused+=("$(realpath "$dir/$program")")
    done
done
# (/bin and /usr/bin are one directory on a merged /usr.)
unique() { [ $# -eq 0 ] || printf '%s\n' "$@" | sort -u; }
mapfile -t hidden_dirs < <(unique "${hidden_dirs[@]}")
mapfile -t hidden_files < <(unique "${hidden_files[@]}")
mapfile -t refused < <(unique "${refused[@]}")

export work jobs
log=$work/make-demo.log
# Inside the namespace: the mounts, a check that each took, and the demo.
unshare -m --propagation private bash -s -- "${#hidden_dirs[@]}" "${hidden_dirs[@]}" \
    "${#hidden_files[@]}" "${hidden_files[@]}" "${refused[@]}" >"$log" 2>&1 <<'INSIDE'
set -u
count=$1; shift
dirs=("${@:1:$count}"); shift "$count"
count=$1; shift
files=("${@:1:$count}"); shift "$count"
refused=("$@")
for dir in "${dirs[@]}"; do mount --bind "$work/empty" "$dir" || exit 90; done
for file in "${files[@]}"; do mount --bind /dev/null "$file" || exit 90; done
for program in "${refused[@]}"; do mount --bind "$work/refuse" "$program" || exit 90; done
for program in ncl valgrind parallel strace rsync mkfs.xfs mkfs.btrfs; do
    # (bash's `command -v` names a file that is not executable where it
    # finds no other.)
    found=$(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin command -v "$program")
    if [ -n "$found" ] && [ -f "$found" ] && [ -x "$found" ]; then
        echo "demo test: $program is still there"; exit 91
    fi
done
# An empty directory is a namespace package: what the readers import is gone.
if /usr/bin/python3 -c "import pyhdf.SD" 2>/dev/null; then echo "demo test: pyhdf is still there"; exit 91; fi
echo "demo test: hidden: ${dirs[*]} ${files[*]}; refused: ${refused[*]}"
cd "$work/tree" || exit 1
# No compiler cache: the build is as a fresh machine's.
unset CMAKE_CXX_COMPILER_LAUNCHER CMAKE_C_COMPILER_LAUNCHER
export CCACHE_DISABLE=1
make demo JOBS="$jobs" </dev/null
INSIDE
status=$?

fail() {
    echo "demo without the tests' packages: FAILED: $*; the log ($log):"
    cat "$log"
    exit 1
}
grep '^demo test: hidden' "$log"
[ $status -eq 0 ] || fail "make demo exited $status"
build=$work/tree/build
for program in app/swathnote app/swathnote-worker tests/fixture/make_product; do
    [ -x "$build/$program" ] || fail "$program was not built"
done
# Nothing of the tests: no test program, and none listed.
[ ! -e "$build/tests/safety_test" ] && [ ! -e "$build/tests/fixture/fixture_test" ] || fail "test programs were built"
listed=$(cd "$build" && ctest -N | grep -E '^Total Tests:')
[ "$listed" = "Total Tests: 0" ] || fail "the demo's build lists tests ($listed)"
grep -qx '== exit code: 0' "$log" || fail "the demo's products did not all convert"
grep -q 'Name = HDFEOSVersion' "$log" || fail "the converted 1 km product shows no HDFEOSVersion"
products=$(ls "$work/tree/demo"/MOD0*.hdf 2>/dev/null | wc -l)
[ "$products" -eq 5 ] || fail "the demo left $products products, not 5"
echo "demo without the tests' packages: built $(cd "$build" && ls app/swathnote app/swathnote-worker tests/fixture/make_product | tr '\n' ' ')and converted $products products"
rm -rf "$work"
exit 0
