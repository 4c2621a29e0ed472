#!/usr/bin/env bash
# The step after tagwright-array.sbatch: checks that the shards below
# $TW_OUTPUT belong to one request and merges their reports into one, then
# imports each task's project into the main project. Submit it to run once
# every array task has succeeded:
#
#   jid=$(sbatch --parsable --array=1-8 tagwright-array.sbatch /shared/in)
#   TW_PROJECT=/home/me/study-project sbatch --dependency=afterok:"$jid" tagwright-merge.sbatch
#
# (or run it by hand, as a plain script, once the array is done). A task that
# exits non-zero (3 included: some files failed) leaves this job pending with
# DependencyNeverSatisfied: look at that task's log and report, then scancel
# this job and run the script by hand, or rerun the shard.
#
# Environment:
#   TW_OUTPUT         required: the output root the array wrote into
#   TW_PROJECT        required: the main project (the one the key came from)
#   TW_PROJECTS       the per-task projects (default: ${TW_OUTPUT}.projects)
#   TW_MERGED_REPORT  the merged report (default: ${TW_OUTPUT}.report.json); it is
#                     never written over an existing file
#   TW_CLI            the program (default: tagwright-cli from PATH)
# Exit status: the first failing command's (1 failed, 2 usage error).
#
#SBATCH --job-name=tagwright-merge
#SBATCH --cpus-per-task=1
#SBATCH --output=tagwright-merge-%j.out
set -euo pipefail

fail_usage() {
  echo "tagwright-merge: $*" >&2
  exit 2
}

[ -n "${TW_OUTPUT:-}" ] || fail_usage "TW_OUTPUT is not set: the output root the array wrote into"
[ -n "${TW_PROJECT:-}" ] || fail_usage "TW_PROJECT is not set: the main project to import the shards' pairs into"
[ -d "$TW_OUTPUT" ] || fail_usage "TW_OUTPUT is not a folder: $TW_OUTPUT"
[ -d "$TW_PROJECT" ] || fail_usage "TW_PROJECT is not a folder: $TW_PROJECT"

cli=${TW_CLI:-tagwright-cli}
projects=${TW_PROJECTS:-${TW_OUTPUT%/}.projects}
merged=${TW_MERGED_REPORT:-${TW_OUTPUT%/}.report.json}

shopt -s nullglob
shard_projects=("$projects"/shard-*-of-*)
((${#shard_projects[@]})) || fail_usage "no shard project in $projects"

# The merge refuses shards of different requests, so nothing is imported from them.
"$cli" report merge --output "$merged" "$TW_OUTPUT"
for shard_project in "${shard_projects[@]}"; do
  "$cli" project import "$TW_PROJECT" "$shard_project"
done
echo "tagwright-merge: report $merged; ${#shard_projects[@]} shard projects imported into $TW_PROJECT" >&2
