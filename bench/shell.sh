#!/usr/bin/env bash
# Desktop shell benchmarks:
#  (a) start-up to both pages' DOMContentLoaded and memory (PSS over the host and
#      its web processes), next to a bare WebKitGTK window loading the same page;
#  (b) a 30 MB string answer host->page (invoke to resolved promise), next to the
#      fastest transport for the same bytes (a direct host->page call).
# Usage: bench/shell.sh BUILD_DIR
set -euo pipefail
BUILD="${1:-${LUMORA_BUILD_DIR:-build-release}}"
BIN="$BUILD/host/src/platform/gtk"
RUNS="${BENCH_RUNS:-5}"
for p in bench-bridge bench-bare-webview; do
  [ -x "$BIN/$p" ] || { echo "missing $BIN/$p (build the Release tree first)" >&2; exit 1; }
done

n=140
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
export DISPLAY=":$n"
HOME_DIR=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$HOME_DIR"; }
trap cleanup EXIT
Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
sleep 0.5
export HOME="$HOME_DIR" XDG_DATA_HOME="$HOME_DIR/data" XDG_CACHE_HOME="$HOME_DIR/cache" NO_AT_BRIDGE=1

measure() {  # prints key=value lines of one run
  BENCH_T0_MS=$(date +%s%3N) timeout 120 "$@"
}
value() { grep "^$1=" | cut -d= -f2; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

page="file://$(realpath "$BUILD/pages/index.html")"
declare -a hs hm bs bm
for i in $(seq "$RUNS"); do
  out=$(measure "$BIN/bench-bridge" 0)
  hs+=("$(echo "$out" | value startup_ms)"); hm+=("$(echo "$out" | value pss_kib)")
  out=$(measure "$BIN/bench-bare-webview" "$page")
  bs+=("$(echo "$out" | value startup_ms)"); bm+=("$(echo "$out" | value pss_kib)")
done
out=$(measure "$BIN/bench-bridge" 30)
INV=$(echo "$out" | value invoke_ms); DIR=$(echo "$out" | value direct_ms)
m() { printf '%s\n' "$@" | median; }
HS=$(m "${hs[@]}"); BS=$(m "${bs[@]}"); HM=$(m "${hm[@]}"); BM=$(m "${bm[@]}")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "shell start-up to DOMContentLoaded (both pages): ${HS} ms; bare WebKitGTK window: ${BS} ms; ratio $(ratio "$HS" "$BS") (goal <= 1.2)"
echo "shell memory (PSS, host + web processes): $((HM / 1024)) MiB; bare window: $((BM / 1024)) MiB; ratio $(ratio "$HM" "$BM") (goal <= 1.2)"
echo "30 MB string answer, invoke to resolved promise: ${INV} ms; direct host->page transfer: ${DIR} ms; ratio $(ratio "$INV" "$DIR") (goal <= 1.5)"
echo "(start-up and memory: medians of $RUNS alternating runs: shell ${hs[*]} ms / bare ${bs[*]} ms; big answer: median of 5 rounds)"
