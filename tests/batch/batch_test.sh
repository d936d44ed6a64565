#!/usr/bin/env bash
# doc/batch.md's batches on one machine, run as written with the installed
# commands, as an unprivileged user, on an archive of small granules of all
# five kinds, Terra's and Aqua's side by side, named with blanks and quotes,
# with files it must refuse (exit 2), a read-only product and one whose
# journal is refused (exit 1). The batch of one granule a run is killed with
# SIGKILL, parallel and every process under it, while granules are being
# stored (the tools are slowed by strace so that the kill lands there); the
# same command then resumes it. At the end every acceptable granule is
# converted once, labelled for its satellite, its datasets' data as it was,
# no journal is left, and the job log tells why each other file was not;
# once those causes are mended, a third run converts them and runs nothing
# else again. Then the batch of several granules a run, on a fresh archive,
# killed and resumed alike: each granule converted, each group that did not
# end with 0 run again as a whole, and what is left listed from the output
# with each granule's code.
# usage: batch_test.sh CMAKE BUILD_DIR MAKE_PRODUCT BATCH_MD
set -euo pipefail
cmake=$1 build=$2 make_product=$3 batchdoc=$4
here=$(dirname "$0")
. "$here/../install/common.sh"
. "$here/common.sh"

command -v parallel >/dev/null || { echo "GNU parallel is not installed: run scripts/install-deps"; exit 77; }
command -v strace >/dev/null || { echo "strace is not installed: run scripts/install-deps"; exit 77; }
[ "$(id -u)" -eq 0 ] || { echo "needs root, to run the batch as nobody with a read-only product"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/swathnote batch.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
install_tool

# --- The archive --------------------------------------------------------------
# Makes the archive in "$granules" (exported) and remembers every file's
# bytes and data: sets acceptable, rejected, readonly_product,
# refused_journal, others, bytes, data and total.
make_archive() {
    local i kind prefix short name file
    mkdir -p "$granules/pass 2"
    acceptable=()
    for i in 1 2 3 4 5; do
        for kind in MOD01 MOD03 MOD021KM MOD02HKM MOD02QKM; do
            for prefix in MOD MYD; do
                short=$prefix${kind#MOD}
                case $i in
                    1|2) name="$short.A2026349.12${i}0.061.2026349131502.hdf" ;;
                    3) name="pass 2/$short.A2026349.1230.061.2026349131502.hdf" ;;
                    4) name="$short.A2026349.1240 copy of the pass.hdf" ;;
                    5) name="$short.A2026349.1250 it's \"the\" pass.hdf" ;;
                esac
                "$make_product" "$short" 1 "$granules/$name" --write-data
                acceptable+=("$granules/$name")
            done
        done
    done
    # Refused with 2: no product at all; an Aqua name on a Terra granule; a
    # granule named neither way whose Local Granule ID is Aqua's, which the
    # batch gives swathnote.
    rejected=("$granules/MOD021KM.notes.hdf" "$granules/MYD03.A2026349.1300.061.2026349131502.hdf"
              "$granules/granule 7.hdf")
    echo "not a product" >"${rejected[0]}"
    "$make_product" MOD03 1 "${rejected[1]}" --write-data
    "$make_product" MYD021KM 1 "${rejected[2]}" --write-data
    # Exit 1: a product the batch's user may not write; one with a symbolic
    # link where its journal would be.
    readonly_product="$granules/MOD02HKM.A2026349.1310.061.2026349131502.hdf"
    refused_journal="$granules/MYD02QKM.A2026349.1320.061.2026349131502.hdf"
    "$make_product" MOD02HKM 1 "$readonly_product" --write-data
    "$make_product" MYD02QKM 1 "$refused_journal" --write-data
    ln -s /dev/null "$refused_journal.swathnote-journal"
    others=("${rejected[@]}" "$readonly_product" "$refused_journal")

    chown -R nobody:nogroup "$batch" "$granules" "$work/home"
    chmod 0444 "$readonly_product"
    unset bytes data
    declare -gA bytes data
    for file in "${acceptable[@]}" "${others[@]}"; do
        bytes[$file]=$(md5sum <"$file" | cut -d' ' -f1)
        data[$file]=$(data_sum "$file")
    done
    total=$(( ${#acceptable[@]} + ${#others[@]} ))
    [ "$total" -ge 50 ] || fail "only $total granules"
}

export batch="$work/batch" granules="$work/station archive"
mkdir -p "$batch" "$work/home"
make_archive

# --- The batch of one granule a run, as doc/batch.md writes it -------------------
batch_commands=$(example "one machine")
grep -qF -- '--resume-failed' <<<"$batch_commands" || fail "the batch does not resume:
$batch_commands"
# A batch is resumed by its parallel command again, in its directory, with
# the list as it was made.
grep -q '^find ' <<<"$batch_commands" || fail "the batch makes no list:
$batch_commands"
resume_commands=$(grep -v '^find ' <<<"$batch_commands")

# Runs the commands $2 as nobody in a session of their own, with $1 first in
# PATH; sets code. With a third argument they run in the background, and pid
# is set.
as_nobody() {
    local path=$1 commands=$2
    setsid setpriv --reuid=nobody --regid=nogroup --clear-groups -- \
        env HOME="$work/home" PATH="$path:$installed/bin:$PATH" batch="$batch" granules="$granules" \
        bash -c "$commands" 2>"$work/progress" &
    pid=$!
    if [ $# -eq 2 ]; then
        code=0
        wait "$pid" || code=$?
    fi
}

# The tools slowed: every write to the product waits 60 ms, so that a store
# takes about a second.
mkdir "$work/slow"
for command in swathnote swathnote-aqua; do
    cat >"$work/slow/$command" <<EOF
#!/bin/sh
exec strace -f -qq -o /dev/null -P "\$1" -e trace=write,pwrite64 \\
    -e inject=write,pwrite64:delay_enter=60000 "$installed/bin/$command" "\$@"
EOF
    chmod 755 "$work/slow/$command"
done

# --- Killed part way -------------------------------------------------------------
as_nobody "$work/slow" "$batch_commands" background
journals() { find "$granules" -name '*.swathnote-journal' ! -type l | LC_ALL=C sort; }
# Kills the batch started in the background ($pid), parallel and every
# process under it, once READY (a command) holds and a granule is being
# stored; WHAT names the batch. A journal seen may be one a run makes while
# its worker recognises a granule that it then does not store (a read-only
# one): the kill waits for one that is still there 0.2 s later, when a slowed
# store is under way. It is sent to the batch's session until no process of
# it is left (one may have been forked while the others were killed). Sets
# left to the journals the kill left, and half_stored to the granules it
# caught part way through their store.
kill_while_storing() {
    local ready=$1 what=$2 journal product
    for _ in $(seq 600); do
        if "$ready" && [ -n "$(journals)" ]; then
            sleep 0.2
            [ -n "$(journals)" ] && break
        fi
        kill -0 "$pid" 2>/dev/null || fail "$what ended before it could be killed"
        sleep 0.1
    done
    [ -n "$(ps -o pid= -s "$pid" || true)" ] || fail "no process of $what found"
    kill_session "$pid" 2>/dev/null
    [ -z "$(ps -o pid= -s "$pid" || true)" ] || fail "the batch's processes could not be killed"
    wait "$pid" 2>/dev/null || true
    left=$(journals)
    [ -n "$left" ] || fail "the kill left no journal: it did not land while a granule was stored"
    # Which of them the kill caught part way through the store.
    half_stored=()
    while IFS= read -r journal; do
        product=${journal%.swathnote-journal}
        [ "$(md5sum <"$product" | cut -d' ' -f1)" = "${bytes[$product]}" ] || half_stored+=("$product")
    done <<<"$left"
}
# Every granule the kill caught part way through its store is reported
# restored in the resumed batch's log ($log), the line begun with the
# granule's path and a tab where the batch tags its lines (TAGGED "tagged").
expect_restored() {
    local tagged=$1 product tag
    for product in "${half_stored[@]}"; do
        tag=
        [ "$tagged" = tagged ] && tag="$product	"
        grep -qxF "${tag}WARNING: $product was restored after an interrupted run" <<<"$log" ||
            fail "no restore reported for $product:
$(grep -F "$product" <<<"$log")"
    done
}
# Eight granules done first.
eight_done() { [ -e "$batch/joblog" ] && [ $(( $(wc -l <"$batch/joblog") - 1 )) -ge 8 ]; }
kill_while_storing eight_done "the slowed batch"
finished_first=$(( $(wc -l <"$batch/joblog") - 1 ))
[ "$finished_first" -lt "$total" ] || fail "the first batch had finished before the kill"
echo "killed after $finished_first of $total granules, with $(wc -l <<<"$left") journal(s) left"

# --- Resumed ---------------------------------------------------------------------
first_lines=$(tail -n +2 "$batch/joblog")
as_nobody "$work/none" "$resume_commands"
[ "$code" -eq ${#others[@]} ] || fail "the resumed batch ends with $code, expected ${#others[@]} (the granules not converted)"
log=$(cat "$batch/swathnote.log")
expect_restored tagged
[ -z "$(journals)" ] || fail "journals left after the resumed batch: $(journals)"

# Each granule that ended with 0 in the first batch ran once: the resumed
# batch has no line for it.
while IFS=$'\t' read -r seq _ _ _ _ _ exitval signal _; do
    [ "$exitval" = 0 ] && [ "$signal" = 0 ] || continue
    count=$(awk -F'\t' -v s="$seq" 'NR > 1 && $1 == s' "$batch/joblog" | wc -l)
    [ "$count" -eq 1 ] || fail "granule $seq, converted before the kill, ran $count times"
done <<<"$first_lines"

# Where every file stands, by the job log.
declare -A code_of
while IFS=$'\t' read -r seq exitval signal; do
    code_of[$(granule_of "$seq" "$batch/granules")]="$exitval/$signal"
done < <(standing "$batch/joblog")
[ ${#code_of[@]} -eq "$total" ] || fail "the job log knows ${#code_of[@]} granules, the archive holds $total"

for product in "${acceptable[@]}"; do
    [ "${code_of[$product]}" = 0/0 ] || fail "$product stands at ${code_of[$product]}, expected 0"
    read -r short platform <<<"$(labelled "$product")"
    check_platform "$product" "$short" "$platform"
    [ "$(data_sum "$product")" = "${data[$product]}" ] || fail "the data of $product changed"
    [ "$(md5sum <"$product" | cut -d' ' -f1)" != "${bytes[$product]}" ] || fail "$product was not converted"
done
expect_refused() {
    local product=$1 want=$2
    [ "${code_of[$product]}" = "$want/0" ] || fail "$product stands at ${code_of[$product]}, expected $want"
    [ "$(md5sum <"$product" | cut -d' ' -f1)" = "${bytes[$product]}" ] || fail "$product was changed"
}
for product in "${rejected[@]}"; do expect_refused "$product" 2; done
expect_refused "$readonly_product" 1
expect_refused "$refused_journal" 1
[ "$(readlink "$refused_journal.swathnote-journal")" = /dev/null ] || fail "the refused journal was touched"
grep -qxF "${rejected[0]}	ERROR: File ${rejected[0]} " <<<"$log" || fail "no rejection of ${rejected[0]}:
$log"
grep -qxF "${rejected[1]}	ERROR: the name and the Local Granule ID of ${rejected[1]} name different satellites" <<<"$log" ||
    fail "no disagreement reported for ${rejected[1]}"
grep -qxF "${rejected[2]}	ERROR: ${rejected[2]} is an Aqua granule: run swathnote-aqua on it" <<<"$log" ||
    fail "no Aqua refusal for ${rejected[2]}"

# What doc/batch.md has the operator look at: the granules not at 0 with
# their exit codes, and the journals refused.
capture env -C "$batch" bash -c "$(example "what is left")"
[ "$code" -eq 0 ] || fail "the commands for what is left fail ($code): $output"
left_over=$(grep -cv 'is not used' <<<"$output" || true)
[ "$left_over" -eq ${#others[@]} ] || fail "the job log lists $left_over granules not at 0, expected ${#others[@]}:
$output"
for product in "${others[@]}"; do
    grep -qF "$product" <<<"$output" || grep -qF "$(printf '%q' "$product")" <<<"$output" ||
        grep -qF "${product##*/}" <<<"$output" || fail "$product is not among what is left:
$output"
done
grep -qxF "$refused_journal	ERROR: $refused_journal.swathnote-journal is not used: it is a symbolic link" <<<"$output" ||
    fail "the refused journal is not found by the grep of the log:
$output"

# --- Audited, as doc/batch.md writes it -------------------------------------------
# Every acceptable granule is converted by now; two still need a run (the
# read-only one, and the one with something at its journal's path), and the
# rejected ones are no products swathnote converts. The audit writes
# nothing: every granule's bytes stay as they are.
audit_commands=$(example "audit")
declare -A before_audit
for file in "${acceptable[@]}" "${others[@]}"; do before_audit[$file]=$(md5sum <"$file" | cut -d' ' -f1); done
as_nobody "$work/none" "$audit_commands"
for file in "${acceptable[@]}" "${others[@]}"; do
    [ "$(md5sum <"$file" | cut -d' ' -f1)" = "${before_audit[$file]}" ] || fail "the audit changed $file"
done
[ -z "$(journals)" ] || fail "the audit left journals: $(journals)"
# Each command's banner, and a line a granule.
states=$(grep -v '^SWATHNOTE v' "$batch/states")
[ "$(wc -l <<<"$states")" -eq "$total" ] || fail "the audit gave $(wc -l <<<"$states") lines for $total granules:
$states"
for product in "${acceptable[@]}"; do
    grep -qxF "$product: converted" <<<"$states" || fail "$product is not told converted:
$(grep -F "$product" <<<"$states")"
done
grep -qxF "$readonly_product: needs a run: it has no metadata" <<<"$states" ||
    fail "the read-only granule is not told to need a run"
grep -qxF "$refused_journal: needs a run: $refused_journal.swathnote-journal, the journal of a run that did not complete, is beside it" \
    <<<"$states" || fail "the granule with a journal beside it is not told to need a run"
for product in "${rejected[@]}"; do
    grep -qF "$product: not a product swathnote converts: " <<<"$states" || fail "$product is not told refused:
$states"
done

# --- Mended, and run again -------------------------------------------------------
chmod 0644 "$readonly_product"
rm "$refused_journal.swathnote-journal"
# The batch of what the audit found to need a run, in the audit's
# directory, converts those two.
audited_commands=$(example "audited")
as_nobody "$work/none" 'cd "$batch" && '"$audited_commands"
[ "$code" -eq 0 ] || fail "the batch of the audited granules ends with $code:
$(cat "$batch/run.log")"
[ "$(LC_ALL=C sort "$batch/to-run")" = "$(printf '%s\n' "$readonly_product" "$refused_journal" | LC_ALL=C sort)" ] ||
    fail "the audit lists other granules to run:
$(cat "$batch/to-run")"
before=$(( $(wc -l <"$batch/joblog") - 1 ))
declare -A converted_bytes
for product in "${acceptable[@]}"; do converted_bytes[$product]=$(md5sum <"$product" | cut -d' ' -f1); done
as_nobody "$work/none" "$resume_commands"
[ "$code" -eq ${#rejected[@]} ] || fail "the third batch ends with $code, expected ${#rejected[@]}"
ran=$(tail -n +$(( before + 2 )) "$batch/joblog" | cut -f1 | sort -n | while read -r seq; do granule_of "$seq" "$batch/granules"; done)
expected=$(printf '%s\n' "${others[@]}" | LC_ALL=C sort)
[ "$(LC_ALL=C sort <<<"$ran")" = "$expected" ] || fail "the third batch ran other granules than those not at 0:
$(diff <(echo "$expected") <(LC_ALL=C sort <<<"$ran"))"
unset code_of
declare -A code_of
while IFS=$'\t' read -r seq exitval signal; do
    code_of[$(granule_of "$seq" "$batch/granules")]="$exitval/$signal"
done < <(standing "$batch/joblog")
for product in "$readonly_product" "$refused_journal"; do
    [ "${code_of[$product]}" = 0/0 ] || fail "$product, mended, stands at ${code_of[$product]}"
    read -r short platform <<<"$(labelled "$product")"
    check_platform "$product" "$short" "$platform"
    [ "$(data_sum "$product")" = "${data[$product]}" ] || fail "the data of $product changed"
done
for product in "${rejected[@]}"; do expect_refused "$product" 2; done
for product in "${acceptable[@]}"; do
    [ "$(md5sum <"$product" | cut -d' ' -f1)" = "${converted_bytes[$product]}" ] || fail "$product was changed again"
done
[ -z "$(journals)" ] || fail "journals left: $(journals)"
grep -q '%' "$work/progress" || fail "no progress bar on standard error"

# --- Several granules a run, as doc/batch.md writes it -----------------------------
# A fresh archive, in a batch directory of its own.
export batch="$work/batch of groups" granules="$work/grouped archive"
mkdir -p "$batch"
make_archive
several_commands=$(example "several a run")
grep -qF -- ' -n 12 ' <<<"$several_commands" || fail "the batch does not put several granules on a run:
$several_commands"
grep -qF -- '--resume-failed' <<<"$several_commands" || fail "the batch does not resume:
$several_commands"
# It is resumed by its parallel commands again, with the lists as they were.
resume_several=$(grep -v -e '^find ' -e '^grep ' <<<"$several_commands")
# Each list's granules, for the make-up of its groups: none is a group of
# one, whose granule would print no line of its code.
for satellite in -v -e; do
    listed=$(find "$granules" -name '*.hdf' | grep "$satellite" '/MYD[^/]*$' | wc -l)
    [ $((listed % 12)) -ne 1 ] || fail "a list would end with a group of one granule"
done

# The tools slowed on every product they are given.
mkdir "$work/slow-groups"
for command in swathnote swathnote-aqua; do
    cat >"$work/slow-groups/$command" <<EOF
#!/bin/bash
traced=()
for product in "\$@"; do traced+=(-P "\$product"); done
exec strace -f -qq -o /dev/null "\${traced[@]}" -e trace=write,pwrite64 \\
    -e inject=write,pwrite64:delay_enter=60000 "$installed/bin/$command" "\$@"
EOF
    chmod 755 "$work/slow-groups/$command"
done
# How many acceptable granules are converted by now, none being stored.
converted_now() {
    local product count=0
    for product in "${acceptable[@]}"; do
        if [ ! -e "$product.swathnote-journal" ] &&
            [ "$(md5sum <"$product" | cut -d' ' -f1)" != "${bytes[$product]}" ]; then
            count=$((count + 1))
        fi
    done
    echo "$count"
}

# --- Killed part way -------------------------------------------------------------
as_nobody "$work/slow-groups" "$several_commands" background
four_converted() { [ "$(converted_now)" -ge 4 ]; }
kill_while_storing four_converted "the slowed batch of groups"
declare -A before_resume
for product in "${acceptable[@]}" "${others[@]}"; do before_resume[$product]=$(md5sum <"$product" | cut -d' ' -f1); done
echo "batch of groups killed with $(converted_now) granules converted and $(wc -l <<<"$left") journal(s) left"
declare -A first_lines
for satellite in terra aqua; do
    first_lines[$satellite]=$(tail -n +2 "$batch/joblog-$satellite" 2>/dev/null || true)
done

# --- Resumed ---------------------------------------------------------------------
as_nobody "$work/none" "$resume_several"
log=$(cat "$batch/swathnote.log")
expect_restored untagged
[ -z "$(journals)" ] || fail "journals left after the resumed batch of groups: $(journals)"
for product in "${acceptable[@]}"; do
    read -r short platform <<<"$(labelled "$product")"
    check_platform "$product" "$short" "$platform"
    [ "$(data_sum "$product")" = "${data[$product]}" ] || fail "the data of $product changed"
    now=$(md5sum <"$product" | cut -d' ' -f1)
    [ "$now" != "${bytes[$product]}" ] || fail "$product was not converted"
    # Converted before the kill: a second run, in a group run again, changed
    # nothing.
    if [ "${before_resume[$product]}" != "${bytes[$product]}" ] && ! printf '%s\n' "${half_stored[@]}" |
        grep -qxF -- "$product"; then
        [ "$now" = "${before_resume[$product]}" ] || fail "$product, converted before the kill, was changed again"
    fi
done
for product in "${others[@]}"; do
    [ "$(md5sum <"$product" | cut -d' ' -f1)" = "${bytes[$product]}" ] || fail "$product was changed"
done
[ "$(readlink "$refused_journal.swathnote-journal")" = /dev/null ] || fail "the refused journal was touched"
# A group at 0 before the kill ran once; every group stands with no signal,
# one a twelve granules of its list.
for satellite in terra aqua; do
    while IFS=$'\t' read -r seq _ _ _ _ _ exitval signal _; do
        [ -n "$seq" ] && [ "$exitval" = 0 ] && [ "$signal" = 0 ] || continue
        count=$(awk -F'\t' -v s="$seq" 'NR > 1 && $1 == s' "$batch/joblog-$satellite" | wc -l)
        [ "$count" -eq 1 ] || fail "group $seq of $satellite, at 0 before the kill, ran $count times"
    done <<<"${first_lines[$satellite]}"
    groups=$(( ($(wc -l <"$batch/$satellite") + 11) / 12 ))
    [ "$(standing "$batch/joblog-$satellite" | wc -l)" -eq "$groups" ] ||
        fail "the job log of $satellite stands at other groups than its list's $groups:
$(cat "$batch/joblog-$satellite")"
    if standing "$batch/joblog-$satellite" | awk -F'\t' '$3 != 0 { bad = 1 } END { exit !bad }'; then
        fail "a group of $satellite stands at a signal:
$(cat "$batch/joblog-$satellite")"
    fi
done
# Each group run again ran as a whole: every granule that was not converted
# before the kill has its line of its code in the log of the resumed batch.
coded=$(sed -n 's/: exit code [0-9]*$//p' "$batch/swathnote.log")
for product in "${acceptable[@]}" "${others[@]}"; do
    [ "${before_resume[$product]}" != "${bytes[$product]}" ] && ! printf '%s\n' "${half_stored[@]}" |
        grep -qxF -- "$product" && continue
    grep -qxF -- "$product" <<<"$coded" || fail "$product has no line of its code in the resumed batch's log"
done

# What is left, as doc/batch.md lists it: the groups not at 0 with their
# commands, each of their granules not at 0 with its code, and the journal
# refused.
capture env -C "$batch" bash -c "$(example "what is left of several a run")"
[ "$code" -eq 0 ] || fail "the commands for what is left of the groups fail ($code): $output"
expected_left=$(printf '%s\t2\n' "${rejected[@]}"; printf '%s\t1\n' "$readonly_product" "$refused_journal")
listed=$(grep -vE '^[0-9]+'$'\t''(swathnote|ERROR)' <<<"$output" | grep -F -v ' is not used: ' || true)
[ "$(LC_ALL=C sort <<<"$listed")" = "$(LC_ALL=C sort <<<"$expected_left")" ] ||
    fail "what is left of the groups is not the granules refused, with their codes:
$(diff <(LC_ALL=C sort <<<"$expected_left") <(LC_ALL=C sort <<<"$listed"))"
groups_left=$(grep -cE '^[12]'$'\t''swathnote' <<<"$output" || true)
[ "$groups_left" -ge 2 ] || fail "the groups not at 0 are not listed with their codes:
$output"
grep -qxF "ERROR: $refused_journal.swathnote-journal is not used: it is a symbolic link" <<<"$output" ||
    fail "the refused journal is not found by the grep of the log:
$output"

echo "batch test passed: $total granules, one a run and in groups"
