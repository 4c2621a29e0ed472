#!/usr/bin/env bash
# Times `tagwright-cli apply` on the many-element dataset with the same
# de-identification rules, without a project and with a project that already
# holds 100000 pairs, alternating in one run on the same machine. Each run
# with a project starts from a fresh copy of the generated project, so every
# run stores the same new pairs. Prints medians and the ratio (goal <= 1.05).
#
#   bench/run_project_bench.sh [BUILD_DIR] [WORK_DIR] [RUNS] [COUNT] [PAIRS]
#
# BUILD_DIR defaults to build, WORK_DIR to /tmp/tagwright-project-bench, RUNS
# to 5, COUNT (files) to 3000, PAIRS (in the project) to 100000.
set -euo pipefail

BUILD=$(cd "${1:-build}" && pwd)
WORK=${2:-/tmp/tagwright-project-bench}
RUNS=${3:-5}
COUNT=${4:-3000}
PAIRS=${5:-100000}
CLI=$BUILD/tagwright-cli
GEN=$BUILD/bench/tw_gen_dataset
for tool in "$CLI" "$GEN"; do
  [ -x "$tool" ] || { echo "missing $tool" >&2; exit 2; }
done

mkdir -p "$WORK"
RULES=$WORK/rules.json
cat >"$RULES" <<'JSON'
[{"id":"study","targetTag":"0020000D","action":"generate_uid"},
 {"id":"series","targetTag":"0020000E","action":"generate_uid"},
 {"id":"name","targetTag":"00100010","action":"pseudonymize","value":"SUBJ-"},
 {"id":"pid","targetTag":"00100020","action":"pseudonymize","value":"ID-"},
 {"id":"date","targetTag":"00080020","action":"shift_date","value":"-3650,-30"}]
JSON

DATA=$WORK/many-$COUNT
if [ ! -d "$DATA" ]; then
  echo "generating $COUNT many-element files in $DATA" >&2
  rm -rf "$DATA.tmp"
  "$GEN" "$DATA.tmp" "$COUNT" many >&2
  mv "$DATA.tmp" "$DATA"
fi

# The project template: PAIRS pairs split over UIDs, pseudonyms of the two
# target tags and patient offsets, none of them the dataset's own values.
TEMPLATE=$WORK/project-$PAIRS
if [ ! -d "$TEMPLATE" ]; then
  echo "generating a project of $PAIRS pairs in $TEMPLATE" >&2
  rm -rf "$TEMPLATE" "$WORK/pairs.csv"
  awk -v n="$PAIRS" 'BEGIN {
    printf "kind,tag,old,new\r\n"
    q = int(n / 4)
    for (i = 1; i <= n - 3 * q; i++) printf "uid,,9.8.7.%d,2.25.%d\r\n", i, 1000000 + i
    for (i = 1; i <= q; i++) printf "pseudonym,00100010,Old^Name%d,SUBJ-%06d\r\n", i, i
    for (i = 1; i <= q; i++) printf "pseudonym,00100020,OLD-%d,ID-%06d\r\n", i, i
    printf "counter,00100010,,%d\r\ncounter,00100020,,%d\r\n", q, q
    for (i = 1; i <= q; i++) printf "offset,,OLD-%d,%d\r\n", i, -30 - (i % 3000)
  }' >"$WORK/pairs.csv"
  "$CLI" project import "$TEMPLATE" "$WORK/pairs.csv" >/dev/null
fi

OUT=$WORK/out
PROJECT=$WORK/project-run
TIMES=$WORK/times.txt
: >"$TIMES"
find "$DATA" -type f -exec cat {} + >/dev/null

# measure NAME COMMAND...: appends "NAME seconds".
measure() {
  local name=$1
  shift
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>"$WORK/stderr.one" || { echo "$name failed:" >&2; cat "$WORK/stderr.one" >&2; exit 1; }
  end=$(date +%s.%N)
  awk -v name="$name" -v a="$start" -v b="$end" 'BEGIN { printf "%s %.3f\n", name, b - a }' >>"$TIMES"
}

for run in $(seq 1 "$RUNS"); do
  echo "run $run/$RUNS" >&2
  rm -rf "$OUT"
  measure plain "$CLI" apply --rules "$RULES" --output "$OUT" "$DATA"
  rm -rf "$OUT" "$PROJECT"
  cp -a "$TEMPLATE" "$PROJECT"
  sync
  measure project "$CLI" apply --rules "$RULES" --output "$OUT" --project "$PROJECT" "$DATA"
done
rm -rf "$OUT" "$PROJECT"

awk -v n="$COUNT" -v pairs="$PAIRS" '
  { t[$1] = t[$1] " " $2 }
  function median(list,   a, k, i, j, x) {
    k = split(list, a, " ")
    for (i = 2; i <= k; i++) { x = a[i]; for (j = i - 1; j >= 1 && a[j] + 0 > x + 0; j--) a[j + 1] = a[j]; a[j + 1] = x }
    return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
  }
  END {
    p = median(t["plain"]); q = median(t["project"])
    printf "apply on %d many-element files\n", n
    printf "  without a project:          %7.2f s (runs:%s)\n", p, t["plain"]
    printf "  with a project of %6d:   %7.2f s (runs:%s)\n", pairs, q, t["project"]
    printf "  ratio with/without:         %7.3f (goal <= 1.05)\n", q / p
  }' "$TIMES"
