// Builds the pages once per test process into a temporary folder.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');

const built = new Map();

// Returns the folder holding index.html, floating.html and vendor/.
export function buildPages({ apiBase = 'http://127.0.0.1:9' } = {}) {
  if (built.has(apiBase)) return built.get(apiBase);
  const out = mkdtempSync(join(tmpdir(), 'lumora-pages-'));
  execFileSync(process.execPath, [join(repoRoot, 'src', 'build-pages.mjs'), out, '--api-base', apiBase], { stdio: 'pipe' });
  built.set(apiBase, out);
  process.on('exit', () => rmSync(out, { recursive: true, force: true }));
  return out;
}
