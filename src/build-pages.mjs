// Assembles each page into one self-contained document and copies the
// vendor scripts beside them:  node src/build-pages.mjs OUTDIR [--api-base URL]
// The host compiles every file under OUTDIR into its assets.
import { mkdirSync, readFileSync, writeFileSync, copyFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, '..');
const args = process.argv.slice(2);
const out = args[0];
if (!out) {
  console.error('usage: node src/build-pages.mjs OUTDIR [--api-base URL]');
  process.exit(2);
}
const apiIndex = args.indexOf('--api-base');
const apiBase = apiIndex >= 0 ? args[apiIndex + 1] : 'http://127.0.0.1:8750';

const vendor = {
  'marked.min.js': 'node_modules/marked/marked.min.js',
  'purify.min.js': 'node_modules/dompurify/dist/purify.min.js',
  'hls.min.js': 'node_modules/hls.js/dist/hls.min.js',
};

mkdirSync(join(out, 'vendor'), { recursive: true });
for (const [name, from] of Object.entries(vendor)) copyFileSync(join(root, from), join(out, 'vendor', name));

for (const page of ['index', 'floating']) {
  const html = readFileSync(join(here, page, `${page}.html`), 'utf8').replaceAll('__LUMORA_DEFAULT_API_BASE__', apiBase);
  writeFileSync(join(out, `${page}.html`), html);
}
