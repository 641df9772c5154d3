#!/usr/bin/env bash
# Runs packaging/kelvara-measure-slurm.sh on a Slurm of its own: munged, slurmctld and one
# slurmd on localhost, with their configuration, key, ports and state in a temporary
# folder, all stopped at the end, also when a check fails. It checks that the shards of
# an array join to one local run; that a task cancelled part way and submitted again as
# the script's header says completes its shard, as does one that Slurm requeues; that
# the same task twice at once adds each result once; and that the ordinary mistakes (an
# array smaller than the shard count, a resubmission without the options or without
# KELVARA_SHARDS) fail the task with a line that names them before it writes a result.
# Usage: slurm_array.sh KELVARA_MEASURE SOLID_PICTURES SOURCE_DIR
# Needs root (the daemons run as root), a mounted cgroup file system (slurmd will not start
# without one), and Debian's slurmctld, slurmd, slurm-client and munge. Without root or
# cgroups it is skipped (exit 77), saying why, unless KELVARA_REQUIRE_SLURM is set, as CI
# sets it: then it fails.
set -euo pipefail
measure=$1
solid_pictures=$2
script=$3/packaging/kelvara-measure-slurm.sh
export PATH=$PATH:/usr/sbin:/sbin

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cannot_run() {
    [ -z "${KELVARA_REQUIRE_SLURM:-}" ] || fail "$*"
    echo "SKIP: $*" >&2
    exit 77
}
[ "$(id -u)" -eq 0 ] || cannot_run "the Slurm test runs the daemons as root; run it as root"
awk '$2 == "/sys/fs/cgroup" || $2 ~ "^/sys/fs/cgroup/" { found = 1 } END { exit !found }' /proc/mounts ||
    cannot_run "no cgroup file system is mounted on /sys/fs/cgroup, which slurmd needs"
for program in munged slurmctld slurmd sbatch squeue scancel sinfo flock; do
    command -v "$program" >/dev/null ||
        fail "no $program: install slurmctld, slurmd, slurm-client and munge (tools/install-packages)"
done
# A Slurm around the test (CI inside a job) must not steer this one.
while read -r name; do unset "$name"; done < <(compgen -e | grep -E '^(SLURM|SBATCH|SQUEUE)_' || true)

top=$(mktemp -d /tmp/kelvara-slurm.XXXXXX)
chmod 755 "$top" # munged wants the folder of its socket open to all
mkdir "$top/state" "$top/spool" "$top/logs"
daemons=()

