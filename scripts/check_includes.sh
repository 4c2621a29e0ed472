#!/usr/bin/env bash
# Fails on an #include in src/ that points up or sideways.
#
# The levels come from one place: the table "Units and their levels" in
# ARCHITECTURE.md, one row per unit ("| level | `unit` | ... |"). A unit is a
# folder under src/ (or a part's own top folder, such as `app` for
# src/app/main.cpp); a file belongs to the deepest folder the table names.
# A file may include
#   - any file of its own unit;
#   - a file of a unit at a LOWER level, in its own part (the first folder:
#     dicomcore, cli, app) or in the engine (dicomcore).
# Anything else is refused, and so is a file whose unit has no level. Only
# quoted includes that name a file under src/ are looked at; system headers
# and generated files are not ours to place.
#
#   scripts/check_includes.sh [ROOT]    (ROOT defaults to this repository)
set -euo pipefail
root=${1:-"$(cd "$(dirname "$0")/.." && pwd)"}
cd "$root"

table=ARCHITECTURE.md
[ -f "$table" ] || { echo "check_includes: $root/$table not found" >&2; exit 2; }
[ -d src ] || { echo "check_includes: $root/src not found" >&2; exit 2; }

list=$(mktemp)
trap 'rm -f "$list"' EXIT
find src -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.inc' -o -name '*.def' \) | LC_ALL=C sort >"$list"

# Three inputs in order: the table, the list of files, then every source.
# (Portable awk: the phase is told by the file name, not by gawk's ARGIND.)
awk -v table="$table" -v list="$list" '
  function unitOf(path,    dir) {
    dir = path
    sub(/^src\//, "", dir)
    if (dir !~ /\//) return ""
    sub(/\/[^\/]*$/, "", dir)
    while (!(dir in level)) {
      if (dir !~ /\//) return ""
      sub(/\/[^\/]*$/, "", dir)
    }
    return dir
  }
  function partOf(unit,    p) {
    p = unit
    sub(/\/.*/, "", p)
    return p
  }
  FILENAME == table {
    # | 3 | `dicomcore/durable` | ...
    if ($0 ~ /^\|[ \t]*[0-9]+[ \t]*\|[ \t]*`[^`]+`[ \t]*\|/) {
      row = $0
      sub(/^\|[ \t]*/, "", row)
      n = row
      sub(/[ \t]*\|.*/, "", n)
      u = row
      sub(/^[0-9]+[ \t]*\|[ \t]*`/, "", u)
      sub(/`.*/, "", u)
      if (u in level) { print table ": unit " u " is listed twice"; bad = 1 }
      level[u] = n + 0
      units++
    }
    next
  }
  FILENAME == list { exists[$0] = 1; next }
  FNR == 1 {
    if (!units) { print table ": no \"| level | `unit` |\" rows found"; bad = 1; exit }
    from = unitOf(FILENAME)
    if (from == "") { print FILENAME ": its folder has no level in " table; bad = 1 }
  }
  from != "" && /^[ \t]*#[ \t]*include[ \t]*"/ {
    target = $0
    sub(/^[ \t]*#[ \t]*include[ \t]*"/, "", target)
    sub(/".*/, "", target)
    path = "src/" target
    if (!(path in exists)) {
      # A name relative to the including file, else generated or external.
      here = FILENAME
      sub(/\/[^\/]*$/, "", here)
      path = here "/" target
      if (!(path in exists)) next
    }
    to = unitOf(path)
    if (to == "") { print FILENAME ":" FNR ": includes " target ", whose folder has no level in " table; bad = 1; next }
    if (to == from) next
    if (level[to] < level[from] && (partOf(to) == partOf(from) || partOf(to) == "dicomcore")) next
    how = level[to] > level[from] ? "up" : (level[to] == level[from] ? "sideways" : "across")
    printf "%s:%d: includes %s: %s (level %d) may not include %s (level %d), %s\n",
           FILENAME, FNR, target, from, level[from], to, level[to], how
    bad = 1
  }
  END { exit bad ? 1 : 0 }
' "$table" "$list" $(cat "$list") || {
  echo "check_includes: an #include points up or sideways (levels: $table, \"Units and their levels\")" >&2
  exit 1
}
echo "check_includes: every include in src/ points down"
