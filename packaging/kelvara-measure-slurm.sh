#!/usr/bin/env bash
# A Slurm job array that measures a long list of pictures with kelvara-measure: each
# task of the array measures one interleaved shard of the list and appends its results,
# one JSON object a line, to a file of its own. No task waits for another.
#
#   sbatch packaging/kelvara-measure-slurm.sh LIST RESULTS_DIR [OPTION]...
#       LIST         the pictures, one path a line (paths as the nodes see them)
#       RESULTS_DIR  where shard-K-of-N.jsonl goes, on a file system the nodes share
#       OPTION       more options for kelvara-measure, e.g. --threshold otsu --diameter 12
#
# When it is done:  cat RESULTS_DIR/shard-*.jsonl > results.jsonl
#
# A task that was cut short (time limit, preemption, a failed node) is simply run again,
# for instance `sbatch --array=7 packaging/kelvara-measure-slurm.sh LIST RESULTS_DIR`:
# --skip-done leaves out the pictures its file already holds and drops the unfinished
# last line. The number of shards is fixed below, not taken from the array's size, so
# such a rerun of one task keeps its part of the list. Keep SHARDS and --array in step.
#
#SBATCH --job-name=kelvara-measure
#SBATCH --array=0-15
#SBATCH --cpus-per-task=8
#SBATCH --mem=16G
#SBATCH --time=04:00:00
#SBATCH --output=kelvara-measure-%A_%a.log
set -euo pipefail

shards=${KELVARA_SHARDS:-16}
list=${1:?usage: sbatch kelvara-measure-slurm.sh LIST RESULTS_DIR}
results=${2:?usage: sbatch kelvara-measure-slurm.sh LIST RESULTS_DIR}
task=${SLURM_ARRAY_TASK_ID:?not started as a Slurm array task}
shift 2
measure=${KELVARA_MEASURE:-kelvara-measure}

if [ "$task" -ge "$shards" ]; then
    echo "array task $task is past the $shards shards; set --array=0-$((shards - 1))" >&2
    exit 2
fi
mkdir -p "$results"
out="$results/shard-$task-of-$shards.jsonl"
# Appending (>>) keeps what an earlier try of this task wrote; the tool reads the file
# once, before it writes.
# shellcheck disable=SC2094
"$measure" --files-from "$list" --shard "$task/$shards" \
    --jobs "${SLURM_CPUS_PER_TASK:-1}" --format jsonl --skip-done "$out" "$@" >>"$out"
