// The built .deb and readers for the files it ships.
import { existsSync, readdirSync } from 'node:fs';
import { join, resolve } from 'node:path';

const repoRoot = resolve(import.meta.dirname, '../../..');

// LUMORA_PACKAGE_DEB (set by ./dev test), else what ./dev package left.
export function packagePath() {
  if (process.env.LUMORA_PACKAGE_DEB) return process.env.LUMORA_PACKAGE_DEB;
  const dir = join(repoRoot, 'build-release/package');
  if (!existsSync(dir)) return null;
  const debs = readdirSync(dir).filter((f) => f.endsWith('.deb'));
  return debs.length === 1 ? join(dir, debs[0]) : null;
}

// The [Desktop Entry] group as { key: value } (localised keys kept as "Name[zh_CN]").
export function desktopEntry(text) {
  const entry = {};
  let inGroup = false;
  for (const line of text.split('\n')) {
    if (/^\[.*\]$/.test(line)) inGroup = line === '[Desktop Entry]';
    else if (inGroup && /^[^#=]+=/.test(line)) {
      const at = line.indexOf('=');
      entry[line.slice(0, at).trim()] = line.slice(at + 1).trim();
    }
  }
  return entry;
}

function unitValues(text, key) {
  return text
    .split('\n')
    .filter((l) => l.startsWith(`${key}=`))
    .map((l) => l.slice(key.length + 1).trim());
}

// The address of the socket unit's last ListenStream (an empty one resets the list).
export function unitListenStream(text) {
  const values = unitValues(text, 'ListenStream').filter(Boolean);
  return values[values.length - 1];
}

// The shell script of an ExecStart=/bin/sh -c '...' line, with systemd's "$$" undone.
export function unitExecScript(text) {
  const [exec] = unitValues(text, 'ExecStart');
  const m = /^\/bin\/sh -c '(.*)'$/.exec(exec || '');
  if (!m) throw new Error(`unexpected ExecStart: ${exec}`);
  return m[1].replaceAll('$$', '$');
}
