#!/usr/bin/env bash
# Times the batch road of tagwright-cli on two generated datasets side by
# side, all in one run on the same machine: "ct" (CT-like 512x512 images with
# few elements) and "many" (files of about 40 KB with 200 to 300 top-level
# elements, most of them private). Next to each, two anchors: the baseline
# copy (read, write to a temporary file, fsync, read back, link) and dcmdump
# printing every element up to the pixel data. When dcmodify is installed, a
# third: it sets the same Patient ID in place in a copy of the dataset,
# followed by sync (no copy kept, nothing verified). Prints medians, the
# median over rounds of each round's ratio to the baseline copy, and peak
# resident memory. When the desktop's model library is built, the
# window's import through the workspace model (tw_workspace_import) is timed
# beside the scan, and its ratio to the scan is printed under the table.
#
#   bench/run_batch_bench.sh [BUILD_DIR] [WORK_DIR] [RUNS] [CT_COUNT] [MANY_COUNT]
#
# BUILD_DIR defaults to build (it must hold tagwright-cli and bench/), WORK_DIR
# to /tmp/tagwright-bench, RUNS to 5, CT_COUNT to 2000, MANY_COUNT to 20000.
# With OLD_CLI naming another tagwright-cli (an earlier build), its scan, dry
# run and apply are timed in the same rounds, as rows "scan-old" and so on,
# so that two builds are compared on the same machine state.
# With PROFILE naming a de-identification profile ("basic", or
# "basic,retain_uids" and so on), apply with that profile in place of the
# rules file is timed in the same rounds as row "apply-prof", beside the
# single set rule of "apply".
# Needs GNU time (/usr/bin/time) for the peak resident memory and dcmdump.
set -euo pipefail

BUILD=$(cd "${1:-build}" && pwd)
WORK=${2:-/tmp/tagwright-bench}
RUNS=${3:-5}
CT_COUNT=${4:-2000}
MANY_COUNT=${5:-20000}
CLI=$BUILD/tagwright-cli
GEN=$BUILD/bench/tw_gen_dataset
BASE=$BUILD/bench/tw_baseline_copy
IMPORT=$BUILD/bench/tw_workspace_import
DCMDUMP=$(command -v dcmdump || true)
DCMODIFY=$(command -v dcmodify || true)
for tool in "$CLI" "$GEN" "$BASE" /usr/bin/time "$DCMDUMP"; do
  [ -x "$tool" ] || { echo "missing ${tool:-dcmdump}" >&2; exit 2; }
done

mkdir -p "$WORK"
RULES=$WORK/rules.json
echo '[{"id":"bench-1","targetTag":"00100020","action":"set","value":"BENCH-ANON","missingBehavior":"add"}]' >"$RULES"
OUT=$WORK/out
TIMES=$WORK/times.txt
: >"$TIMES"

# dataset KIND COUNT: prints the folder, generating it once.
dataset() {
  local data=$WORK/$1-$2
  if [ ! -d "$data" ]; then
    echo "generating $2 $1 files in $data" >&2
    rm -rf "$data.tmp"
    "$GEN" "$data.tmp" "$2" "$1" >&2
    mv "$data.tmp" "$data"
  fi
  echo "$data"
}

# measure NAME EXPECTED_STATUS COMMAND...: appends "NAME seconds maxrss_kb".
measure() {
  local name=$1 expected=$2
  shift 2
  local status=0
  /usr/bin/time -f "%e %M %U %S" -o "$WORK/time.one" "$@" >/dev/null 2>"$WORK/stderr.one" || status=$?
  if [ "$status" -ne "$expected" ]; then
    echo "$name exited $status:" >&2
    cat "$WORK/stderr.one" >&2
    exit 1
  fi
  echo "$name $(tail -n 1 "$WORK/time.one")" >>"$TIMES"
}

# The dcmdump anchor: every file, every element up to the pixel data, values
# converted to UTF-8, long values not loaded.
dump_all() {
  find "$1" -type f -print0 | sort -z | xargs -0 "$DCMDUMP" -q +U8 -M +sb 7fe0,0010 >/dev/null
}
export -f dump_all
export DCMDUMP

# The in-place anchor, on a copy made beforehand (not timed).
modify_all() {
  find "$1" -type f -print0 | xargs -0 "$DCMODIFY" -q -nb -i "(0010,0020)=BENCH-ANON" && sync
}
export -f modify_all
export DCMODIFY

CT=$(dataset ct "$CT_COUNT")
MANY=$(dataset many "$MANY_COUNT")

# Removes the output of the command before. The file system (ext4, here
# without a journal) avoids reusing the inodes of files deleted in the last
# few seconds, or the last minutes while their inode table is not yet
# written back, and scans past each of them on every file it creates: left
# alone, whichever command follows a removal of 20000 files pays for it.
# Writing the removal back and waiting out the short window gives every
# command the same start.
clear_output() {
  rm -rf "$OUT"
  sync
  sleep 6
}

