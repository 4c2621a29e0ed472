#!/usr/bin/env bash
# Installs what is missing, builds, and makes the Debian package
# build/tagwright_<version>_amd64.deb. Install it with
#   sudo apt install ./build/tagwright_0.3.0_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --build build --target package
ls -l build/tagwright_*.deb
