#!/usr/bin/env bash
# Runs the safety tests on a file system this script mounts itself:
#   run_on.sh FS WORK_DIR SAFETY_TEST [SAMPLE [CRASH_STATES [PART]]]
# FS is ext4, xfs or btrfs (an image file in WORK_DIR on a loop device) or
# tmpfs. The kill and fault sweeps try the points SAMPLE names ("K+S": every
# K-th from the S-th; default 8+1) and the power-loss test CRASH_STATES
# states at a point (default 2): the ordinary run of safety_test, on the
# build tree's own file system, tries every point and 16 states. PART, where
# given, runs a part of the tests, so that the parts run side by side, each
# on a file system of its own: "others", every test but the sweeps' shards
# (tests/safety/shard.hpp), or a list of shards, "1,2", those shards of
# every sweep. The file system is always unmounted and its loop device
# detached, whatever happens. Exits 77 (reported as skipped) with one line
# where it cannot mount; prints the figures of each test, and the whole log
# when one fails.
set -uo pipefail

fs=$1
work=$2
program=$3
sample=${4:-8+1}
crash_states=${5:-2}
part=${6:-}
skip=77

# Which tests: all of safety_test that touch the file system. The hostile
# files are read, not stored, and the crash model's own tests touch no file.
filter='-crash_model_test.*:SafetyTest.hostile_files_get_a_clear_error_and_are_not_touched'
name=$fs
case $part in
    '') ;;
    others) filter+=':Sweep/*'; name=$fs-others ;;
    [1-9]*)
        shards=
        for shard in ${part//,/ }; do shards+="${shards:+:}Sweep/*/${shard}_of_*"; done
        filter="$shards$filter"
        name=$fs-sweeps-${part//,/-}
        ;;
    *) echo "run_on.sh: unknown part $part" >&2; exit 2 ;;
esac

skip() {
    echo "safety on $name: skipped: $*"
    exit $skip
}

[ "$(id -u)" -eq 0 ] || skip "mounting needs root"
case $fs in
    ext4) mkfs=(mkfs.ext4 -q -F) ;;
    xfs) mkfs=(mkfs.xfs -q -f -m reflink=1) ;;
    btrfs) mkfs=(mkfs.btrfs -q -f) ;;
    tmpfs) mkfs=() ;;
    *) echo "run_on.sh: unknown file system $fs" >&2; exit 2 ;;
esac
if [ ${#mkfs[@]} -gt 0 ]; then
    command -v "${mkfs[0]}" >/dev/null || skip "${mkfs[0]} is not installed"
    command -v losetup >/dev/null || skip "losetup is not installed"
fi

mkdir -p "$work"
image=$work/$name.img
mount_point=$work/$name.mnt
log=$work/$name.log
device=

child=
cleanup() {
    if [ -n "$child" ]; then
        kill "$child" 2>/dev/null
        wait "$child" 2>/dev/null
    fi
    if mountpoint -q "$mount_point"; then
        umount -R "$mount_point" || umount -R -l "$mount_point"
    fi
    [ -n "$device" ] && losetup -d "$device"
    rm -f "$image"
    rmdir "$mount_point" 2>/dev/null
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Left by a run that was killed before its trap ran.
mountpoint -q "$mount_point" && { umount -R "$mount_point" || umount -R -l "$mount_point"; }
for stale in $(losetup -j "$image" -O NAME -n 2>/dev/null); do losetup -d "$stale"; done
mkdir -p "$mount_point"

if [ "$fs" = tmpfs ]; then
    mount -t tmpfs -o size=1g,mode=0755 swathnote-test "$mount_point" 2>/dev/null || skip "cannot mount a tmpfs"
else
    rm -f "$image"
    truncate -s 1G "$image" || skip "cannot make an image in $work"
    "${mkfs[@]}" "$image" >/dev/null 2>&1 || skip "${mkfs[*]} failed"
    # The loop devices are the machine's: other runs take them at the same
    # time. The search for a free one and its attaching is one step
    # (--find --show), held under a lock the other runs of this script
    # take too; and where the kernel makes a new device with no node in
    # /dev yet, the node is made.
    [ -e /dev/loop-control ] || modprobe loop 2>/dev/null
    lock=/run/lock
    [ -d "$lock" ] || lock=/tmp
    device=
    for attempt in 1 2 3 4 5; do
        device=$(flock "$lock/swathnote-loop.lock" losetup --find --show "$image" 2>/dev/null) && break
        device=
        free=$(losetup --find 2>/dev/null) || break
        [ -e "$free" ] || mknod -m 0660 "$free" b 7 "${free#/dev/loop}" 2>/dev/null
        sleep 0.$attempt
    done
    [ -n "$device" ] || skip "no free loop device"
    why=$(mount -t "$fs" "$device" "$mount_point" 2>&1) || skip "cannot mount $device as $fs: ${why//$'\n'/ }"
fi
chmod 0755 "$mount_point"

environment=(SWATHNOTE_TEST_ROOT="$mount_point/" SWATHNOTE_TEST_SAMPLE="$sample"
             SWATHNOTE_CRASH_STATES="$crash_states")
# Where the file system can share blocks, the reflink test must run.
case $fs in xfs|btrfs) environment+=(SWATHNOTE_TEST_REFLINK=required) ;; esac

echo "safety on $name: $(findmnt -n -o SOURCE,FSTYPE,OPTIONS "$mount_point"); sweep points $sample (every K-th from the S-th), $crash_states crash states a point"
# In the background, so that a signal to this script is acted on at once.
env "${environment[@]}" "$program" --gtest_filter="$filter" >"$log" 2>&1 &
child=$!
wait "$child"
status=$?
child=
# The figures the tests print, each headed by the file system they measured
# (statfs), then the verdicts.
grep -E "^$fs: " "$log"
grep -E '^\[  (PASSED|FAILED|SKIPPED) *\]' "$log" | sed "s/^/safety on $name: /"
# The sweeps count damaged products; the other tests print figures of their own.
measured="^$fs: .*damaged"
[ "$part" = others ] && measured="^$fs: "
if ! grep -qE "$measured" "$log"; then
    echo "safety on $name: no figures measured on $fs: the tests did not run on the mount"
    status=1
fi
if [ $status -ne 0 ]; then
    echo "safety on $name: FAILED; the whole log ($log):"
    cat "$log"
fi
exit $status