for run in $(seq 1 "$RUNS"); do
  echo "run $run/$RUNS" >&2
  for kind in ct many; do
    if [ "$kind" = ct ]; then DATA=$CT; else DATA=$MANY; fi
    # Warm: every measured command below reads from the page cache.
    find "$DATA" -type f -exec cat {} + >/dev/null
    clear_output
    measure "$kind.baseline" 0 "$BASE" "$DATA" "$OUT"
    clear_output
    measure "$kind.dcmdump" 0 bash -c 'dump_all "$0"' "$DATA"
    if [ -n "$DCMODIFY" ]; then
      rm -rf "$WORK/in-place"
      cp -r "$DATA" "$WORK/in-place"
      sync
      measure "$kind.dcmodify" 0 bash -c 'modify_all "$0"' "$WORK/in-place"
      rm -rf "$WORK/in-place"
    fi
    measure "$kind.scan" 0 "$CLI" scan "$DATA"
    if [ -x "$IMPORT" ]; then measure "$kind.import" 0 "$IMPORT" "$DATA"; fi
    measure "$kind.dry-run" 0 "$CLI" apply --dry-run --rules "$RULES" --output "$OUT" "$DATA"
    measure "$kind.apply" 0 "$CLI" apply --rules "$RULES" --output "$OUT" "$DATA"
    if [ -n "${PROFILE:-}" ]; then
      clear_output
      measure "$kind.apply-prof" 0 "$CLI" apply --profile "$PROFILE" --output "$OUT" "$DATA"
    fi
    if [ -n "${OLD_CLI:-}" ]; then
      clear_output
      measure "$kind.scan-old" 0 "$OLD_CLI" scan "$DATA"
      measure "$kind.dry-run-old" 0 "$OLD_CLI" apply --dry-run --rules "$RULES" --output "$OUT" "$DATA"
      measure "$kind.apply-old" 0 "$OLD_CLI" apply --rules "$RULES" --output "$OUT" "$DATA"
    fi
    rm -rf "$OUT"
  done
done

awk -v ctn="$CT_COUNT" -v manyn="$MANY_COUNT" '
  { t[$1] = t[$1] " " $2; m[$1] = m[$1] " " $3; c[$1] = c[$1] " " ($4 + $5) }
  function median(list,   a, n, i, j, x) {
    n = split(list, a, " ")
    if (n == 0) return 0
    for (i = 2; i <= n; i++) { x = a[i]; for (j = i - 1; j >= 1 && a[j] + 0 > x + 0; j--) a[j + 1] = a[j]; a[j + 1] = x }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  END {
    printf "%-11s | %-53s | %-53s\n", "", "ct: " ctn " files", "many: " manyn " files"
    printf "%-11s | %8s %8s %9s %8s %8s %8s | %8s %8s %9s %8s %8s %8s\n", "command", "median s", "CPU s", "x baseln", "x dump", "files/s", "RSS MB",
           "median s", "CPU s", "x baseln", "x dump", "files/s", "RSS MB"
    split("baseline dcmodify dcmdump scan scan-old import dry-run dry-run-old apply apply-old apply-prof", order, " ")
    for (k = 1; k <= 11; k++) {
      name = order[k]
      if (!((("ct." name) in t) || (("many." name) in t))) continue
      line = sprintf("%-11s", name)
      split("ct many", kinds, " ")
      for (q = 1; q <= 2; q++) {
        key = kinds[q] "." name; n = kinds[q] == "ct" ? ctn : manyn
        s = median(t[key]); d = median(t[kinds[q] ".dcmdump"])
        # The time of each round over the baseline time of the same round.
        nr = split(t[key], rt, " "); split(t[kinds[q] ".baseline"], bt, " "); ratios = ""
        for (r = 1; r <= nr; r++) if (bt[r] + 0 > 0) ratios = ratios " " (rt[r] / bt[r])
        line = line sprintf(" | %8.2f %8.2f %9.2f %8.2f %8.0f %8.1f", s, median(c[key]), median(ratios), s / d, s > 0 ? n / s : 0, median(m[key]) / 1024)
      }
      print line
    }
    if (("ct.import" in t) || ("many.import" in t)) {
      line = "import / scan:"
      split("ct many", kinds, " ")
      for (q = 1; q <= 2; q++) {
        i = median(t[kinds[q] ".import"]); s = median(t[kinds[q] ".scan"])
        im = median(m[kinds[q] ".import"]); sm = median(m[kinds[q] ".scan"])
        line = line sprintf(" %s %.2fx time, %.2fx RSS;", kinds[q], s > 0 ? i / s : 0, sm > 0 ? im / sm : 0)
      }
      print line
    }
  }' "$TIMES"
