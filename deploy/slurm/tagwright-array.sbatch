#!/usr/bin/env bash
# One Tagwright batch split into N shards, one array task per shard:
#
#   export TW_OUTPUT=/shared/out TW_KEY=/shared/keys/study.key TW_PROFILE=basic
#   sbatch --array=1-8 tagwright-array.sbatch /shared/in
#
# Task K runs `tagwright-cli apply ... --shard K/N` and writes its outputs and
# report into $TW_OUTPUT/shard-K-of-N/. Every task works on its own project,
# made from the exported key in $TW_PROJECTS/shard-K-of-N (SQLite is not safe
# shared between nodes over a network file system);
# tagwright-merge.sbatch then merges the reports and imports those projects.
#
# Arguments: the source paths (files or folders), as for `apply`.
# Environment (sbatch passes the submitting shell's environment on):
#   TW_OUTPUT    required: the shared output root; the shards' folders go below it
#   TW_KEY       required: the key file `tagwright-cli project key` exported
#   TW_RULES     a rules file (JSON), and/or
#   TW_PROFILE   a profile, e.g. basic or basic,retain_long_modified_dates
#   TW_NAME_BY   "uid" to name the outputs by their UIDs (--name-by uid)
#   TW_PROJECTS  where the per-task projects go (default: ${TW_OUTPUT}.projects)
#   TW_SHARDS    N; by default the array's size, which must then be 1-N. Set it
#                to rerun one failed shard: TW_SHARDS=8 sbatch --array=5 ...
#   TW_CLI       the program (default: tagwright-cli from PATH)
# Exit status: apply's own (0 done, 1 failed, 2 usage error, 3 some files
# failed or were left out, 130/143/129 interrupted); 2 for a missing setting.
#
# apply reads and writes several files at once: each task gets a few cores.
#SBATCH --job-name=tagwright
#SBATCH --array=1-4
#SBATCH --cpus-per-task=4
#SBATCH --output=tagwright-%A_%a.out
set -euo pipefail

fail_usage() {
  echo "tagwright-array: $*" >&2
  exit 2
}

require() {
  [ -n "${!1:-}" ] || fail_usage "$1 is not set: $2"
}

is_count() {
  [[ $1 =~ ^[1-9][0-9]*$ ]]
}

require SLURM_ARRAY_TASK_ID "submit as an array job: sbatch --array=1-N ${0##*/} PATH..."
require TW_OUTPUT "the shared output root"
require TW_KEY "the project key file (tagwright-cli project key DIR OUT)"
if [ -z "${TW_RULES:-}" ] && [ -z "${TW_PROFILE:-}" ]; then
  fail_usage "set TW_RULES (a rules file), TW_PROFILE (e.g. basic) or both"
fi
[ $# -gt 0 ] || fail_usage "no source path given: sbatch --array=1-N ${0##*/} PATH..."
[ -f "$TW_KEY" ] || fail_usage "TW_KEY is not a file: $TW_KEY"

task=$SLURM_ARRAY_TASK_ID
is_count "$task" || fail_usage "SLURM_ARRAY_TASK_ID is not a positive number: $task"
if [ -n "${TW_SHARDS:-}" ]; then
  shards=$TW_SHARDS
  is_count "$shards" || fail_usage "TW_SHARDS is not a positive number: $shards"
else
  # Without TW_SHARDS the array itself is the list of shards, so it must be
  # exactly 1-N: --array=2-5 or 1,3,5 would leave shards out unnoticed.
  require SLURM_ARRAY_TASK_COUNT "run under Slurm 18.08 or later, or set TW_SHARDS"
  shards=$SLURM_ARRAY_TASK_COUNT
  if [ "${SLURM_ARRAY_TASK_MIN:-}" != 1 ] || [ "${SLURM_ARRAY_TASK_MAX:-}" != "$shards" ]; then
    fail_usage "the array must be 1-N (got ${SLURM_ARRAY_TASK_MIN:-?}-${SLURM_ARRAY_TASK_MAX:-?} with" \
      "$shards tasks); set TW_SHARDS to run some shards of N only"
  fi
fi
((task <= shards)) || fail_usage "task $task is past the last shard $shards"

cli=${TW_CLI:-tagwright-cli}
projects=${TW_PROJECTS:-${TW_OUTPUT%/}.projects}
project="$projects/shard-$task-of-$shards"

args=(apply --output "$TW_OUTPUT" --project "$project" --shard "$task/$shards")
if [ -n "${TW_RULES:-}" ]; then args+=(--rules "$TW_RULES"); fi
if [ -n "${TW_PROFILE:-}" ]; then args+=(--profile "$TW_PROFILE"); fi
if [ -n "${TW_NAME_BY:-}" ]; then args+=(--name-by "$TW_NAME_BY"); fi

# A rerun of the task keeps the project its first run made (and stored pairs in).
if [ ! -d "$project" ]; then
  # shellcheck disable=SC2174 # the shared parents keep their own modes
  mkdir -p -m 0700 "$projects"
  "$cli" project create "$project" --key-file "$TW_KEY"
fi

echo "tagwright-array: shard $task of $shards on $(hostname -s)" >&2
exec "$cli" "${args[@]}" -- "$@"
