#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test:
#  0. the include levels of src/ (scripts/check_includes.sh) and that check's
#     own cases, before anything is built;
#  1. the release build's tests (CTest);
#  2. the Debian package, built from that build and checked (scripts/package_check.sh);
#  3. the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer;
#  4. each libFuzzer target for a bounded time, seeded with generated fixtures.
# FUZZ_SECONDS (default 60) sets the time per fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== include levels"
scripts/check_includes_test.sh
scripts/check_includes.sh

scripts/setup.sh --no-build

jobs=$(nproc)

echo "== release build and tests"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTW_WERROR=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== Debian package"
cmake --build build --target package
scripts/package_check.sh

echo "== sanitizer build and tests"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTW_SANITIZE=ON -DTW_WERROR=ON \
  -DTW_BUILD_APP=OFF -DTW_BUILD_BENCH=OFF -DTW_OUTPUT_DIR="$PWD/build-asan"
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "== fuzzing"
scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
echo "all tests passed"
