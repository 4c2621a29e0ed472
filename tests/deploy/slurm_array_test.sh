#!/usr/bin/env bash
# The Slurm array job of deploy/slurm/ run for real on a one-node Slurm
# (one_node_slurm.sh): a generated set of several studies, a keyed project,
# the array of SHARDS tasks and its dependent merge job. The union of the
# shards' trees must be, byte for byte, one unsharded apply with the same key
# (a second project made from the exported key), the merged report must list
# the same files, and the main project after the import must hold the pairs of
# that unsharded run. Also prints how long the shards took started by hand
# (background processes) and through Slurm (submit to all tasks done).
#
#   slurm_array_test.sh CLI GENERATOR SOURCE_ROOT
#
# TW_SLURM_FILES (default 60) and TW_SLURM_SHARDS (default 3) set the batch,
# TW_SLURM_JOB_SECONDS (default 90) the wait for all the jobs, e.g. for the
# overhead at 20000 files and 2 shards:
#   TW_SLURM_FILES=20000 TW_SLURM_SHARDS=2 TW_SLURM_JOB_SECONDS=1200 \
#     tests/deploy/slurm_array_test.sh build/tagwright-cli build/bench/tw_gen_small_dataset .
# Exit 77 (skipped) without Slurm and MUNGE, when not root, or when the
# command line has no --shard.
set -euo pipefail

[ $# -eq 3 ] || {
  echo "usage: slurm_array_test.sh CLI GENERATOR SOURCE_ROOT" >&2
  exit 2
}
cli=$(realpath "$1")
gen=$(realpath "$2")
root=$(realpath "$3")
files=${TW_SLURM_FILES:-60}
shards=${TW_SLURM_SHARDS:-3}
job_seconds=${TW_SLURM_JOB_SECONDS:-90}
harness="$root/tests/deploy/one_node_slurm.sh"
# Only the settings below reach the jobs, whatever the calling shell holds.
unset TW_OUTPUT TW_KEY TW_RULES TW_PROFILE TW_NAME_BY TW_PROJECTS TW_SHARDS TW_CLI TW_PROJECT TW_MERGED_REPORT
unset SLURM_ARRAY_TASK_ID SLURM_ARRAY_TASK_COUNT SLURM_ARRAY_TASK_MIN SLURM_ARRAY_TASK_MAX
array_job="$root/deploy/slurm/tagwright-array.sbatch"
merge_job="$root/deploy/slurm/tagwright-merge.sbatch"

skip() {
  echo "SKIP: $*" >&2
  exit 77
}
for p in munged slurmctld slurmd sbatch squeue sinfo scontrol scancel; do
  command -v "$p" >/dev/null 2>&1 || skip "$p not found (Debian packages slurm-wlm and munge)"
done
[ "$(id -u)" -eq 0 ] || skip "a one-node Slurm needs root (slurmd starts jobs as their user)"
"$cli" --help 2>&1 | grep -q -- '--shard' || skip "tagwright-cli apply has no --shard in this build"

