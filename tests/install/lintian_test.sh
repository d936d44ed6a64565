#!/usr/bin/env bash
# Runs Debian's lintian on the package that the package test left in
# PACKAGE_DIR, prints what it reports, and fails on any error or warning that
# the package does not override, and on any override that matches nothing.
# Skips (77) where lintian is not installed.
# usage: lintian_test.sh PACKAGE_DIR
set -euo pipefail
package_dir=$1
. "$(dirname "$0")/common.sh"

if ! command -v lintian >/dev/null; then
    echo "lintian not installed: skipped"
    exit 77
fi
debs=("$package_dir"/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -e "${debs[0]}" ] || fail "expected one package in $package_dir, found: ${debs[*]}"

# Informational tags are shown too, so that an override left with nothing to
# override (unused-override) is seen. lintian exits 2 on a tag --fail-on names
# and 1 when it cannot run; as root it says it would rather not be.
code=0
report=$(lintian --fail-on error,warning --display-info "${debs[0]}" 2>&1) || code=$?
report=$(grep -v '^running with root privileges is not recommended!$' <<<"$report" || true)
echo "lintian ${debs[0]##*/}:"
echo "${report:-(nothing reported)}"
[ $code -ne 1 ] || fail "lintian could not check the package"
problems=$(grep -E '^[EW]: |unused-override' <<<"$report" || true)
[ $code -eq 0 ] && [ -z "$problems" ] || fail "lintian reports:
$problems"
echo "lintian test passed"
