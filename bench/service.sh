#!/usr/bin/env bash
# Loopback load on the stand-in service: 200 parallel question details vs a
# constant tiny JSON, and a class of 40 entering and handing in one exam vs
# as many trivial requests. Usage: bench/service.sh BUILD_DIR
set -euo pipefail
BUILD="${1:-${LUMORA_BUILD_DIR:-build-release}}"
BIN="$BUILD/service/lumora-service"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ ! -x "$BIN" ]; then echo "service bench: $BIN not built" >&2; exit 1; fi
DATA="$(mktemp -d)"
OUT="$DATA/stdout"
"$BIN" --port 0 --data "$DATA" >"$OUT" 2>"$DATA/stderr" &
PID=$!
trap 'kill "$PID" 2>/dev/null || true; wait "$PID" 2>/dev/null || true; rm -rf "$DATA"' EXIT
for _ in $(seq 1 100); do
  grep -q listening "$OUT" 2>/dev/null && break
  sleep 0.1
done
URL="$(grep -o 'http://[^ ]*' "$OUT" | head -1)"
[ -n "$URL" ] || { echo "service bench: service did not start" >&2; cat "$DATA/stderr" >&2; exit 1; }
node "$HERE/service-load.mjs" "$URL"
