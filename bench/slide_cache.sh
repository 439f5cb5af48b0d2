#!/usr/bin/env bash
# Cache hit of render_cloud_ppt_slides for a 60-slide deck of 1280x720 PNGs,
# next to its floor (reading the same files and Base64-encoding them in one
# process). Also the whole lumora-invoke call, which adds process start and
# writing the JSON answer.   bench/slide_cache.sh BUILD_DIR
set -euo pipefail
BUILD="${1:-${LUMORA_BUILD_DIR:-build}}"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cmake --build "$BUILD" --target slide_cache_bench lumora-invoke -j2 >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/png"
# Slide-like pictures: a gradient, a title, and a photo-like noisy region, so
# the files are the size real exported slides have (tens to hundreds of KiB).
for v in 0 1 2 3; do
  convert -size 1280x720 "gradient:#f4f7fb-#c9d8ee" \
    \( -size 300x200 -seed "$v" "plasma:fractal" \) -geometry +800+300 -composite \
    -fill '#1d3557' -pointsize 56 -annotate +80+140 "Slide variant $v" \
    -pointsize 30 -annotate +80+240 "Plants need water, light and air" \
    "$work/base$v.png"
done
for i in $(seq 1 60); do cp "$work/base$((i % 4)).png" "$work/png/Slide$i.png"; done

"$BUILD/bench/slide_cache/slide_cache_bench" "$work/png" 9

# The whole command through lumora-invoke (process start + JSON to stdout).
export XDG_DATA_HOME="$work/data"
dir="$XDG_DATA_HOME/com.norvane.lumora/ppt_cache/60"
mkdir -p "$dir/slides"
cp "$work/png/"*.png "$dir/slides/"
printf '%s' 'https://drive.example/files/60/download|deck.pptx' >"$dir/cache_meta.txt"
args='{"url":"https://drive.example/files/60/download","pptId":60,"filename":"deck.pptx"}'
"$BUILD/host/lumora-invoke" render_cloud_ppt_slides "$args" >/dev/null
best=""
for _ in 1 2 3; do
  s=$(date +%s%N)
  "$BUILD/host/lumora-invoke" render_cloud_ppt_slides "$args" >/dev/null
  e=$(date +%s%N)
  t=$(( (e - s) / 1000 ))
  if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
done
printf 'slide_cache: lumora-invoke end to end (best of 3) %d.%03d ms\n' $((best / 1000)) $((best % 1000))