stop() {
    local status=$?
    set +e
    if [ -n "${SLURM_CONF:-}" ] && [ ${#daemons[@]} -gt 0 ]; then
        scancel --user=root 2>/dev/null
        for _ in $(seq 100); do
            [ -z "$(squeue -h -o %i 2>/dev/null)" ] && break
            sleep 0.2
        done
    fi
    for pid in "${daemons[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${daemons[@]}"; do wait "$pid" 2>/dev/null; done
    if [ "$status" -ne 0 ]; then
        for log in "$top"/slurmctld.log "$top"/slurmd.log "$top"/logs/*.log; do
            [ -f "$log" ] && { echo "--- $log"; tail -n 15 "$log"; } >&2
        done
    fi
    rm -rf "$top"
    exit "$status"
}
trap stop EXIT
trap 'exit 1' INT TERM

free_port() {
    local port
    while :; do
        port=$((20000 + RANDOM % 40000))
        # Free when nothing answers on it.
        [ "$port" != "${1:-}" ] && ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    done
    echo "$port"
}

# Until "$@" succeeds, for at most SECONDS.
wait_for() {
    local seconds=$1 what=$2
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || fail "$what did not happen in $seconds s"
        sleep 0.2
    done
}

start_slurm() {
    dd if=/dev/urandom of="$top/munge.key" bs=1024 count=1 status=none
    chmod 400 "$top/munge.key"
    munged -F --socket="$top/munge.socket" --key-file="$top/munge.key" \
        --pid-file="$top/munged.pid" --log-file="$top/munged.log" \
        --seed-file="$top/munged.seed" >"$top/munged.out" 2>&1 &
    daemons+=($!)
    wait_for 20 "munged's start" test -S "$top/munge.socket"

    local controller_port daemon_port
    controller_port=$(free_port)
    daemon_port=$(free_port "$controller_port")
    export SLURM_CONF=$top/slurm.conf
    # No cgroups, accounting or MPI, which a container lacks; slurmd takes the node as
    # written (8 CPUs) whatever the machine has, so that tasks run side by side.
    cat >"$SLURM_CONF" <<EOF
ClusterName=kelvaratest
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$controller_port
SlurmdPort=$daemon_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$top/munge.socket,cred_expire=10
StateSaveLocation=$top/state
SlurmdSpoolDir=$top/spool
SlurmctldPidFile=$top/slurmctld.pid
SlurmdPidFile=$top/slurmd.pid
SlurmctldLogFile=$top/slurmctld.log
SlurmdLogFile=$top/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SwitchType=switch/none
MailProg=/bin/true
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SlurmdParameters=config_overrides
ReturnToService=2
MinJobAge=3600
NodeName=kelvaranode NodeAddr=127.0.0.1 CPUs=8 RealMemory=4000 State=UNKNOWN
PartitionName=test Nodes=kelvaranode Default=YES MaxTime=INFINITE State=UP
EOF
    # slurmd needs a cgroup file system even with task/none; under cgroup v2 without
    # systemd it makes its own hierarchy.
    echo "IgnoreSystemdOnFailure=yes" >"$top/cgroup.conf"
    slurmctld -D >"$top/slurmctld.out" 2>&1 &
    daemons+=($!)
    slurmd -D -N kelvaranode >"$top/slurmd.out" 2>&1 &
    slurmd_pid=$!
    daemons+=("$slurmd_pid")
    wait_for 60 "the node's start (idle in sinfo)" node_is_idle
}
node_is_idle() {
    kill -0 "$slurmd_pid" 2>/dev/null ||
        fail "slurmd stopped as it started: $(grep -hE 'error|fatal' "$top/slurmd.log" "$top/slurmd.out" | tail -n 3)"
    [ "$(sinfo -h -n kelvaranode -o %T 2>/dev/null)" = idle ]
}

export KELVARA_MEASURE=$measure
options=(--threshold otsu --diameter 12)

# Prints the job's id.
submit() {
    local job
    job=$(sbatch --parsable --chdir="$top" --output="$top/logs/%A_%a.log" \
        -c 1 --mem=200M --time=10 "$@") || fail "sbatch $* refused the job"
    echo "${job%%;*}"
}
job_is_over() { [ -z "$(squeue -h -j "$1" -o %i 2>/dev/null)" ]; }
wait_job() {
    for job in "$@"; do wait_for 600 "the end of job $job" job_is_over "$job"; done
}
# "TASK STATE" a line, for every task of the job.
states() { squeue -h -t all -j "$1" -o '%K %T' | sort -n; }
expect_states() {
    local job=$1 expected=$2
    [ "$(states "$job" | tr '\n' ' ' | sed 's/ $//')" = "$expected" ] ||
        fail "job $job ended as: $(states "$job" | tr '\n' ' '); expected: $expected"
}
log_of() { cat "$top/logs/$1_$2.log"; }
# The task's log must hold the line; it is shown, as the user would see it.
expect_refusal() {
    local job=$1 task=$2 line=$3
    grep -qxF "$line" "$top/logs/${job}_$task.log" ||
        fail "task $task of job $job does not say: $line; its log: $(log_of "$job" "$task")"
    echo "refused: $line"
}

# Pictures, their list and the whole run the shards must join to.
pictures() {
    local name=$1 count=$2 width=$3 height=$4
    mkdir "$top/$name"
    "$solid_pictures" "$top/$name" "$count" "$width" "$height"
    find "$top/$name" -name '*.png' | sort >"$top/$name.txt"
}
whole_run() {
    "$measure" --format jsonl --files-from "$top/$1.txt" "${options[@]}" | sort >"$top/$1-whole.jsonl"
    [ "$(wc -l <"$top/$1-whole.jsonl")" -eq "$(wc -l <"$top/$1.txt")" ] ||
        fail "the local run of $1 did not measure every picture"
}
expect_joined() {
    local name=$1 results=$2 shards=$3
    cat "$results"/shard-*-of-"$shards".jsonl | sort | diff "$top/$name-whole.jsonl" - >"$top/diff" ||
        fail "the shards in $results do not join to the local run (< only local, > only shards): $(head -n 20 "$top/diff")"
}

start_slurm
pictures small 48 80 60
whole_run small

# The ordinary path: 4 shards, one array.
results=$top/small-results
job=$(KELVARA_SHARDS=4 submit --array=0-3 "$script" "$top/small.txt" "$results" "${options[@]}")
wait_job "$job"
expect_states "$job" "0 COMPLETED 1 COMPLETED 2 COMPLETED 3 COMPLETED"
expect_joined small "$results" 4
echo "4 shards joined to the local run of $(wc -l <"$top/small.txt") pictures"

# Shard 1 cut short, then the mistakes of a resubmission, and an array of a quarter of
# the default 16 shards in a folder of its own: each must fail before it writes.
head -n 3 "$results/shard-1-of-4.jsonl" >"$top/cut" && cat "$top/cut" >"$results/shard-1-of-4.jsonl"
no_options=$(KELVARA_SHARDS=4 submit --array=1 "$script" "$top/small.txt" "$results")
no_shards=$(submit --array=1 "$script" "$top/small.txt" "$results" "${options[@]}")
quarter=$(submit --array=0-3 "$script" "$top/small.txt" "$top/quarter-results" "${options[@]}")
wait_job "$no_options" "$no_shards" "$quarter"
expect_states "$no_options" "1 FAILED"
expect_refusal "$no_options" 1 "kelvara-measure-slurm.sh: $results holds a run with the options --threshold otsu --diameter 12, but this task was given (none): give the first run's options"
expect_states "$no_shards" "1 FAILED"
expect_refusal "$no_shards" 1 "kelvara-measure-slurm.sh: $results holds a run of 4 shards, but KELVARA_SHARDS is 16: set KELVARA_SHARDS=4 as on the first run"
cmp -s "$top/cut" "$results/shard-1-of-4.jsonl" || fail "a refused task wrote to shard-1-of-4.jsonl"
[ ! -e "$results/shard-1-of-16.jsonl" ] || fail "a refused task wrote shard-1-of-16.jsonl"
expect_states "$quarter" "0 FAILED 1 FAILED 2 FAILED 3 FAILED"
for task in 0 1 2 3; do
    expect_refusal "$quarter" "$task" "kelvara-measure-slurm.sh: the array is 0-3 (4 tasks), but KELVARA_SHARDS is 16 and $top/quarter-results holds no earlier run to redo: submit --array=0-15, or set KELVARA_SHARDS=4 with --array=0-3"
done
[ -z "$(ls -A "$top/quarter-results")" ] || fail "the refused array wrote: $(ls "$top/quarter-results")"
job=$(KELVARA_SHARDS=4 submit --array=1 "$script" "$top/small.txt" "$results" "${options[@]}")
wait_job "$job"
expect_states "$job" "1 COMPLETED"
expect_joined small "$results" 4
echo "shard 1, cut short, completed by its resubmission"

# Task 1 cancelled part way, then submitted again twice at once: the second waits for
# the first and adds nothing. Task 0 requeued by Slurm part way: it resumes by itself.
# The pictures are large enough for a task to take seconds.
pictures big 12 3000 3000
for copy in $(seq 2 20); do
    while read -r picture; do ln "$picture" "${picture%.png}-$copy.png"; done <"$top/big.txt"
done
find "$top/big" -name '*.png' | sort >"$top/big.txt"
whole_run big
results=$top/big-results
share=$(($(wc -l <"$top/big.txt") / 2))
job=$(KELVARA_SHARDS=2 submit --array=0-1 "$script" "$top/big.txt" "$results" "${options[@]}")
measured() { [ -f "$results/shard-$1-of-2.jsonl" ] && wc -l <"$results/shard-$1-of-2.jsonl" || echo 0; }
some_measured() { [ "$(measured "$1")" -ge 10 ]; }
wait_for 300 "10 results of shard 1" some_measured 1
scancel "${job}_1"
wait_for 300 "10 results of shard 0" some_measured 0
scontrol requeue "${job}_0"
wait_for 60 "the end of the cancelled task 1" job_is_over "${job}_1"
[ "$(measured 1)" -lt "$share" ] ||
    fail "task 1 had measured all its $share pictures before it was cancelled; the test needs longer tasks"
[ "$(measured 0)" -lt "$share" ] ||
    fail "task 0 had measured all its $share pictures before it was requeued; the test needs longer tasks"
echo "task 1 cancelled after $(measured 1) of its $share pictures, task 0 requeued after $(measured 0)"
first=$(KELVARA_SHARDS=2 submit --array=1 "$script" "$top/big.txt" "$results" "${options[@]}")
second=$(KELVARA_SHARDS=2 submit --array=1 "$script" "$top/big.txt" "$results" "${options[@]}")
wait_job "$first" "$second" "$job"
expect_states "$job" "0 COMPLETED 1 CANCELLED"
scontrol show job "${job}_0" | grep -q 'Restarts=1 ' || fail "task 0 was not requeued once"
expect_states "$first" "1 COMPLETED"
expect_states "$second" "1 COMPLETED"
expect_joined big "$results" 2
waited="kelvara-measure-slurm.sh: shard 1 of 2 is being measured by another task; waiting for it"
grep -qxF "$waited" "$top/logs/${first}_1.log" "$top/logs/${second}_1.log" ||
    fail "the two tries of task 1 did not run at once, so the lock was not tested"
echo "task 1, submitted again twice at once, and task 0, requeued, completed their shards once"
