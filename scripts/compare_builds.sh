#!/usr/bin/env bash
# Renders every example scene and every benchmark scene with two vextrel
# binaries and compares the results byte for byte: the image files, the
# exit status and the console output at -t 2 (statistics, node count and
# extent; the memory and time lines left out). Each scene is rendered at a
# small size in the four antialiasing modes (none, -a, -J, -A) and with
# object dither (-d 0.7, mode "d") on 1, 3 and
# 8 threads.
#
# Usage: scripts/compare_builds.sh OLD_BIN NEW_BIN [WORK_DIR]
#
# The OLD binary's results are kept in WORK_DIR/old (default
# /tmp/vextrel_compare) and reused while the binary is unchanged (same
# checksum), so a series of changes can be checked against one reference.
# Environment: SIZE (default "160 120"), JOBS (renders at once, default 6),
# THREADS (default "1 3 8"), MODES (default "none a J A d").
# Exit status 0 when everything matches, 1 otherwise (the differences are
# listed).
set -euo pipefail
[ $# -ge 2 ] || { sed -n 2,17p "$0"; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
old=$(realpath "$1")
new=$(realpath "$2")
work=${3:-/tmp/vextrel_compare}
read -r width height <<<"${SIZE:-160 120}"
jobs=${JOBS:-6}
threads=${THREADS:-1 3 8}
modes=${MODES:-none a J A d}
mkdir -p "$work/scenes"
python3 "$root/bench/scenes.py" "$work/scenes" >"$work/scenes/list"
cp "$root"/examples/* "$work/scenes/" 2>/dev/null || true

# One render: its folder holds the images, the filtered output and the status.
render_one() {
  local bin=$1 dir=$2 scene=$3 mode=$4 j=$5 max=$6
  local out="$dir/$(basename "$scene" .vx).$mode.j$j"
  rm -rf "$out" && mkdir -p "$out"
  cp "$work/scenes/vextrel.ini" "$out/" 2>/dev/null || true
  [ "$max" = 1024 ] && rm -f "$out/vextrel.ini"
  local flag=()
  case $mode in none) ;; d) flag=(-d 0.7) ;; *) flag=("-$mode") ;; esac
  local status=0
  (cd "$out" && "$bin" "$work/scenes/$scene" -o out.tga -x "$width" -y "$height" -t 2 -P \
      -M "$max" -j "$j" "${flag[@]}" </dev/null >stdout.raw 2>stderr) || status=$?
  echo "$status" >"$out/status"
  grep -v -e 'memory' -e ' time ' "$out/stdout.raw" >"$out/stdout" || true
  rm -f "$out/stdout.raw" "$out/vextrel.ini"
}
export -f render_one
export work width height

render_all() {
  local bin=$1 dir=$2
  rm -rf "$dir" && mkdir -p "$dir"
  {
    for s in "$root"/examples/*.vx; do
      for m in $modes; do for j in $threads; do
        echo "$bin $dir $(basename "$s") $m $j 1024"
      done; done
    done
    while read -r name max; do
      for m in $modes; do for j in $threads; do
        echo "$bin $dir $name.vx $m $j $max"
      done; done
    done <"$work/scenes/list"
  } | xargs -P "$jobs" -L 1 bash -c 'render_one "$@"' _
}

sum=$( (sha256sum "$old"; echo "$width $height $threads $modes") | sha256sum | cut -d' ' -f1)
if [ "$(cat "$work/old.sum" 2>/dev/null)" != "$sum" ] || [ ! -d "$work/old" ]; then
  echo "compare: rendering with $old"
  render_all "$old" "$work/old"
  echo "$sum" >"$work/old.sum"
fi
echo "compare: rendering with $new"
render_all "$new" "$work/new"

bad=0
for d in "$work"/old/*/; do
  name=$(basename "$d")
  for f in "$d"*; do
    g="$work/new/$name/$(basename "$f")"
    if ! cmp -s "$f" "$g"; then
      echo "differs: $name/$(basename "$f")"
      bad=1
    fi
  done
  for g in "$work/new/$name"/*; do
    [ -e "$d$(basename "$g")" ] || { echo "only new: $name/$(basename "$g")"; bad=1; }
  done
done
for g in "$work"/new/*/; do
  [ -d "$work/old/$(basename "$g")" ] || { echo "only new: $(basename "$g")"; bad=1; }
done
count=$(ls "$work/old" | wc -l)
if [ $bad = 0 ]; then
  echo "compare: all $count renders identical"
else
  echo "compare: differences found (renders in $work/old and $work/new)"
fi
exit $bad
