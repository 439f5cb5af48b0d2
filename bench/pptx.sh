#!/usr/bin/env bash
# PPTX reader benchmark: bash bench/pptx.sh RELEASE_BUILD_DIR
# Prints three medians from one run on a generated ~300-slide deck with ~80
# pictures (50 KB - 2 MB, mixed Chinese/English text): our reader, its floor
# (decompressing exactly the entries the reader reads), and the npm peer
# officeparser extracting the deck's text under Node; then the two ratios.
# Each figure is wall time and, in brackets, CPU time of the process, which
# stays comparable when other work shares the machine.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-${LUMORA_BUILD_DIR:-$ROOT/build-release}}"
cmake --build "$BUILD" --target pptx_bench pptx_bench_gen -j 2 >/dev/null
DATA="$BUILD/bench-data"
DECK="$DATA/lesson-300.pptx"
mkdir -p "$DATA"
if [ ! -f "$DECK" ]; then
  "$BUILD/bench/pptx/pptx_bench_gen" "$DECK" 300 80
fi
ls -l "$DECK" | awk '{printf "deck file: %.1f MB\n", $5/1e6}'
ours_out=$("$BUILD/bench/pptx/pptx_bench" "$DECK" "${PPTX_BENCH_RUNS:-9}")
echo "$ours_out" | grep -v '_ms' || true
peer_out=$(cd "$ROOT" && node bench/pptx_peer.mjs "$DECK" "${PPTX_PEER_RUNS:-5}")
field() { echo "$1" | awk -v k="$2" -v i="$3" '$1==k{print $i}'; }
rw=$(field "$ours_out" reader_ms 2); rc=$(field "$ours_out" reader_ms 3)
fw=$(field "$ours_out" floor_ms 2); fc=$(field "$ours_out" floor_ms 3)
tw=$(field "$ours_out" texts_ms 2); tc=$(field "$ours_out" texts_ms 3)
cw=$(field "$ours_out" command_ms 2); cc=$(field "$ours_out" command_ms 3)
pw=$(field "$peer_out" peer_ms 2); pc=$(field "$peer_out" peer_ms 3)
printf 'pptx reader (read_pptx: texts + pictures as data URLs): %9.2f ms  (cpu %9.2f ms)\n' "$rw" "$rc"
printf 'floor (same entries decompressed, no XML, no Base64):   %9.2f ms  (cpu %9.2f ms)\n' "$fw" "$fc"
printf 'peer (npm officeparser, text of the deck, Node):        %9.2f ms  (cpu %9.2f ms)\n' "$pw" "$pc"
printf '  our reader, texts only (no pictures read):           %9.2f ms  (cpu %9.2f ms)\n' "$tw" "$tc"
printf '  parse_pptx_file with its JSON value:                  %9.2f ms  (cpu %9.2f ms)\n' "$cw" "$cc"
awk -v rw="$rw" -v rc="$rc" -v fw="$fw" -v fc="$fc" -v pw="$pw" -v pc="$pc" -v tw="$tw" -v tc="$tc" 'BEGIN {
  printf "ratio reader/floor:       %.2fx wall, %.2fx cpu (goal <= 1.30x)\n", rw / fw, rc / fc
  printf "ratio peer/reader (text): %.1fx wall, %.1fx cpu faster than the peer (goal >= 20x)\n", pw / tw, pc / tc
  printf "  (peer/full reader incl. pictures: %.1fx wall, %.1fx cpu)\n", pw / rw, pc / rc
}'
