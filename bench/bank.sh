#!/usr/bin/env bash
# Question bank page: a lesson change to the rendered list of 200 questions
# (one list request, 200 detail requests, one write to the page), next to the
# same 201 requests made by a bare script in the same browser.
# Usage: bench/bank.sh BUILD_DIR
set -euo pipefail
BUILD="${1:-${LUMORA_BUILD_DIR:-build-release}}"
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ ! -x "$BUILD/service/lumora-service" ]; then echo "bank bench: $BUILD/service/lumora-service not built" >&2; exit 1; fi
LUMORA_BUILD_DIR="$(realpath "$BUILD")" LUMORA_PAGES_REQUIRE_SERVICE=1 node "$HERE/bank-render.mjs"
