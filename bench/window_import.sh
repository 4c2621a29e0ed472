#!/usr/bin/env bash
# Time and peak memory of importing COUNT generated files through the window,
# up to the files page shown: a UI script drops the folder, waits for the
# import and checks the files page. The same script without the drop gives
# the start-up share to subtract.
#
#   bench/window_import.sh BUILD_DIR [COUNT]      (COUNT defaults to 20000)
set -euo pipefail
build=${1:?usage: bench/window_import.sh BUILD_DIR [COUNT]}
count=${2:-20000}
work=$(mktemp -d /tmp/tw-window-import-XXXXXX)
trap 'rm -rf "$work"' EXIT
"$build/bench/tw_gen_small_dataset" "$work/data" "$count"
mkdir -p "$work/config"
cat > "$work/import.tws" <<SCRIPT
drop $work/data
wait
expect "$count 个文件"
expect 文件工作区
quit
SCRIPT
cat > "$work/start.tws" <<SCRIPT
expect "每一次修改，都清晰可见。"
quit
SCRIPT
for name in start import; do
  XDG_CONFIG_HOME="$work/config" /usr/bin/time -v -o "$work/$name.time" \
    xvfb-run -a -s "-screen 0 1600x1000x24" "$build/tagwright" -script "$work/$name.tws"
  # xvfb-run's own process tree is measured too; the peak is the program's.
  echo "$name: $(grep -E 'Elapsed \(wall' "$work/$name.time" | sed 's/.*: //') wall," \
       "$(grep -E 'Maximum resident' "$work/$name.time" | sed 's/.*: //') KB peak RSS," \
       "$(grep -E 'User time' "$work/$name.time" | sed 's/.*: //') s user," \
       "$(grep -E 'System time' "$work/$name.time" | sed 's/.*: //') s system"
done
