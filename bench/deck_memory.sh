#!/usr/bin/env bash
# Peak memory of one deck answer: bash bench/deck_memory.sh RELEASE_BUILD_DIR
# A 20-slide deck whose one 3,000,000-byte zero-filled picture every slide
# uses four times (about 10 KB on disk) is read by parse_pptx_file through
# lumora-invoke; prints the file size, the answer size and the peak resident
# memory (/usr/bin/time -v), and the peak's ratio to the answer. A second deck
# of 200 slides with four different such pictures each (2.4 GB of pictures)
# shows that pictures past the answer's ceiling are never read.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-${LUMORA_BUILD_DIR:-$ROOT/build-release}}"
cmake --build "$BUILD" --target deck_memory_gen lumora-invoke -j 2 >/dev/null
DATA="$BUILD/bench-data"
DECK="$DATA/shared-picture-20.pptx"
mkdir -p "$DATA"
"$BUILD/bench/deck_memory/deck_memory_gen" "$DECK" "${DECK_SLIDES:-20}" 3000000 4
OUT="$DATA/shared-picture-20.json"
/usr/bin/time -v "$BUILD/host/lumora-invoke" parse_pptx_file "{\"path\":\"$DECK\"}" >"$OUT" 2>"$DATA/time.txt"
peak_kb=$(awk -F: '/Maximum resident set size/{gsub(/ /,"",$2); print $2}' "$DATA/time.txt")
deck_b=$(stat -c %s "$DECK")
answer_b=$(stat -c %s "$OUT")
rm -f "$OUT"
awk -v d="$deck_b" -v a="$answer_b" -v p="$peak_kb" 'BEGIN {
  printf "deck file:          %10.1f KB\n", d / 1e3
  printf "answer (JSON):      %10.1f MB\n", a / 1e6
  printf "peak memory:        %10.1f MB (Maximum resident set size)\n", p * 1024 / 1e6
  printf "ratio peak/answer:  %10.2fx (goal <= 1.25x; the answer is at most 256 MiB of pictures)\n", p * 1024 / a
}'

MANY="$DATA/distinct-pictures-200.pptx"
"$BUILD/bench/deck_memory/deck_memory_gen" "$MANY" 200 3000000 4 distinct
/usr/bin/time -v "$BUILD/host/lumora-invoke" parse_pptx_file "{\"path\":\"$MANY\"}" >"$OUT" 2>"$DATA/time.txt"
peak_kb=$(awk -F: '/Maximum resident set size/{gsub(/ /,"",$2); print $2}' "$DATA/time.txt")
deck_b=$(stat -c %s "$MANY")
answer_b=$(stat -c %s "$OUT")
rm -f "$OUT"
awk -v d="$deck_b" -v a="$answer_b" -v p="$peak_kb" 'BEGIN {
  printf "800 distinct pictures: deck %.1f KB, answer %.1f MB, peak memory %.1f MB\n", d / 1e3, a / 1e6, p * 1024 / 1e6
}'
