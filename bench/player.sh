#!/usr/bin/env bash
# Slide player in images mode: a 300-slide render result in Chromium, click to
# first slide and the median page turn next to a bare <img> source swap.
#   bench/player.sh BUILD_DIR
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
node bench/player.mjs "${BENCH_SLIDES:-300}"
