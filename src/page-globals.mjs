// The page-globals rules of the page build, kept free of file access so the
// tests can feed them text.

const DECLARATION = /^export\s+const\s+PAGE_GLOBALS\s*=\s*\[([^\]]*)\]\s*;?\s*$/m;
const IDENTIFIER = /^[A-Za-z_$][\w$]*$/;

// Names a handler may call without any file providing them.
const BUILTINS = new Set([
  'if', 'for', 'while', 'switch', 'return', 'typeof', 'void', 'function', 'new', 'catch',
  'alert', 'confirm', 'setTimeout', 'clearTimeout', 'String', 'Number', 'Boolean',
  'parseInt', 'parseFloat', 'encodeURIComponent', 'decodeURIComponent',
]);

// The names a source file declares as page globals: [] when it declares none.
export function parsePageGlobals(source) {
  const matches = source.match(new RegExp(DECLARATION.source, 'gm')) || [];
  if (matches.length > 1) throw new Error('PAGE_GLOBALS is declared more than once');
  if (!matches.length) return [];
  const body = DECLARATION.exec(source)[1];
  const names = body.split(',').map((s) => s.trim()).filter(Boolean).map((item) => {
    const m = /^(['"])(.*)\1$/.exec(item);
    if (!m || !IDENTIFIER.test(m[2])) throw new Error(`PAGE_GLOBALS holds ${item}, which is not a quoted name`);
    return m[2];
  });
  const seen = new Set();
  for (const n of names) {
    if (seen.has(n)) throw new Error(`PAGE_GLOBALS lists "${n}" twice`);
    seen.add(n);
  }
  return names;
}

// Function names called by inline event handlers (on...="...") in a text,
// which may be markup or a script that writes markup. Methods (a.b()) and
// language words are not counted.
export function handlerCalls(text) {
  const calls = new Set();
  const attr = /\bon[a-z]+\s*=\s*"([^"]*)"/g;
  let m;
  while ((m = attr.exec(text))) {
    const code = m[1];
    const call = /(^|[^\w$.])([A-Za-z_$][\w$]*)\s*\(/g;
    let c;
    while ((c = call.exec(code))) {
      if (!BUILTINS.has(c[2])) calls.add(c[2]);
    }
  }
  return calls;
}

// files: [{ file, globals }]; handlerTexts: markup and script sources.
// Answers the list of problems, each a sentence naming the files involved.
export function checkPageGlobals({ files, handlerTexts }) {
  const problems = [];
  const owner = new Map();
  for (const { file, globals } of files) {
    for (const name of globals) {
      if (owner.has(name)) problems.push(`"${name}" is a page global of both ${owner.get(name)} and ${file}`);
      else owner.set(name, file);
    }
  }
  const missing = new Set();
  for (const text of handlerTexts) for (const name of handlerCalls(text)) if (!owner.has(name)) missing.add(name);
  for (const name of [...missing].sort()) {
    problems.push(`a markup handler calls "${name}", which no script lists in PAGE_GLOBALS`);
  }
  return problems;
}
