#!/usr/bin/env bash
# Runs scripts/check_includes.sh on small trees of its own: a tree whose
# includes all point down passes; an include that points up, one sideways,
# one from the engine into a front end, one between the two front ends and a
# folder without a level each fail, naming the file and line.
set -euo pipefail
check="$(cd "$(dirname "$0")" && pwd)/check_includes.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A fresh tree: four engine units over three levels, two front ends.
tree() {
  rm -rf "$work/t"
  mkdir -p "$work/t/src/dicomcore/low" "$work/t/src/dicomcore/mid" "$work/t/src/dicomcore/side" \
    "$work/t/src/dicomcore/top" "$work/t/src/cli" "$work/t/src/app/model"
  cat >"$work/t/ARCHITECTURE.md" <<'EOF'
| Level | Unit | What |
|---:|---|---|
| 0 | `dicomcore/low` | x |
| 1 | `dicomcore/mid` | x |
| 1 | `dicomcore/side` | x |
| 2 | `dicomcore/top` | x |
| 10 | `cli` | x |
| 10 | `app/model` | x |
| 11 | `app` | x |
EOF
  printf '#pragma once\n#include <string>\n' >"$work/t/src/dicomcore/low/low.h"
  printf '#pragma once\n#include "dicomcore/low/low.h"\n' >"$work/t/src/dicomcore/mid/mid.h"
  printf '#include "dicomcore/mid/mid.h"\n#include "generated_table.inc"\n' >"$work/t/src/dicomcore/mid/mid.cpp"
  printf '#pragma once\n#include "dicomcore/low/low.h"\n' >"$work/t/src/dicomcore/side/side.h"
  printf '#include "dicomcore/mid/mid.h"\n#include "dicomcore/side/side.h"\n' >"$work/t/src/dicomcore/top/top.cpp"
  printf '#include "dicomcore/top/top.cpp"\n' >"$work/t/src/cli/main.cpp"
  printf '#pragma once\n#include "dicomcore/low/low.h"\n' >"$work/t/src/app/model/model.h"
  printf '#include "app/model/model.h"\n' >"$work/t/src/app/main.cpp"
}

expect_pass() {
  if ! "$check" "$work/t" >"$work/out" 2>&1; then
    echo "check_includes_test: $1: expected a pass, got:" >&2
    cat "$work/out" >&2
    exit 1
  fi
}

# expect_fail NAME FILE:LINE
expect_fail() {
  if "$check" "$work/t" >"$work/out" 2>&1; then
    echo "check_includes_test: $1: expected a failure, the check passed" >&2
    exit 1
  fi
  if ! grep -q "^$2: " "$work/out"; then
    echo "check_includes_test: $1: expected a report at $2, got:" >&2
    cat "$work/out" >&2
    exit 1
  fi
}

tree
expect_pass "includes that point down"

tree
printf '#pragma once\n#include <string>\n#include "dicomcore/mid/mid.h"\n' >"$work/t/src/dicomcore/low/low.h"
expect_fail "an include that points up" "src/dicomcore/low/low.h:3"

tree
printf '#pragma once\n#include "dicomcore/mid/mid.h"\n' >"$work/t/src/dicomcore/side/side.h"
expect_fail "an include sideways" "src/dicomcore/side/side.h:2"

tree
printf '#include "dicomcore/mid/mid.h"\n#include "app/model/model.h"\n' >"$work/t/src/dicomcore/mid/mid.cpp"
expect_fail "the engine including a front end" "src/dicomcore/mid/mid.cpp:2"

tree
printf '#include "app/model/model.h"\n' >"$work/t/src/cli/main.cpp"
expect_fail "one front end including the other" "src/cli/main.cpp:1"

tree
mkdir -p "$work/t/src/dicomcore/new"
printf '#include "dicomcore/low/low.h"\n' >"$work/t/src/dicomcore/new/new.cpp"
expect_fail "a folder without a level" "src/dicomcore/new/new.cpp"

echo "check_includes_test: all cases behave"
