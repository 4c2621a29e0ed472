#!/usr/bin/env bash
# Times the batch road of tagwright-cli on a generated set of CT-like files
# next to the baseline copy (read, write to a temporary file, fsync, read
# back, link), all in one run on the same machine, and prints medians and
# ratios to the baseline.
#
#   bench/run_batch_bench.sh [BUILD_DIR] [WORK_DIR] [RUNS] [COUNT]
#
# BUILD_DIR defaults to build (it must hold tagwright-cli and bench/), WORK_DIR
# to /tmp/tagwright-bench, RUNS to 5, COUNT to 2000. Needs GNU time
# (/usr/bin/time) for the peak resident memory.
set -euo pipefail

BUILD=$(cd "${1:-build}" && pwd)
WORK=${2:-/tmp/tagwright-bench}
RUNS=${3:-5}
COUNT=${4:-2000}
CLI=$BUILD/tagwright-cli
GEN=$BUILD/bench/tw_gen_dataset
BASE=$BUILD/bench/tw_baseline_copy
for tool in "$CLI" "$GEN" "$BASE" /usr/bin/time; do
  [ -x "$tool" ] || { echo "missing $tool" >&2; exit 2; }
done

mkdir -p "$WORK"
DATA=$WORK/data-$COUNT
if [ ! -d "$DATA" ]; then
  echo "generating $COUNT files in $DATA" >&2
  "$GEN" "$DATA.tmp" "$COUNT"
  mv "$DATA.tmp" "$DATA"
fi
RULES=$WORK/rules.json
echo '[{"id":"bench-1","targetTag":"00100020","action":"set","value":"BENCH-ANON","missingBehavior":"add"}]' >"$RULES"
OUT=$WORK/out
TIMES=$WORK/times.txt
: >"$TIMES"

# Warm: every measured command below reads from the page cache.
find "$DATA" -type f -exec cat {} + >/dev/null

# measure NAME EXPECTED_STATUS COMMAND...: appends "NAME seconds maxrss_kb".
measure() {
  local name=$1 expected=$2
  shift 2
  local status=0
  /usr/bin/time -f "%e %M" -o "$WORK/time.one" "$@" >/dev/null 2>"$WORK/stderr.one" || status=$?
  if [ "$status" -ne "$expected" ]; then
    echo "$name exited $status:" >&2
    cat "$WORK/stderr.one" >&2
    exit 1
  fi
  echo "$name $(tail -n 1 "$WORK/time.one")" >>"$TIMES"
}

for run in $(seq 1 "$RUNS"); do
  echo "run $run/$RUNS" >&2
  rm -rf "$OUT"
  measure baseline 0 "$BASE" "$DATA" "$OUT"
  rm -rf "$OUT"
  measure scan 0 "$CLI" scan "$DATA"
  measure dry-run 0 "$CLI" apply --dry-run --rules "$RULES" --output "$OUT" "$DATA"
  measure apply 0 "$CLI" apply --rules "$RULES" --output "$OUT" "$DATA"
  rm -rf "$OUT"
done

largest_kb=$(find "$DATA" -type f -printf '%s\n' | sort -n | tail -n 1 | awk '{printf "%d", $1 / 1024}')
awk -v count="$COUNT" -v largest="$largest_kb" '
  { t[$1] = t[$1] " " $2; m[$1] = m[$1] " " $3; names[$1] = 1 }
  function median(list,   a, n, i, j, x) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++) { x = a[i]; for (j = i - 1; j >= 1 && a[j] + 0 > x + 0; j--) a[j + 1] = a[j]; a[j + 1] = x }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  END {
    base = median(t["baseline"])
    printf "%-10s %10s %10s %12s %12s\n", "command", "median s", "x baseline", "files/s", "peak RSS MB"
    split("baseline scan dry-run apply", order, " ")
    for (k = 1; k <= 4; k++) {
      name = order[k]
      s = median(t[name]); rss = median(m[name]) / 1024
      printf "%-10s %10.2f %10.2f %12.0f %12.1f\n", name, s, s / base, count / s, rss
    }
    printf "largest file %.2f MB; memory goal for apply: below %.1f MB\n", largest / 1024, 3 * largest / 1024 + 64
  }' "$TIMES"
