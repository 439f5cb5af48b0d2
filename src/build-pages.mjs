// Assembles each page into one self-contained document and copies the
// vendor scripts beside them:  node src/build-pages.mjs OUTDIR [--api-base URL]
// The host compiles every file under OUTDIR into its assets.
//
// A page's source is split by concern. In its main .html file:
//   <!-- @include markup/x.html -->                        replaced by that file
//   <link rel="stylesheet" href="css/x.css" data-inline>   replaced by an inline <style>
//   <script src="js/x.js" data-inline></script>            the listed files, in this order, bundled
//                                                          into ONE inline script at the place of the first
// Each script file is an ES module with its own scope: it imports what it
// uses from the others and names the few functions that markup handlers and
// other pages' code call in
//   export const PAGE_GLOBALS = ['nameA', 'nameB'];
// Only those become properties of `window` (read live, so a reassigned
// variable is seen as it is now). The build refuses a name listed by two
// files and a markup handler (on...="name(...)", in markup or in markup
// written by scripts) that calls a function no file lists.
// Paths are relative to the page's folder. __LUMORA_DEFAULT_API_BASE__ anywhere
// becomes the compiled-in service address.
import { mkdirSync, readFileSync, writeFileSync, copyFileSync, realpathSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { parsePageGlobals, checkPageGlobals } from './page-globals.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, '..');

const vendor = {
  'marked.min.js': 'node_modules/marked/marked.min.js',
  'purify.min.js': 'node_modules/dompurify/dist/purify.min.js',
  'hls.min.js': 'node_modules/hls.js/dist/hls.min.js',
};

class BuildError extends Error {}

function fail(msg) {
  throw new BuildError(msg);
}

function read(dir, rel) {
  try {
    return readFileSync(join(dir, rel), 'utf8');
  } catch (e) {
    fail(`cannot read ${join(dir, rel)}: ${e.message}`);
  }
}

// One small module per listed file puts that file's page globals on window
// right after the file has run, so a later file's start-up failure cannot
// take the earlier files' globals with it.
function globalsModule(rel, globals) {
  const spec = JSON.stringify('./' + rel);
  if (!globals.length) return `import ${spec};`;
  return [
    `import { ${globals.join(', ')} } from ${spec};`,
    ...globals.map((g) => `Object.defineProperty(window, ${JSON.stringify(g)}, { get: () => ${g}, enumerable: true, configurable: true });`),
  ].join('\n');
}

async function bundle(dir, page, files) {
  const { build } = await import('esbuild');
  const modules = files.map((f, i) => ({ name: `globals-${i}.js`, source: globalsModule(f.rel, f.globals) }));
  const entry = modules.map((m) => `import ${JSON.stringify('lumora-globals:' + m.name)};`).join('\n');
  const plugin = {
    name: 'lumora-globals',
    setup(b) {
      b.onResolve({ filter: /^lumora-globals:/ }, (a) => ({ path: a.path.slice('lumora-globals:'.length), namespace: 'lumora-globals' }));
      b.onLoad({ filter: /.*/, namespace: 'lumora-globals' }, (a) => ({
        contents: modules.find((m) => m.name === a.path).source,
        resolveDir: dir,
        loader: 'js',
      }));
    },
  };
  let result;
  try {
    result = await build({
      stdin: { contents: entry, resolveDir: dir, sourcefile: `${page}-entry.js`, loader: 'js' },
      bundle: true,
      write: false,
      format: 'iife',
      target: 'es2020',
      charset: 'utf8',
      legalComments: 'none',
      logLevel: 'silent',
      plugins: [plugin],
    });
  } catch (e) {
    const msgs = (e.errors || []).map((m) => `${m.location ? `${m.location.file}:${m.location.line}: ` : ''}${m.text}`);
    fail(`${page}: the scripts do not bundle:\n  ${msgs.join('\n  ') || e.message}`);
  }
  const js = result.outputFiles[0].text;
  if (/<\/script/i.test(js) || /<!--/.test(js)) fail(`${page}: the bundled script contains "</script" or "<!--"; it cannot be inlined`);
  return js;
}

async function assemble(page, apiBase) {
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

  const files = [];
  let first = true;
  html = html.replace(/<script\s+src="([^"]+)"\s+data-inline\s*><\/script>\s*/g, (_, rel) => {
    const source = read(dir, rel);
    let globals;
    try {
      globals = parsePageGlobals(source);
    } catch (e) {
      fail(`${page}/${rel}: ${e.message}`);
    }
    files.push({ rel, source, globals });
    if (!first) return '';
    first = false;
    return '@@LUMORA_SCRIPTS@@';
  });

  const problems = checkPageGlobals({
    files: files.map(({ rel, globals }) => ({ file: `${page}/${rel}`, globals })),
    handlerTexts: [html, ...files.map((f) => f.source)],
  });
  if (problems.length) fail(problems.join('\n'));

  if (files.length) {
    const js = await bundle(dir, page, files);
    html = html.replace('@@LUMORA_SCRIPTS@@', () => `<script>\n${js}</script>\n`);
  }

  // A function replacement keeps "$" sequences in the address literal.
  return html.replaceAll('__LUMORA_DEFAULT_API_BASE__', () => apiBase);
}

export async function buildPages(out, apiBase = 'http://127.0.0.1:8750') {
  mkdirSync(join(out, 'vendor'), { recursive: true });
  for (const [name, from] of Object.entries(vendor)) copyFileSync(join(root, from), join(out, 'vendor', name));
  for (const page of ['index', 'floating']) writeFileSync(join(out, `${page}.html`), await assemble(page, apiBase));
}

async function main() {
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
  try {
    await buildPages(out, apiBase.replace(/\/+$/, ''));
  } catch (e) {
    if (!(e instanceof BuildError)) throw e;
    console.error(`build-pages: ${e.message}`);
    process.exit(1);
  }
}

// Run as a program (also through a symlinked path), not when imported.
const invokedAs = process.argv[1] ? pathToFileURL(realpathSync(process.argv[1])).href : '';
if (import.meta.url === invokedAs) await main();
