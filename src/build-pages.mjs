// Assembles each page into one self-contained document and copies the
// vendor scripts beside them:  node src/build-pages.mjs OUTDIR [--api-base URL]
// The host compiles every file under OUTDIR into its assets.
//
// A page's source is split by concern. In its main .html file:
//   <!-- @include markup/x.html -->                        replaced by that file
//   <link rel="stylesheet" href="css/x.css" data-inline>   replaced by an inline <style>
//   <script src="js/x.js" data-inline></script>            all of them joined into ONE inline <script>
//                                                          at the place of the first
// Paths are relative to the page's folder. __LUMORA_DEFAULT_API_BASE__ anywhere
// becomes the compiled-in service address.
import { mkdirSync, readFileSync, writeFileSync, copyFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, '..');
const args = process.argv.slice(2);
const out = args[0];
if (!out || out.startsWith('--')) {
  console.error('usage: node src/build-pages.mjs OUTDIR [--api-base URL]');
  process.exit(2);
}
const apiIndex = args.indexOf('--api-base');
let apiBase = 'http://127.0.0.1:8750';
if (apiIndex >= 0) {
  apiBase = args[apiIndex + 1] || '';
  if (!/^https?:\/\/[^\s"'<>\\]+$/.test(apiBase)) {
    console.error(`build-pages: --api-base wants an http(s) address, got "${apiBase}"`);
    process.exit(2);
  }
}
apiBase = apiBase.replace(/\/+$/, '');

const vendor = {
  'marked.min.js': 'node_modules/marked/marked.min.js',
  'purify.min.js': 'node_modules/dompurify/dist/purify.min.js',
  'hls.min.js': 'node_modules/hls.js/dist/hls.min.js',
};

function fail(msg) {
  console.error(`build-pages: ${msg}`);
  process.exit(1);
}

function read(dir, rel) {
  try {
    return readFileSync(join(dir, rel), 'utf8');
  } catch (e) {
    fail(`cannot read ${join(dir, rel)}: ${e.message}`);
  }
}

function assemble(page) {
  const dir = join(here, page);
  let html = read(dir, `${page}.html`);

  // Included markup may include more markup.
  for (let depth = 0; /<!--\s*@include\s/.test(html); depth++) {
    if (depth > 8) fail(`${page}: includes nest too deep`);
    html = html.replace(/<!--\s*@include\s+(\S+)\s*-->/g, (_, rel) => read(dir, rel));
  }

  html = html.replace(/<link\s+rel="stylesheet"\s+href="([^"]+)"\s+data-inline\s*\/?>/g, (_, rel) => {
    const css = read(dir, rel);
    if (/<\/style/i.test(css)) fail(`${rel} contains "</style"`);
    return `<style>/* ${rel} */\n${css}</style>`;
  });

  const scripts = [];
  let first = true;
  html = html.replace(/<script\s+src="([^"]+)"\s+data-inline\s*><\/script>\s*/g, (_, rel) => {
    const js = read(dir, rel);
    if (/<\/script/i.test(js) || /<!--/.test(js)) fail(`${rel} contains "</script" or "<!--"; it cannot be inlined`);
    scripts.push(`// ---- ${rel} ----\n${js}`);
    if (!first) return '';
    first = false;
    return '@@LUMORA_SCRIPTS@@';
  });
  if (scripts.length) html = html.replace('@@LUMORA_SCRIPTS@@', () => `<script>\n'use strict';\n${scripts.join('\n')}\n</script>\n`);

  // A function replacement keeps "$" sequences in the address literal.
  return html.replaceAll('__LUMORA_DEFAULT_API_BASE__', () => apiBase);
}

mkdirSync(join(out, 'vendor'), { recursive: true });
for (const [name, from] of Object.entries(vendor)) copyFileSync(join(root, from), join(out, 'vendor', name));

for (const page of ['index', 'floating']) writeFileSync(join(out, `${page}.html`), assemble(page));
