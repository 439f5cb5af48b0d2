#!/usr/bin/env bash
# Scores dialog with a class of 40: 40 students hand in at once, then the time
# from opening the dialog to its 40 rows, beside a bare fetch of the same
# reply in the same browser. Usage: bench/exam_scores.sh BUILD_DIR
set -euo pipefail
BUILD="${1:-${LUMORA_BUILD_DIR:-build-release}}"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ ! -x "$BUILD/service/lumora-service" ]; then echo "exam scores bench: $BUILD/service/lumora-service not built" >&2; exit 1; fi
LUMORA_BUILD_DIR="$(cd "$BUILD" && pwd)" LUMORA_PAGES_REQUIRE_SERVICE=1 node "$HERE/exam-scores.mjs"
