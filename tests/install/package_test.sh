#!/usr/bin/env bash
# Builds the Debian package from the build tree, as `make package` does, and
# inspects it: its files and their modes, its control fields and
# dependencies, its copyright file, changelog and lintian overrides, and
# whether the extracted commands convert sample products, swathnote with
# Terra's values and swathnote-aqua with Aqua's. The package is left in
# OUT_DIR for the lintian test.
# usage: package_test.sh CPACK BUILD_DIR MAKE_PRODUCT TEMPLATES_DIR MANPAGE WORKER_WHOLE
#                        PACKAGING_DIR OUT_DIR MAINTAINER
# WORKER_WHOLE is ON where the build links HDF4 into the worker; PACKAGING_DIR
# holds the package's sources (packaging/); MAINTAINER is the Maintainer field
# the package is made with.
set -euo pipefail
cpack=$1 build=$2 make_product=$3 templates=$4 manpage=$5 worker_whole=$6
packaging=$7 out=$8 maintainer=$9
. "$(dirname "$0")/common.sh"
. "$(dirname "$0")/debian_checks.sh"
make_work_dir

# cpack as `make package` runs it, but installing the build tree through its
# install script rather than by building the preinstall target first: the
# test then changes nothing in the build tree and need not run alone. The
# prefix and the stripping are what cpack gives the install of a CMake
# project.
rm -rf "$out"
mkdir -p "$out"
prefix=$(sed -n 's/^set(CPACK_PACKAGING_INSTALL_PREFIX "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$prefix" ] || fail "no CPACK_PACKAGING_INSTALL_PREFIX in $build/CPackConfig.cmake"
log=$("$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$out" \
          -D CPACK_INSTALL_CMAKE_PROJECTS= -D CPACK_INSTALL_SCRIPTS="$build/cmake_install.cmake" \
          -D CPACK_INSTALL_PREFIX="$prefix" -D CMAKE_INSTALL_DO_STRIP=1 \
          -D CPACK_DEBIAN_PACKAGE_MAINTAINER="$maintainer" 2>&1) ||
    fail "cpack failed:
$log"
rm -rf "$out/_CPack_Packages"
arch=$(dpkg --print-architecture)
debs=("$out"/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -e "${debs[0]}" ] || fail "expected one package, found: ${debs[*]}"
deb=${debs[0]}
[ "${deb##*/}" = "swathnote_1.0_${arch}.deb" ] || fail "package file named ${deb##*/}"
root="$work/extracted root"
dpkg-deb -x "$deb" "$root"

# --- Contents -------------------------------------------------------------
listing=$(dpkg-deb -c "$deb")
found=$(awk '$1 !~ /^d/ { print $6 }' <<<"$listing" | sed 's|^\./usr/||' | LC_ALL=C sort)
# A program linked statically (no dynamic section) or as a static PIE (one
# with no library it needs) is what lintian's overrides record.
# (readelf's listing is read whole: grep -q could stop it halfway, and
# pipefail take that for a failure.)
dynamic() { grep -q 'Dynamic section' <<<"$(readelf -d "$root/usr/lib/swathnote/$1")"; }
needs_libraries() { grep -q '(NEEDED)' <<<"$(readelf -d "$root/usr/lib/swathnote/$1")"; }
tool_static=0 worker_static_pie=0
if ! dynamic swathnote; then tool_static=1; fi
if dynamic swathnote-worker && ! needs_libraries swathnote-worker; then worker_static_pie=1; fi
expected=$({
    expected_files "$templates"
    echo share/doc/swathnote/changelog.gz
    if [ $((tool_static + worker_static_pie)) -gt 0 ]; then echo share/lintian/overrides/swathnote; fi
} | LC_ALL=C sort)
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
[ "$(field Maintainer)" = "$maintainer" ] || fail "Maintainer field: $(field Maintainer), expected $maintainer"
[ -n "$(field Description)" ] || fail "no Description field"

depends=$(field Depends)
if grep -qE -- '-dev( |,|$)' <<<"$depends"; then fail "Depends names a development package: $depends"; fi

# Stripped, as `make package` strips them.
for program in swathnote swathnote-worker; do
    if grep -qw '\.symtab' <<<"$(readelf -S "$root/usr/lib/swathnote/$program")"; then
        fail "the packaged $program is not stripped"
    fi
done

# --- Copyright, changelog and lintian's overrides ---------------------------
check_copyright "$root" "$packaging/copyright"
check_changelog "$root/usr/share/doc/swathnote/changelog.gz" "$(field Version)" "$maintainer"
overrides="$root/usr/share/lintian/overrides/swathnote"
if [ -e "$overrides" ]; then
    expected_overrides=$({
        if [ $tool_static = 1 ]; then
            echo "swathnote: statically-linked-binary [usr/lib/swathnote/swathnote]"
        fi
        if [ $worker_static_pie = 1 ]; then
            echo "swathnote: embedded-library libjpeg [usr/lib/swathnote/swathnote-worker]"
            echo "swathnote: embedded-library zlib [usr/lib/swathnote/swathnote-worker]"
            echo "swathnote: shared-library-lacks-prerequisites [usr/lib/swathnote/swathnote-worker]"
        fi
    })
    check_overrides "$overrides" "$expected_overrides"
fi

# --- The extracted package works ---------------------------------------------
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
    if grep -qE 'RPATH|RUNPATH' <<<"$(readelf -d "$root/usr/lib/swathnote/$program")"; then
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
