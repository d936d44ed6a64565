# Shared by the batch tests: sourced, not run. Needs tests/install/common.sh
# (fail, check_platform) sourced first.

# The commands of doc/batch.md's block marked `<!-- batch: NAME (tests/batch
# runs it) -->`, as an operator types them: the lines of the ```sh block
# that follows the mark, the example paths /data/... replaced by the shell
# variables of the same last word ("$batch", "$granules", "$l1b"), which the
# caller exports.
example() {
    local name=$1 text
    text=$(awk -v mark="<!-- batch: $name (tests/batch runs it) -->" '
               $0 == mark { found = 1; next }
               found == 1 && /^```sh$/ { found = 2; next }
               found == 2 && /^```$/ { exit }
               found == 2 { print }' "$batchdoc" |
           sed -e 's|/data/batch|"$batch"|g' -e 's|/data/granules|"$granules"|g' -e 's|/data/l1b|"$l1b"|g')
    [ -n "$text" ] || fail "no example '$name' in $batchdoc"
    printf '%s\n' "$text"
}

# Installs the build tree under $work/stage and puts its bin/ first in PATH:
# the batch runs the commands an operator has, found through PATH.
install_tool() {
    local log
    log=$(DESTDIR="$work/stage" "$cmake" --install "$build" --prefix /usr/local 2>&1) ||
        fail "install failed:
$log"
    installed="$work/stage/usr/local"
    chmod -R a+rX "$work/stage"
}

# The md5 of every dataset's data (hdp's dump of the data alone; nothing for
# a file that is no HDF4 file).
data_sum() {
    { hdp dumpsds -d "$1" 2>/dev/null || true; } | md5sum | cut -d' ' -f1
}

# The job log's last line for each Seq: "SEQ<TAB>EXITVAL<TAB>SIGNAL".
standing() {
    awk -F'\t' 'NR > 1 { last[$1] = $7 "\t" $8 } END { for (s in last) print s "\t" last[s] }' "$1" | sort -n
}

# The granule of a Seq: its line in the list.
granule_of() {
    sed -n "$1p" "$2"
}

# The SHORTNAME and platform a granule's name gives ("MYD03 Aqua"), as
# check_platform takes them.
labelled() {
    local name=${1##*/}
    case $name in
        MYD*) echo "${name%%.*} Aqua" ;;
        *) echo "${name%%.*} Terra" ;;
    esac
}

# SIGKILL to every process of the session that process $1 leads, until none
# is left (one may be forked while the others are killed).
kill_session() {
    local pids
    for _ in $(seq 100); do
        pids=$(ps -o pid= -s "$1" || true)
        [ -z "$pids" ] && return 0
        # shellcheck disable=SC2086
        kill -KILL $pids 2>/dev/null || true
        sleep 0.05
    done
}
