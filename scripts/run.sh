#!/usr/bin/env bash
# Installs what is missing, builds, and starts Tagwright. Without a display
# the window runs under xvfb-run. Extra arguments go to the application.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
if [ -x build/tagwright ]; then
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec build/tagwright "$@"
  fi
  exec xvfb-run -a -s "-screen 0 1600x1000x24" build/tagwright "$@"
fi
# No desktop build: show the command-line front end on a generated sample.
sample=$(mktemp -d)
trap 'rm -rf "$sample"' EXIT
build/bench/tw_gen_dataset "$sample/in" 8 >/dev/null
build/tagwright-cli scan "$sample/in"
