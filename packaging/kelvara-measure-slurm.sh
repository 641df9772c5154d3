#!/usr/bin/env bash
# A Slurm job array that measures a long list of pictures with kelvara-measure: each
# task of the array measures one interleaved shard of the list and appends its results,
# one JSON object a line, to a file of its own.
#
#   KELVARA_SHARDS=N sbatch --array=0-(N-1) packaging/kelvara-measure-slurm.sh LIST RESULTS_DIR [OPTION]...
#       LIST         the pictures, one path a line (paths as the nodes see them)
#       RESULTS_DIR  where shard-K-of-N.jsonl goes, on a file system the nodes share
#       OPTION       more options for kelvara-measure, e.g. --threshold otsu --diameter 12
#
# Variables, read from the environment that sbatch passes on:
#   KELVARA_SHARDS   N, the number of shards (default 16, as --array=0-15 below); the
#                    array must have exactly N tasks, 0 to N-1, on a first run
#   KELVARA_MEASURE  the kelvara-measure program to run (default: the one on PATH)
#   SLURM_ARRAY_TASK_ID, _COUNT, _MIN, _MAX and SLURM_CPUS_PER_TASK come from Slurm;
#   the task measures its shard with --jobs SLURM_CPUS_PER_TASK.
#
# Resources: a task asks for 8 CPUs, 16G and 4 hours (the #SBATCH lines below). The
# CPUs are pictures measured at once (--jobs). 16G holds eight 100-megapixel pictures
# decoded whole (about 500 MiB each, more with --marks) with room to spare; with less, the
# tool starts fewer at once where Slurm holds the task in a cgroup, whose room it counts.
# The 4 hours are a budget: a task cut short resumes. A task that fits no node pends for ever, so ask for
# what your nodes have, on the command line, which overrides the lines below:
#   KELVARA_SHARDS=64 sbatch --array=0-63 -c 4 --mem=4G --time=1:00:00 packaging/kelvara-measure-slurm.sh ...
#
# When it is done:  cat RESULTS_DIR/shard-*-of-N.jsonl > results.jsonl
#
# The first task to start writes RESULTS_DIR/run.txt with N and the OPTIONs; every
# task checks them against it, and one started with others fails with a line that says
# what differs, before it measures anything. A task that Slurm requeues by itself (a
# failed node, a preemption) carries on with no resubmission. One that was cut short
# otherwise (time limit, scancel) is submitted again alone, with the same N and OPTIONs:
#   KELVARA_SHARDS=N sbatch --array=7 packaging/kelvara-measure-slurm.sh LIST RESULTS_DIR [OPTION]...
# --skip-done leaves out the pictures its file already holds and drops the unfinished
# last line. A task holds RESULTS_DIR/shard-K-of-N.lock (flock) while it runs, so a
# second try of the same task that starts while the first still runs waits for it to
# end, and then adds only what is missing; tasks of different shards never wait.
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
        fail "the array has $count tasks (${SLURM_ARRAY_TASK_MIN:-?}-${SLURM_ARRAY_TASK_MAX:-?})" \
            "but KELVARA_SHARDS is $shards: submit --array=0-$((shards - 1))," \
            "or set KELVARA_SHARDS=$count with --array=0-$((count - 1))"
    fi
    # Written whole beside it, then linked into place, so that no task reads half of it
    # and only the first of several writers wins.
    draft=$(mktemp "$results/.run.txt.XXXXXX")
    run_text "$@" >"$draft"
    ln "$draft" "$record" 2>/dev/null || true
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
exec 9>>"$results/shard-$task-of-$shards.lock"
if ! flock -n 9; then
    echo "$me: shard $task of $shards is being measured by another task; waiting for it" >&2
    flock 9
fi
# Appending (>>) keeps what an earlier try of this task wrote; the tool reads the file
# once, before it writes.
# shellcheck disable=SC2094
"$measure" --files-from "$list" --shard "$task/$shards" \
    --jobs "${SLURM_CPUS_PER_TASK:-1}" --format jsonl --skip-done "$out" "$@" >>"$out"
