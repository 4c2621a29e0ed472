#!/usr/bin/env bash
# Builds every libFuzzer target with clang-16 (ASan + UBSan) and runs each for
# SECONDS (default 60), seeded with the fixtures in fuzz/seeds (zero-length values of every VR,
# empty sequences and items among them) and those in fuzz/seeds/<target>, if any.
# Any crash, leak, timeout or sanitizer report fails the run.
#   scripts/fuzz.sh [SECONDS] [TARGET]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
only=${2:-}
CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTW_BUILD_FUZZ=ON -DTW_BUILD_TESTS=OFF -DTW_BUILD_BENCH=OFF -DTW_BUILD_APP=OFF \
  -DTW_OUTPUT_DIR="$PWD/build-fuzz" >/dev/null
cmake --build build-fuzz -j"$(nproc)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for bin in build-fuzz/fuzz/tw_fuzz_*; do
  name=$(basename "$bin")
  [ -n "$only" ] && [ "$name" != "tw_fuzz_$only" ] && continue
  corpus="$work/$name"
  mkdir -p "$corpus"
  # The shared DICOM seeds, and the seeds of fuzz/seeds/<target> where a
  # target reads something else (rules_json reads rules files).
  find fuzz/seeds -maxdepth 1 -type f -exec cp {} "$corpus/" \;
  [ -d "fuzz/seeds/${name#tw_fuzz_}" ] && cp "fuzz/seeds/${name#tw_fuzz_}"/* "$corpus/"
  echo "-- $name for ${seconds}s"
  "$bin" "$corpus" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$work/" 2>&1 | tail -n 12
done
