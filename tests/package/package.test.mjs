// What the .deb holds: the installed tree, the menu entry, icons, AppStream
// data, the systemd user units and the control fields.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { accessSync, constants, existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { packagePath, desktopEntry, unitExecScript, unitListenStream } from './support/package.mjs';

const deb = packagePath();
let root;

before(() => {
  if (!deb) return;
  root = mkdtempSync(join(tmpdir(), 'lumora-deb-'));
  execFileSync('dpkg-deb', ['-x', deb, root]);
});
after(() => root && rmSync(root, { recursive: true, force: true }));

const file = (p) => join(root, p);
const field = (name) => execFileSync('dpkg-deb', ['-f', deb, name], { encoding: 'utf8' }).trim();
const skipWithout = (t) => !deb && t.skip('no package built (./dev package)');

test('the programs: the host on PATH, its helpers in a private folder', (t) => {
  if (skipWithout(t)) return;
  for (const p of ['usr/bin/lumora-desktop', 'usr/libexec/lumora-desktop/powershell', 'usr/libexec/lumora-desktop/lumora-service']) {
    accessSync(file(p), constants.X_OK);
  }
  assert.equal(existsSync(file('usr/bin/powershell')), false);
  assert.equal(existsSync(file('usr/bin/lumora-service')), false);
});

test('the menu entry, icons and AppStream data pass their validators', (t) => {
  if (skipWithout(t)) return;
  const desktop = file('usr/share/applications/com.norvane.lumora.desktop');
  const entry = desktopEntry(readFileSync(desktop, 'utf8'));
  assert.equal(entry.Name, 'Tavessa');
  assert.match(entry['Name[zh_CN]'], /\p{Script=Han}/u);
  assert.equal(entry.Categories, 'Education;Science;');
  assert.equal(entry.StartupWMClass, 'lumora-desktop');
  assert.equal(entry.Exec, 'lumora-desktop');
  assert.equal(entry.Icon, 'com.norvane.lumora');
  const validate = spawnSync('desktop-file-validate', [desktop], { encoding: 'utf8' });
  assert.equal(validate.status, 0, validate.stdout + validate.stderr);

  assert.ok(existsSync(file('usr/share/icons/hicolor/scalable/apps/com.norvane.lumora.svg')));
  for (const size of [16, 24, 32, 48, 64, 128, 256, 512]) {
    const png = readFileSync(file(`usr/share/icons/hicolor/${size}x${size}/apps/com.norvane.lumora.png`));
    assert.equal(png.toString('latin1', 1, 4), 'PNG');
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [size, size], `${size} px icon`);
  }

  const appstream = spawnSync('appstreamcli', ['validate', '--no-net', file('usr/share/metainfo/com.norvane.lumora.metainfo.xml')], { encoding: 'utf8' });
  assert.equal(appstream.status, 0, appstream.stdout + appstream.stderr);
});

test('the service units: socket on loopback only, data under XDG_DATA_HOME', (t) => {
  if (skipWithout(t)) return;
  const units = ['lumora-service.socket', 'lumora-service.service'].map((u) => file(`usr/lib/systemd/user/${u}`));
  // The user manager's checks, offline (it wants a runtime folder of its own).
  const runtime = mkdtempSync(join(tmpdir(), 'lumora-xdg-runtime-'));
  const verify = spawnSync('systemd-analyze', ['verify', '--user', ...units], { env: { ...process.env, XDG_RUNTIME_DIR: runtime }, encoding: 'utf8' });
  rmSync(runtime, { recursive: true, force: true });
  assert.equal(verify.status, 0, verify.stdout + verify.stderr);
  assert.equal(verify.stderr.trim(), '');

  const socket = readFileSync(units[0], 'utf8');
  assert.equal(unitListenStream(socket), '127.0.0.1:8750');
  assert.match(socket, /^WantedBy=sockets\.target$/m);
  const script = unitExecScript(readFileSync(units[1], 'utf8'));
  assert.match(script, /^exec "\/usr\/libexec\/lumora-desktop\/lumora-service" /);
  assert.match(script, /--data "\$\{XDG_DATA_HOME:-\$HOME\/\.local\/share\}\/com\.norvane\.lumora\/service"/);
  // No public address unless the teacher sets one.
  const sh = (env) => execFileSync('sh', ['-c', script.replace(/^exec /, 'printf "%s\\n" ')], { env, encoding: 'utf8' }).trim().split('\n');
  assert.deepEqual(sh({ HOME: '/home/t' }).slice(1), ['--data', '/home/t/.local/share/com.norvane.lumora/service']);
  assert.deepEqual(sh({ HOME: '/home/t', XDG_DATA_HOME: '/d', LUMORA_PUBLIC_URL: 'http://192.168.1.20:8750' }).slice(1),
    ['--data', '/d/com.norvane.lumora/service', '--public-url', 'http://192.168.1.20:8750']);
});

test('the control fields: computed library dependencies, the office suite recommended', (t) => {
  if (skipWithout(t)) return;
  assert.equal(field('Package'), 'tavessa');
  const depends = field('Depends');
  for (const lib of ['libwebkit2gtk-4.1-0', 'libgtk-3-0', 'libzip4', 'libsqlite3-0', 'libsystemd0', 'xdg-utils']) {
    assert.match(depends, new RegExp(`(^|, )${lib.replace(/[.+]/g, '\\$&')}( |,|$)`), `${lib} in ${depends}`);
  }
  const recommends = field('Recommends');
  assert.match(recommends, /libreoffice-impress/);
  assert.match(recommends, /poppler-utils/);
  assert.ok(existsSync(file('usr/share/doc/tavessa/copyright')));
});
