#!/usr/bin/env bash
# reports.sh tells a fault of ours from one inside the HDF4 library, on
# reports shaped as the runtimes write them.
# usage: reports_test.sh REPORTS_SH
set -euo pipefail
reports=$1
src=/work/src
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# check LABEL EXPECTED(pass|fail) FILE(in the report directory, - for none) CONTENT
check() {
    local label=$1 expected=$2 file=$3 content=$4 got
    bash "$reports" clear "$work/r"
    [ "$file" = - ] || printf '%s' "$content" >"$work/r/$file"
    if bash "$reports" check "$work/r" "$src" >"$work/out" 2>&1; then got=pass; else got=fail; fi
    if [ "$got" != "$expected" ]; then
        echo "FAILED: $label: expected $expected, got $got"
        cat "$work/out"
        failures=$((failures + 1))
    fi
}

ours_overflow="==swathnote==12==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x602
READ of size 4 at 0x602 thread T0
    #0 0x55 in memcpy ../../../../src/libsanitizer/sanitizer_common/sanitizer_common_interceptors.inc:827
    #1 0x55 in swathnote::attributes::renderValues(int, std::basic_string_view<char>, int) $src/attributes/render.cpp:16
    #2 0x7f in SDreadattr (/lib/libmfhdfalt.so.0+0x11a64)

0x602 is located 0 bytes to the right of 4-byte region
allocated by thread T0 here:
    #0 0x7f in __interceptor_malloc ../../../../src/libsanitizer/asan/asan_malloc_linux.cpp:69
    #1 0x7f in Hopen (/lib/libdfalt.so.0+0x425eb)
"
library_free="==swathnote==13==ERROR: AddressSanitizer: attempting double-free on 0x615 in thread T0:
    #0 0x7f in __interceptor_free ../../../../src/libsanitizer/asan/asan_malloc_linux.cpp:52
    #1 0x7f in _IO_deallocate_file libio/libioP.h:862
    #2 0x7f in __interceptor_fclose ../../../../src/libsanitizer/sanitizer_common/sanitizer_common_interceptors.inc:6366
    #3 0x7f in Hclose (/lib/libdfalt.so.0+0x42152)
    #4 0x7f in SDend (/lib/libmfhdfalt.so.0+0x10f82)
    #5 0x55 in swathnote::update::appendMetadata() $src/update/metadata.cpp:136
"
library_segv="==swathnote==14==ERROR: AddressSanitizer: SEGV on unknown address 0x605 (pc 0x7f bp 0x605 sp 0x7ffd T0)
    #0 0x7f in VSPgetinfo (/lib/libdfalt.so.0+0x65408)
    #1 0x7f in Vinitialize (/lib/libdfalt.so.0+0x60484)
    #2 0x55 in swathnote::product::recogniseProduct() $src/product/recognise.cpp:16
"
frameless="=================================================================
AddressSanitizer: CHECK failed: asan_thread.cpp:371 \"((ptr[0] == kCurrentStackFrameMagic)) != (0)\" (0x0, 0x0) (tid=31498)
"
undefined="$src/template/tokens.cpp:16:30: runtime error: signed integer overflow: 2147483647 * 2 cannot be represented in type 'int'
    #0 0x55 in swathnote::tmpl::storeTokens(std::map<>&, int, int) $src/template/tokens.cpp:16
"
leak="==safety_test==15==ERROR: LeakSanitizer: detected memory leaks

Direct leak of 8 byte(s) in 1 object(s) allocated from:
    #0 0x7f in operator new(unsigned long) ../../../../src/libsanitizer/asan/asan_new_delete.cpp:95
    #1 0x55 in swathnote::store::createJournal() $src/store/journal.cpp:120
"

check "no report" pass - ""
check "a fault of ours" fail asan.swathnote.12 "$ours_overflow"
check "a fault of ours on a damaged product" fail damaged/asan.swathnote.12 "$ours_overflow"
check "a leak of ours on a damaged product" fail damaged/asan.safety_test.15 "$leak"
check "undefined behaviour" fail ubsan.swathnote.16 "$undefined"
check "a double free inside the library" fail asan.swathnote.13 "$library_free"
check "a double free inside the library, on a damaged product" pass damaged/asan.swathnote.13 "$library_free"
check "a crash inside the library, on a damaged product" pass damaged/asan.swathnote.14 "$library_segv"
check "a crash inside the library on a sound product" fail asan.swathnote.14 "$library_segv"
check "an overwritten stack, on a damaged product" pass damaged/asan.swathnote.17 "$frameless"
check "a report that could not be written" pass damaged/asan.swathnote.18 ""
check "a report that could not be written, outside damaged" fail asan.swathnote.18 ""

[ "$failures" -eq 0 ] && echo "reports test passed"
exit $((failures > 0))
