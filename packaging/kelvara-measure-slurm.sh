#!/usr/bin/env bash
# A Slurm job array that measures a long list of pictures with kelvara-measure: each
# task of the array measures one interleaved shard of the list and appends its results,
# one JSON object a line, to a file of its own. The kelvara-measure package installs it
# as /usr/bin/kelvara-measure-slurm (man kelvara-measure-slurm).
#
#   KELVARA_SHARDS=N sbatch --array=0-M packaging/kelvara-measure-slurm.sh LIST RESULTS_DIR [OPTION]...
#       N, M         the number of shards (default 16) and N-1 (default 15)
#       LIST         the pictures, one path a line (paths as the nodes see them)
#       RESULTS_DIR  where shard-K-of-N.jsonl goes, on a file system the nodes share
#       OPTION       more options for kelvara-measure, e.g. --threshold otsu --diameter 12
#
# When it is done:  cat RESULTS_DIR/shard-*-of-N.jsonl > results.jsonl
#
# Variables, from the environment that sbatch passes on to the tasks:
#   KELVARA_SHARDS   N, the number of shards the list is cut into (default 16)
#   KELVARA_MEASURE  the kelvara-measure to run (default: the one on PATH)
#   Slurm sets SLURM_ARRAY_TASK_ID (K, the task's shard), SLURM_ARRAY_TASK_COUNT, _MIN
#   and _MAX (the array), and SLURM_CPUS_PER_TASK (--jobs, pictures measured at once).
#
# Resources: each task asks for 8 CPUs, 16G and 4 hours (the #SBATCH lines below): 8
# pictures measured at once; memory for eight 100-megapixel pictures decoded whole
# (about 500 MiB each, more with --marks) with room to spare (with less, where Slurm
# holds the task in a cgroup, the tool counts its room and starts fewer at once); and a
# time that a task cut short only needs to resume. A task that fits no node pends for
# ever, so ask for what the nodes have, on the command line, which overrides those lines:
#   KELVARA_SHARDS=64 sbatch --array=0-63 -c 4 --mem=4G --time=1:00:00 \
#       packaging/kelvara-measure-slurm.sh LIST RESULTS_DIR [OPTION]...
#
# The first task to start writes N and the OPTIONs to RESULTS_DIR/run.txt, and every
# task checks its own against them: one given another N, or other OPTIONs (or the same
# in another order), fails with a line in its log that says so, before it measures
# anything. So does a task of a first run whose array is not 0 to N-1, which would leave
# shards out.
#
# A task that Slurm requeues by itself (after a failed node, or a preemption that
# requeues) resumes with no resubmission. One that ended before its shard was done (time
# limit, scancel) is submitted again alone, with the same N and OPTIONs:
#   KELVARA_SHARDS=N sbatch --array=K packaging/kelvara-measure-slurm.sh LIST RESULTS_DIR [OPTION]...
# --skip-done leaves out the pictures its file already holds and drops the unfinished
# last line. A task holds RESULTS_DIR/shard-K-of-N.lock (flock) while it runs: a second
# try of the same shard that starts while the first runs waits for it to end, then adds
# only what is missing. Tasks of different shards never wait for each other.
#
#SBATCH --job-name=kelvara-measure
#SBATCH --array=0-15
#SBATCH --cpus-per-task=8
#SBATCH --mem=16G
#SBATCH --time=04:00:00
#SBATCH --output=kelvara-measure-%A_%a.log
set -euo pipefail

me=kelvara-measure-slurm.sh
usage="usage: sbatch $me LIST RESULTS_DIR [OPTION]..."
shards=${KELVARA_SHARDS:-16}
list=${1:?$usage}
results=${2:?$usage}
task=${SLURM_ARRAY_TASK_ID:?not started as a Slurm array task}
shift 2
measure=${KELVARA_MEASURE:-kelvara-measure}

fail() {
    echo "$me: $*" >&2
    exit 2
}

if ! [[ $shards =~ ^[1-9][0-9]*$ ]]; then
    fail "KELVARA_SHARDS must be a whole number above 0, not \"$shards\""
fi
if [ "$task" -ge "$shards" ]; then
    fail "array task $task is past the $shards shards; set --array=0-$((shards - 1))"
fi

# What every task of one run must share.
run_text() {
    echo "shards=$shards"
    echo "options=$(options_text "$@")"
}
options_text() {
    if [ $# -eq 0 ]; then
        echo "(none)"
    else
        printf '%q ' "$@" | sed 's/ $//'
    fi
}
recorded() { sed -n "s/^$1=//p" "$record"; }

mkdir -p "$results"
record=$results/run.txt
if [ ! -e "$record" ]; then
    # A first run: the array must cover every shard, or the others are never measured.
    count=${SLURM_ARRAY_TASK_COUNT:?not started as a Slurm array task}
    if [ "$count" -ne "$shards" ] || [ "${SLURM_ARRAY_TASK_MIN:-}" != 0 ] ||
        [ "${SLURM_ARRAY_TASK_MAX:-}" != $((shards - 1)) ]; then
        tasks="$count tasks"
        [ "$count" -ne 1 ] || tasks="1 task"
        fail "the array is ${SLURM_ARRAY_TASK_MIN:-?}-${SLURM_ARRAY_TASK_MAX:-?} ($tasks)," \
            "but KELVARA_SHARDS is $shards and $results holds no earlier run to redo:" \
            "submit --array=0-$((shards - 1)), or set KELVARA_SHARDS=$count with --array=0-$((count - 1))"
    fi
    # Written whole beside it, then linked into place, so that no task reads half of it
    # and only the first of several writers wins.
    draft=$(mktemp "$results/.run.txt.XXXXXX")
    run_text "$@" >"$draft"
    ln "$draft" "$record" 2>/dev/null || [ -e "$record" ] || {
        rm -f "$draft"
        fail "cannot record the run in $record"
    }
    rm -f "$draft"
fi
if [ "$(recorded shards)" != "$shards" ]; then
    fail "$results holds a run of $(recorded shards) shards, but KELVARA_SHARDS is $shards:" \
        "set KELVARA_SHARDS=$(recorded shards) as on the first run"
fi
if [ "$(recorded options)" != "$(options_text "$@")" ]; then
    fail "$results holds a run with the options $(recorded options)," \
        "but this task was given $(options_text "$@"): give the first run's options"
fi

out=$results/shard-$task-of-$shards.jsonl
# The tool itself locks the shard file while it reads it and as it appends each line,
# so the task's own lock is a file beside it: it is held, through descriptor 9, by the
# tool as well, until the last of them ends.
lock=$results/shard-$task-of-$shards.lock
exec 9>>"$lock"
held=0
flock -n -E 75 9 || held=$?
if [ "$held" -eq 75 ]; then
    echo "$me: shard $task of $shards is being measured by another task; waiting for it" >&2
    flock 9
elif [ "$held" -ne 0 ]; then
    fail "cannot lock $lock: its file system may not support flock"
fi
# Appending (>>) keeps what an earlier try of this task wrote; the tool reads the file
# once, before it writes.
# shellcheck disable=SC2094
"$measure" --files-from "$list" --shard "$task/$shards" \
    --jobs "${SLURM_CPUS_PER_TASK:-1}" --format jsonl --skip-done "$out" "$@" >>"$out"
