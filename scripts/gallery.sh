#!/usr/bin/env bash
# Renders every scene of examples/ to a small PNG, ray traced and scan
# converted (-S), and writes the gallery page that shows the two pictures
# side by side with the command lines that made them. New examples are
# picked up as they are added; an animation shows its first frame.
# Usage: scripts/gallery.sh [vextrel-binary] [output-folder]
# The output folder (default docs/) gets gallery.md, gallery/NAME.png (ray
# traced) and gallery/NAME-scan.png (scan converted).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(realpath "${1:-$root/build/vextrel}")
out=$(mkdir -p "${2:-$root/docs}" && cd "${2:-$root/docs}" && pwd)
command -v convert >/dev/null || { echo "gallery: ImageMagick convert is needed (scripts/setup.sh installs it)" >&2; exit 1; }
[ -x "$bin" ] || { echo "gallery: no vextrel binary at $bin (build first)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out/gallery"
rm -f "$out"/gallery/*.png
page=$work/gallery.md

cat >"$page" <<'HEAD'
# Gallery

Every scene of `examples/`, rendered by `scripts/gallery.sh` (run it again
after changing or adding an example). Each scene is shown ray traced (left)
and scan converted with `-S` (right), each picture made by the command
lines below it, run from the repository root: the render writes a 24-bit
Targa file and ImageMagick's `convert` turns it into the PNG shown here.
An animation shows its first frame.
HEAD

for scene in "$root"/examples/*.vx; do
  name=$(basename "$scene" .vx)
  rm -f "$work"/*.tga
  (cd "$work" && "$bin" "$scene" -o "$name.tga" -p 24 >/dev/null) ||
    { echo "gallery: rendering examples/$name.vx failed" >&2; exit 1; }
  # A single frame is written under the -o name, an animation's frames under
  # the scene's own numbered names.
  frames=$(cd "$work" && ls -- *.tga)
  first=$(echo "$frames" | head -n 1)
  count=$(echo "$frames" | wc -l)
  # No time stamps in the PNG, so that an unchanged picture gives the same file.
  convert "$work/$first" -strip -define png:exclude-chunks=date,time "$out/gallery/$name.png"
  # The same scene scan converted.
  rm -f "$work"/*.tga
  (cd "$work" && "$bin" "$scene" -S -o "$name-scan.tga" -p 24 >/dev/null) ||
    { echo "gallery: scan converting examples/$name.vx failed" >&2; exit 1; }
  scan_first=$(cd "$work" && ls -- *.tga | head -n 1)
  convert "$work/$scan_first" -strip -define png:exclude-chunks=date,time "$out/gallery/$name-scan.png"
  # The example's opening comment, without the command lines in it.
  about=$(sed -n '/^\/\//!q; s|^//[[:space:]]*||; /^vextrel /d; p' "$scene" | tr '\n' ' ' | sed 's/ *$//')
  {
    echo
    echo "## $name"
    echo
    # A comment that leads into its own command lines ("Compare") keeps them.
    if [ -n "$about" ] && [ "${about%.}" = "$about" ]; then
      echo "$about:"
      echo
      sed -n '/^\/\//!q; s|^//[[:space:]]*||; /^vextrel /s/^/    /p' "$scene"
      echo
    elif [ -n "$about" ]; then
      echo "$about"
      echo
    fi
    echo "![examples/$name.vx](gallery/$name.png) ![examples/$name.vx with -S](gallery/$name-scan.png)"
    echo
    echo "    vextrel examples/$name.vx -o $name.tga -p 24"
    if [ "$count" -gt 1 ]; then
      echo "    convert $first $name.png"
    else
      echo "    convert $name.tga $name.png"
    fi
    echo "    vextrel examples/$name.vx -S -o $name-scan.tga -p 24"
    if [ "$count" -gt 1 ]; then
      echo "    convert $scan_first $name-scan.png"
      echo
      echo "The animation writes $count frames, $(echo "$frames" | head -n 1) to $(echo "$frames" | tail -n 1) (\`-o\` is ignored)."
    else
      echo "    convert $name-scan.tga $name-scan.png"
    fi
  } >>"$page"
done
mv "$page" "$out/gallery.md"
echo "gallery: $(ls "$out"/gallery/*.png | wc -l) pictures in $out/gallery"
