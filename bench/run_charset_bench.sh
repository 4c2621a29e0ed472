#!/usr/bin/env bash
# Times the scan of tagwright-cli, which decodes every file's names and
# descriptions for its summary and common tags, on three generated datasets
# that hold the same Japanese texts in three character sets: ISO_IR 192
# (shown as they are), GB18030 (one table conversion per value) and
# ISO 2022 IR 87 (escape sequences, JIS X 0208 behind them). Prints the
# median time of each and its ratio to the UTF-8 one.
#
#   bench/run_charset_bench.sh [BUILD_DIR] [WORK_DIR] [RUNS] [COUNT]
#
# BUILD_DIR defaults to build (it must hold tagwright-cli and bench/), WORK_DIR
# to /tmp/tagwright-charset-bench, RUNS to 5, COUNT to 20000.
set -euo pipefail

BUILD=$(cd "${1:-build}" && pwd)
WORK=${2:-/tmp/tagwright-charset-bench}
RUNS=${3:-5}
COUNT=${4:-20000}
CLI=$BUILD/tagwright-cli
GEN=$BUILD/bench/tw_gen_dataset
for tool in "$CLI" "$GEN"; do
  [ -x "$tool" ] || { echo "missing $tool" >&2; exit 2; }
done
mkdir -p "$WORK"

# dataset NAME CHARSET: prints the folder, generating it once.
dataset() {
  local data=$WORK/$1-$COUNT
  if [ ! -d "$data" ]; then
    echo "generating $COUNT files in $2 in $data" >&2
    rm -rf "$data.tmp"
    "$GEN" "$data.tmp" "$COUNT" names "$2" >&2
    mv "$data.tmp" "$data"
  fi
  echo "$data"
}

# median NAME DIR: the median of RUNS scans, in seconds.
median() {
  local times=()
  for ((i = 0; i < RUNS; i++)); do
    local start end
    start=$(date +%s.%N)
    "$CLI" scan "$2" >/dev/null
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc -l)")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}

utf8=$(dataset utf8 "ISO_IR 192")
gb=$(dataset gb18030 "GB18030")
jis=$(dataset jis "\\ISO 2022 IR 87")
"$CLI" scan "$utf8" >/dev/null  # warm the page cache once

base=$(median utf8 "$utf8")
printf '%-16s %8s %7s\n' "set" "median s" "ratio"
printf '%-16s %8.3f %7.2f\n' "ISO_IR 192" "$base" 1
for row in "GB18030:$gb" "ISO 2022 IR 87:$jis"; do
  t=$(median "${row%%:*}" "${row#*:}")
  printf '%-16s %8.3f %7.2f\n' "${row%%:*}" "$t" "$(echo "$t / $base" | bc -l)"
done
