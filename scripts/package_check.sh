#!/usr/bin/env bash
# Checks the Debian package that `cmake --build build --target package` makes:
#  1. its file list holds the programs, the desktop entry, the metainfo and
#     every icon size, and no path of the source tree is baked into a program;
#  2. desktop-file-validate and appstreamcli validate accept what it installs;
#  3. unpacked into a throwaway root (dpkg -x), tagwright-cli scans a
#     generated file and tagwright takes a start-up screenshot under xvfb-run,
#     both started from a working directory outside the source tree.
#   scripts/package_check.sh [PACKAGE.deb] [SCREENSHOT.png]
# The screenshot of the unpacked copy is kept where the second argument says
# (default build/ui-shots/installed-window.png).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
deb=$(realpath "${1:-build/tagwright_0.3.0_amd64.deb}")
shot=$(realpath -m "${2:-build/ui-shots/installed-window.png}")
app_id=org.tagwright.Tagwright

fail() { echo "package check: $*" >&2; exit 1; }

[ -f "$deb" ] || fail "no package at $deb"
echo "package: $deb ($(stat -c %s "$deb") bytes)"
echo "depends: $(dpkg-deb -f "$deb" Depends)"

contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}')
expected=(
  ./usr/bin/tagwright
  ./usr/bin/tagwright-cli
  ./usr/share/applications/$app_id.desktop
  ./usr/share/metainfo/$app_id.metainfo.xml
)
for size in 16 22 24 32 48 64 128 256 512; do
  expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
for path in "${expected[@]}"; do
  grep -qxF "$path" <<<"$contents" || fail "missing from the package: $path"
done
for dep in libdcmtk17 libopenjp2-7 libsdl2-2.0-0 fonts-noto-cjk; do
  dpkg-deb -f "$deb" Depends | grep -q "$dep" || fail "Depends lacks $dep"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
dpkg -x "$deb" "$root"

desktop-file-validate "$root/usr/share/applications/$app_id.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml"

for program in "$root/usr/bin/tagwright" "$root/usr/bin/tagwright-cli"; do
  if grep -qaF "$src/" "$program"; then fail "$(basename "$program") refers to the source tree $src"; fi
done

# Run from elsewhere, with a home of its own, so nothing is found through
# the source tree or the build folder and no real preferences are touched.
run=$work/run
mkdir -p "$run/home" "$run/data"
build/bench/tw_gen_dataset "$run/data" 1 >/dev/null
cd "$run"
out=$(HOME=$run/home XDG_CONFIG_HOME=$run/home/.config "$root/usr/bin/tagwright-cli" scan "$run/data")
grep -q '"valid"' <<<"$out" || fail "tagwright-cli scan printed no summary: $out"
grep -Eq '"valid": ?1[^0-9]' <<<"$out" || fail "tagwright-cli scan did not accept the generated file: $out"

rm -f "$shot"
HOME=$run/home XDG_CONFIG_HOME=$run/home/.config \
  xvfb-run -a -s "-screen 0 1600x1000x24" "$root/usr/bin/tagwright" -screenshot "$run/window.png" -quit-after-capture
[ "$(head -c 8 "$run/window.png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "no PNG screenshot"
mkdir -p "$(dirname "$shot")"
cp "$run/window.png" "$shot"
echo "package check passed; screenshot of the installed copy: $shot"
