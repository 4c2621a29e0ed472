#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs (only those missing),
# then configures and builds into build/.
#   scripts/setup.sh            install + release build
#   scripts/setup.sh --no-build install only
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config g++
  clang-16 libclang-rt-16-dev
  libdcmtk-dev dcmtk
  libicu-dev libre2-dev libssl-dev nlohmann-json3-dev libpng-dev libmimalloc-dev
  libopenjp2-7-dev libopenjp2-tools libsqlite3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libimgui-dev libgl-dev libstb-dev libfreetype-dev
  librsvg2-dev libfribidi-dev fonts-noto-cjk fonts-noto-core zenity xdg-utils
  xvfb xauth libgl1-mesa-dri xdotool
  dpkg-dev desktop-file-utils appstream
  slurm-wlm munge
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "installing: ${missing[*]}" >&2
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [ "${1:-}" = "--no-build" ]; then exit 0; fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