work=$(mktemp -d /tmp/tw-slurm-test.XXXXXX)
pids=()
cleanup() {
  # Shards started by hand that are still running (the test was interrupted).
  local pid
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  "$harness" stop "$work/slurm" || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

show() {
  local f
  for f in "$@"; do
    [ -f "$f" ] || continue
    echo "---- $f" >&2
    tail -n 30 "$f" >&2
  done
}

now() { date +%s.%N; }
seconds_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

# Waits for `"$@"` to succeed, for at most $1 seconds.
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# The files of an output tree, relative, without the report in its root.
tree_files() {
  (cd "$1" && find . -type f ! -path './tagwright-report-*.json' | sed 's|^\./||' | LC_ALL=C sort)
}

# The output paths a report lists, sorted.
report_paths() {
  grep -o '"relativePath": *"[^"]*"' "$1" | sed 's/^"relativePath": *"//; s/"$//' | LC_ALL=C sort
}

# Six patients' studies: shards take whole studies, so most runs give every
# shard some. The profile's UIDs, the date offsets and a pseudonym rule give
# the project all three kinds of pairs.
"$gen" "$work/in" "$files" 6 2
"$cli" project create "$work/main" --keyed >"$work/main.json"
"$cli" project key "$work/main" "$work/key" >/dev/null
echo '[{"id": "s", "targetTag": "00081030", "action": "pseudonymize", "value": "STUDY-"}]' >"$work/rules.json"

export TW_KEY="$work/key" TW_RULES="$work/rules.json" TW_PROFILE=basic,retain_long_modified_dates,clean_descriptors
export TW_NAME_BY=uid TW_CLI="$cli"

# -- The array script refuses what it cannot run, before anything is written.
# Each case: expected status, message part, then the environment.
check_refused() {
  local want=$1 message=$2 status=0
  shift 2
  env "$@" bash "$array_job" "$work/in" >"$work/refused.out" 2>"$work/refused.err" || status=$?
  [ "$status" -eq "$want" ] || { show "$work/refused.err"; fail "array task with $* exited $status, not $want"; }
  grep -qF -- "$message" "$work/refused.err" || { show "$work/refused.err"; fail "no '$message' for $*"; }
}
ok_array=(SLURM_ARRAY_TASK_ID=1 SLURM_ARRAY_TASK_COUNT=3 SLURM_ARRAY_TASK_MIN=1 SLURM_ARRAY_TASK_MAX=3
  TW_OUTPUT="$work/refused-out")
check_refused 2 "SLURM_ARRAY_TASK_ID is not set" TW_OUTPUT="$work/refused-out"
check_refused 2 "TW_OUTPUT is not set" -u TW_OUTPUT "${ok_array[@]:0:4}"
check_refused 2 "TW_KEY is not set" -u TW_KEY "${ok_array[@]}"
check_refused 2 "TW_KEY is not a file" "${ok_array[@]}" TW_KEY="$work/none"
check_refused 2 "set TW_RULES" -u TW_PROFILE -u TW_RULES "${ok_array[@]}"
check_refused 2 "the array must be 1-N" "${ok_array[@]}" SLURM_ARRAY_TASK_MIN=2
check_refused 2 "task 4 is past the last shard 3" "${ok_array[@]}" SLURM_ARRAY_TASK_ID=4 TW_SHARDS=3
check_refused 2 "TW_SHARDS is not a positive number" "${ok_array[@]}" TW_SHARDS=0
# apply's own usage error comes through as the task's status.
check_refused 2 "unknown profile or profile option" "${ok_array[@]}" TW_PROFILE=basic,no_such_option
[ ! -e "$work/refused-out/shard-1-of-3" ] || fail "a refused task wrote outputs"
rm -rf "$work/refused-out" "$work/refused-out.projects"

# -- The shards started by hand, as background processes.
start=$(now)
for ((k = 1; k <= shards; k++)); do
  env SLURM_ARRAY_TASK_ID="$k" SLURM_ARRAY_TASK_COUNT="$shards" SLURM_ARRAY_TASK_MIN=1 \
    SLURM_ARRAY_TASK_MAX="$shards" TW_OUTPUT="$work/hand" \
    bash "$array_job" "$work/in" >"$work/hand-$k.out" 2>"$work/hand-$k.err" &
  pids+=($!)
done
for ((k = 1; k <= shards; k++)); do
  wait "${pids[k - 1]}" || { show "$work/hand-$k.err"; fail "shard $k by hand failed"; }
done
hand_seconds=$(seconds_between "$start" "$(now)")
pids=()

# -- The same through Slurm: the array, and the merge after it.
TW_SLURM_CPUS=$shards "$harness" start "$work/slurm" >/dev/null
export SLURM_CONF="$work/slurm/slurm.conf"
mkdir "$work/logs"
cd "$work"

job_gone() { [ -z "$(squeue -h -j "$1" 2>/dev/null)" ]; }
# Waits until the job (all tasks of an array) has left the queue, at most
# until TW_SLURM_JOB_SECONDS after the first submit.
wait_job() {
  wait_for $((jobs_deadline > SECONDS ? jobs_deadline - SECONDS : 0)) job_gone "$1" || {
    squeue >&2 || true
    show "$work"/logs/* "$work/slurm/log/slurmctld.log" "$work/slurm/log/slurmd.log"
    fail "job $1 still queued ${job_seconds}s after the first submit"
  }
}
# One line per task of the job: "STATE EXITCODE".
job_states() {
  scontrol -o show job "$1" | sed -E 's/.*JobState=([A-Z_]+).*ExitCode=([0-9]+:[0-9]+).*/\1 \2/'
}

jobs_deadline=$((SECONDS + job_seconds))
start=$(now)
array_id=$(TW_OUTPUT="$work/out" sbatch --parsable --array=1-"$shards" --cpus-per-task=1 \
  --output="$work/logs/task-%a.out" "$array_job" "$work/in")
array_id=${array_id%%;*}
merge_id=$(TW_OUTPUT="$work/out" TW_PROJECT="$work/main" sbatch --parsable --dependency=afterok:"$array_id" \
  --output="$work/logs/merge.out" "$merge_job")
merge_id=${merge_id%%;*}
wait_job "$array_id"
slurm_seconds=$(seconds_between "$start" "$(now)")
states=$(job_states "$array_id")
[ "$(grep -c '^COMPLETED 0:0$' <<<"$states")" -eq "$shards" ] || {
  show "$work"/logs/task-*.out
  fail "array tasks did not all complete: $states"
}
wait_job "$merge_id"
[ "$(job_states "$merge_id")" = "COMPLETED 0:0" ] || {
  show "$work/logs/merge.out"
  fail "merge job: $(job_states "$merge_id")"
}

# A task's failure is its job's exit code: apply's usage error (2) here.
bad_id=$(TW_OUTPUT="$work/bad" TW_SHARDS=3 TW_PROFILE=basic,no_such_option sbatch --parsable --array=2 \
  --cpus-per-task=1 --output="$work/logs/bad-%a.out" "$array_job" "$work/in")
bad_id=${bad_id%%;*}
wait_job "$bad_id"
[ "$(job_states "$bad_id")" = "FAILED 2:0" ] || fail "failing task: $(job_states "$bad_id"), not FAILED 2:0"

echo "slurm: $files files in $shards shards: by hand ${hand_seconds}s, through Slurm ${slurm_seconds}s" \
  "(submit to all tasks done), overhead $(seconds_between "$hand_seconds" "$slurm_seconds")s"

# -- One unsharded apply with the same key.
"$cli" project create "$work/ref-project" --key-file "$work/key" >/dev/null
"$cli" apply --rules "$TW_RULES" --profile "$TW_PROFILE" --name-by uid --project "$work/ref-project" \
  --output "$work/ref" "$work/in" >"$work/ref.json" 2>"$work/ref.err" || {
  show "$work/ref.err"
  fail "the unsharded apply failed"
}
tree_files "$work/ref" >"$work/ref.files"
[ "$(wc -l <"$work/ref.files")" -eq "$files" ] || fail "the unsharded apply wrote $(wc -l <"$work/ref.files") files"

: >"$work/union.files"
for ((k = 1; k <= shards; k++)); do
  shard_dir="$work/out/shard-$k-of-$shards"
  [ -d "$shard_dir" ] || fail "no $shard_dir"
  ls "$shard_dir"/tagwright-report-*.json >/dev/null || fail "no report in $shard_dir"
  while IFS= read -r f; do
    cmp -s "$shard_dir/$f" "$work/ref/$f" || fail "shard $k's $f differs from the unsharded output"
    echo "$f" >>"$work/union.files"
  done < <(tree_files "$shard_dir")
  echo "shard $k of $shards: $(tree_files "$shard_dir" | wc -l) files"
done
LC_ALL=C sort "$work/union.files" -o "$work/union.files"
dups=$(uniq -d "$work/union.files")
[ -z "$dups" ] || fail "files written by two shards: $dups"
diff -u "$work/ref.files" "$work/union.files" >&2 || fail "the shards' files are not the unsharded output's"

# By hand and through Slurm the shards are the same.
diff -r -x 'tagwright-report-*.json' "$work/hand" "$work/out" >&2 || fail "hand-started shards differ from Slurm's"

# -- The merged report and the imported pairs.
merged="$work/out.report.json"
[ -f "$merged" ] || fail "no merged report at $merged"
diff -u <(report_paths "$work/ref"/tagwright-report-*.json) <(report_paths "$merged") >&2 ||
  fail "the merged report does not list the unsharded run's files"
diff -u "$work/ref.files" <(report_paths "$merged") >&2 || fail "the merged report does not list the written files"

"$cli" project export "$work/main" "$work/main.csv" >/dev/null || fail "no pairs were imported into the main project"
"$cli" project export "$work/ref-project" "$work/ref.csv" >/dev/null
for kind in uid pseudonym offset; do
  grep -q "^$kind," "$work/ref.csv" || fail "the unsharded run stored no $kind pair"
done
diff -u <(LC_ALL=C sort "$work/ref.csv") <(LC_ALL=C sort "$work/main.csv") >&2 ||
  fail "the main project after the import differs from the unsharded run's project"
echo "PASS"
