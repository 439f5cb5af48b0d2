#!/usr/bin/env bash
# Slide export through the automation stand-in: a 20-slide deck, LibreOffice
# headless to PDF, pdftoppm to 1280x720 PNG files. Prints the wall time of
# each run and its ratio to the host's 25-second export limit.
set -euo pipefail
BUILD="${1:-${LUMORA_BUILD_DIR:-build-release}}"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
STANDIN="$BUILD/host/automation/powershell"
RUNS="${LUMORA_EXPORT_RUNS:-3}"
[ -x "$STANDIN" ] || { echo "automation_export: $STANDIN not built" >&2; exit 1; }
command -v soffice >/dev/null || { echo "automation_export: soffice not installed" >&2; exit 1; }

work="$(mktemp -d /tmp/lumora-bench-export-XXXXXX)"
trap 'rm -rf "$work"' EXIT
python3 "$ROOT/host/automation/tests/fixtures/make_deck.py" 20 "$work/deck20.fodp"
soffice "-env:UserInstallation=file://$work/profile" --headless --norestore --convert-to pptx \
  --outdir "$work" "$work/deck20.fodp" >/dev/null 2>&1

# The host's export script for this deck, as -EncodedCommand carries it.
encoded="$(python3 - "$work/deck20.pptx" "$work/slides" <<'PY'
import base64, sys
q = lambda v: v.replace("'", "''")
lines = [
    "$ErrorActionPreference = 'SilentlyContinue'",
    f"$pptFile = '{q(sys.argv[1])}'",
    f"$outDir = '{q(sys.argv[2])}'",
    "foreach ($prog in @('PowerPoint.Application', 'KWPP.Application')) {",
    "    try {",
    "        $app = New-Object -ComObject $prog",
    "        if ($app) {",
    "            try { $app.DisplayAlerts = 0 } catch {}",
    "            $pres = $app.Presentations.Open($pptFile, $true, $false, $false)",
    "            if ($pres) {",
    "                $pres.Export($outDir, 'PNG', 1280, 720)",
    "                $pres.Close()",
    "                $app.Quit()",
    "                [System.Runtime.Interopservices.Marshal]::ReleaseComObject($pres) | Out-Null",
    "                [System.Runtime.Interopservices.Marshal]::ReleaseComObject($app) | Out-Null",
    "                break",
    "            }",
    "            try { $app.Quit() } catch {}",
    "        }",
    "    } catch {}",
    "}",
]
print(base64.b64encode(("\n" + "".join(l + "\n" for l in lines)).encode("utf-16-le")).decode())
PY
)"

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
# Wall time depends on what else the machine runs; CPU time (user + system,
# of the stand-in and everything it starts) is what an idle machine waits
# for, give or take the parallel part.
TIMEFORMAT='%R %U %S'
for i in $(seq 1 "$RUNS"); do
  rm -rf "$work/slides"
  mkdir -p "$work/slides"
  times=$( { time "$STANDIN" -NoProfile -NonInteractive -ExecutionPolicy Bypass -EncodedCommand "$encoded" 2>/dev/null; } 2>&1 )
  count=$(find "$work/slides" -name '*.PNG' | wc -l)
  [ "$count" -eq 20 ] || { echo "automation_export: $count images instead of 20" >&2; exit 1; }
  echo "$times" | awk -v i="$i" '{ cpu = $2 + $3;
    printf "export of a 20-slide deck, run %d: %.1f s wall (%.2f of the 25 s limit), %.1f s CPU (%.2f of the limit)\n",
           i, $1, $1 / 25, cpu, cpu / 25 }'
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
