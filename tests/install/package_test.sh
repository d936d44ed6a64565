#!/usr/bin/env bash
# Builds the Debian package from the build tree, as `make package` does, into
# a temporary directory, and inspects it: its files and their modes, its
# control fields and dependencies, and whether the extracted commands convert
# sample products, swathnote with Terra's values and swathnote-aqua with Aqua's.
# usage: package_test.sh CPACK BUILD_DIR MAKE_PRODUCT TEMPLATES_DIR MANPAGE WORKER_WHOLE
# WORKER_WHOLE is ON where the build links HDF4 into the worker.
set -euo pipefail
cpack=$1 build=$2 make_product=$3 templates=$4 manpage=$5 worker_whole=$6
. "$(dirname "$0")/common.sh"
make_work_dir

log=$("$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" 2>&1) ||
    fail "cpack failed:
$log"
arch=$(dpkg --print-architecture)
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -e "${debs[0]}" ] || fail "expected one package, found: ${debs[*]}"
deb=${debs[0]}
[ "${deb##*/}" = "swathnote_1.0_${arch}.deb" ] || fail "package file named ${deb##*/}"

# --- Contents -------------------------------------------------------------
listing=$(dpkg-deb -c "$deb")
found=$(awk '$1 !~ /^d/ { print $6 }' <<<"$listing" | sed 's|^\./usr/||' | LC_ALL=C sort)
expected=$(expected_files "$templates")
[ "$found" = "$expected" ] || fail "package files differ from the expected ones:
$(diff <(echo "$expected") <(echo "$found"))"

while read -r mode owner _ _ _ path _; do
    case $mode in d*) continue ;; esac
    [ "$owner" = root/root ] || fail "$path owned by $owner"
    case $path in
        ./usr/bin/swathnote | ./usr/bin/swathnote-aqua | ./usr/lib/swathnote/swathnote | \
            ./usr/lib/swathnote/swathnote-worker) want=-rwxr-xr-x ;;
        ./usr/lib/swathnote/aqua/swathnote | ./usr/share/man/man1/swathnote-aqua.1.gz) want=lrwxrwxrwx ;;
        *) want=-rw-r--r-- ;;
    esac
    [ "$mode" = "$want" ] || fail "$path has mode $mode, expected $want"
done <<<"$listing"

# --- Control fields and dependencies ----------------------------------------
control=$(dpkg-deb -I "$deb" control)
field() { sed -n "s/^$1: //p" <<<"$control"; }
[ "$(field Package)" = swathnote ] || fail "Package field: $(field Package)"
[ "$(field Version)" = 1.0 ] || fail "Version field: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture field: $(field Architecture)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer field"
[ -n "$(field Description)" ] || fail "no Description field"

depends=$(field Depends)
if grep -qE -- '-dev( |,|$)' <<<"$depends"; then fail "Depends names a development package: $depends"; fi

# --- The extracted package works ---------------------------------------------
root="$work/extracted root"
dpkg-deb -x "$deb" "$root"
needed() { readelf -d "$root/usr/lib/swathnote/$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
# The HDF4 runtime is a dependency exactly where a packaged program loads it.
for library in libmfhdfalt.so.0 libdfalt.so.0; do
    runtime=$(dpkg -S "*/$library" 2>/dev/null | cut -d: -f1 | sort -u | head -n1) ||
        fail "no installed package holds $library"
    [ -n "$runtime" ] || fail "no installed package holds $library"
    if needed swathnote-worker | grep -qx "$library"; then
        grep -qE "(^|, )$runtime( |,|\$)" <<<"$depends" ||
            fail "Depends ($depends) does not name $runtime, which holds $library"
    elif grep -qE "(^|, )$runtime( |,|\$)" <<<"$depends"; then
        fail "Depends ($depends) names $runtime, but no packaged program loads $library"
    fi
done
for program in swathnote swathnote-worker; do
    if readelf -d "$root/usr/lib/swathnote/$program" | grep -qE 'RPATH|RUNPATH'; then
        fail "the packaged $program keeps a library search path:
$(readelf -d "$root/usr/lib/swathnote/$program" | grep -E 'RPATH|RUNPATH')"
    fi
done
# The tool's own process holds no HDF4 code, so that its start-up costs a
# run nothing the library work does not; its worker holds the library, linked
# in whole (no shared library to load at each run) or loaded shared.
if needed swathnote | grep -qE 'hdf|libdf'; then
    fail "the packaged tool loads the HDF4 library: $(needed swathnote | tr '\n' ' ')"
fi
# (nm's listing is read whole: grep -q would stop it halfway, and pipefail
# take that for a failure.)
holds_sdstart() { nm "$build/app/$1" 2>/dev/null | grep -cw SDstart >/dev/null; }
if holds_sdstart swathnote; then fail "the tool's program holds HDF4's SDstart"; fi
if [ "$worker_whole" = ON ]; then
    [ -z "$(needed swathnote-worker)" ] ||
        fail "the packaged worker loads shared libraries: $(needed swathnote-worker | tr '\n' ' ')"
    holds_sdstart swathnote-worker || fail "the worker does not hold HDF4's SDstart"
    # Position-independent, so that the code reading untrusted files still
    # lands at a random address.
    type=$(readelf -h "$root/usr/lib/swathnote/swathnote-worker" | sed -n 's/^ *Type: *//p')
    [[ $type == DYN* ]] || fail "the packaged worker is not position-independent: $type"
else
    needed swathnote-worker | grep -qx libmfhdfalt.so.0 ||
        fail "the packaged worker does not load libmfhdfalt: $(needed swathnote-worker | tr '\n' ' ')"
fi
gzip -dc "$root/usr/share/man/man1/swathnote.1.gz" | cmp -s - "$manpage" ||
    fail "the packaged manual page is not $manpage"
check_aqua_layout "$root/usr" "$templates"

station="$work/station"
mkdir "$station"
"$make_product" MOD021KM 3 "$station/granule.hdf"
capture env -C "$station" PATH="$root/usr/bin:$PATH" swathnote granule.hdf
check_converted "$station/granule.hdf"
check_platform "$station/granule.hdf" MOD021KM Terra
"$make_product" MYD021KM 3 "$station/aqua granule.hdf"
capture env -C "$station" PATH="$root/usr/bin:$PATH" swathnote-aqua "aqua granule.hdf"
check_converted "$station/aqua granule.hdf"
check_platform "$station/aqua granule.hdf" MYD021KM Aqua

echo "package test passed"
