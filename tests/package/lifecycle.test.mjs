// The package on a machine: installed with dpkg, the teaching service started
// the way its systemd user units say, the program opened from its menu entry
// under Xvfb, then upgraded and removed. All of it happens in a disposable copy
// of this machine (support/throwaway-root) with its own loopback, so port 8750
// and the system stay untouched.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { chmodSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { packagePath, desktopEntry, unitExecScript, unitListenStream } from './support/package.mjs';

const here = import.meta.dirname;

if (!process.env.LUMORA_THROWAWAY_ROOT) {
  test('install, open from the menu, upgrade and remove in a throwaway root', { timeout: 300000 }, (t) => {
    const deb = packagePath();
    if (!deb) return t.skip('no package built (./dev package)');
    const run = spawnSync(join(here, 'support/throwaway-root'), [process.execPath, '--test', '--test-reporter=spec', join(here, 'lifecycle.test.mjs')], {
      // Without the runner's own marker the inner run is a test run of its own.
      env: { ...Object.fromEntries(Object.entries(process.env).filter(([k]) => k !== 'NODE_TEST_CONTEXT')), LUMORA_PACKAGE_DEB: deb },
      encoding: 'utf8',
      timeout: 290000,
    });
    if (run.status === 3) return t.skip(run.stderr.trim());
    assert.equal(run.status, 0, `${run.stdout}\n${run.stderr}`);
  });
} else {
  const deb = resolve(process.env.LUMORA_PACKAGE_DEB);
  const work = mkdtempSync(join(tmpdir(), 'lumora-package-'));
  const home = join(work, 'home');
  const dataHome = join(home, '.local/share');
  const serviceData = join(dataHome, 'com.norvane.lumora/service');
  const unitDir = '/usr/lib/systemd/user';
  const wantsLink = '/etc/systemd/user/sockets.target.wants/lumora-service.socket';
  const sh = (cmd, args) => execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  // This root is thrown away: no manual index to update, no flushing to disk.
  const dpkg = (...args) => sh('dpkg', ['--force-unsafe-io', ...args]);
  const dpkgVersion = () => sh('dpkg-query', ['-W', '-f=${Version}', 'tavessa']);
  let service;

  // What the user manager does for lumora-service.socket: listen where the
  // socket unit says and start the service unit's command on the first connection.
  function startService() {
    const listen = unitListenStream(readFileSync(join(unitDir, 'lumora-service.socket'), 'utf8'));
    const script = unitExecScript(readFileSync(join(unitDir, 'lumora-service.service'), 'utf8'));
    const child = spawn('systemd-socket-activate', ['-l', listen, '-E', `HOME=${home}`, '-E', `XDG_DATA_HOME=${dataHome}`, '/bin/sh', '-c', script], {
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let log = '';
    child.stderr.on('data', (d) => (log += d));
    return {
      listen,
      log: () => log,
      async stop() {
        if (child.exitCode !== null) return;
        // The activator passes TERM on to the service it started.
        const gone = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await Promise.race([gone, new Promise((r) => setTimeout(r, 5000))]);
        if (child.exitCode === null) child.kill('SIGKILL');
      },
    };
  }

  async function answers(url, tries = 50) {
    for (let i = 0; i < tries; i++) {
      try {
        const res = await fetch(url, { signal: AbortSignal.timeout(2000) });
        return res;
      } catch {
        await new Promise((r) => setTimeout(r, 200));
      }
    }
    throw new Error(`no answer from ${url}\n${service?.log()}`);
  }

  before(() => {
    rmSync('/var/lib/man-db/auto-update', { force: true });
    mkdirSync(join(home, '.config'), { recursive: true });
    mkdirSync(join(home, 'Downloads'), { recursive: true });
  });
  after(async () => {
    await service?.stop();
  });

  test('dpkg installs it and enables the service socket for every user', () => {
    dpkg('-i', deb);
    assert.equal(dpkgVersion(), execFileSync('dpkg-deb', ['-f', deb, 'Version'], { encoding: 'utf8' }).trim());
    assert.equal(readlinkSync(wantsLink), join(unitDir, 'lumora-service.socket'));
    assert.ok(existsSync('/usr/libexec/lumora-desktop/powershell'));
    assert.notEqual(spawnSync('sh', ['-c', 'command -v powershell']).status, 0, 'no powershell on PATH');
  });

  test('the menu entry opens the program and its login gate reaches the socket-activated service', { timeout: 120000 }, async () => {
    const { startX, waitFor } = await import('../e2e/support/x11.mjs');
    const { startDriver } = await import('../e2e/support/webdriver.mjs');
    service = startService();
    assert.equal(service.listen, '127.0.0.1:8750');

    // A `powershell` on PATH that must not be the one the installed host runs.
    const decoyDir = join(work, 'decoy');
    mkdirSync(decoyDir);
    writeFileSync(join(decoyDir, 'powershell'), `#!/bin/sh\ntouch '${join(work, 'decoy-ran')}'\nexit 1\n`);
    chmodSync(join(decoyDir, 'powershell'), 0o755);

    const entry = desktopEntry(readFileSync('/usr/share/applications/com.norvane.lumora.desktop', 'utf8'));
    const [program, ...args] = entry.Exec.split(/\s+/);
    const binary = sh('sh', ['-c', `command -v "${program}"`]).trim();
    assert.equal(binary, '/usr/bin/lumora-desktop');

    const x = await startX();
    const env = {
      ...x.env,
      HOME: home,
      XDG_DATA_HOME: dataHome,
      XDG_CONFIG_HOME: join(home, '.config'),
      XDG_CACHE_HOME: join(home, '.cache'),
      PATH: `${decoyDir}:${process.env.PATH}`,
      NO_AT_BRIDGE: '1',
    };
    const d = await startDriver(env);
    try {
      await d.driver.newSession(binary, args);
      await d.driver.setTimeouts(30000);
      await waitFor(async () => {
        for (const h of await d.driver.handles()) {
          await d.driver.switchTo(h);
          if ((await d.driver.execute(() => location.pathname)) === '/index.html') return true;
        }
        return false;
      }, { what: 'the workbench page', timeout: 30000 });
      const drv = d.driver;
      assert.equal(await drv.execute(() => API_BASE), 'http://127.0.0.1:8750');
      await waitFor(() => drv.execute(() => !!document.querySelector('#desktop-wx-qr iframe')), { what: 'the login frame', timeout: 40000 });
      // The frame is the service's own login page.
      const frameIndex = await drv.execute(() => Array.from(window.frames).indexOf(document.querySelector('#desktop-wx-qr iframe').contentWindow));
      await drv.request('POST', drv.s('/frame'), { id: frameIndex });
      await waitFor(() => drv.execute(() => location.origin === 'http://127.0.0.1:8750' && document.body.textContent.includes('在本机确认登录')),
        { what: "the service's login page", timeout: 20000 });
      await drv.request('POST', drv.s('/frame/parent'), {});
      assert.ok(existsSync(join(serviceData, 'lumora.sqlite3')), 'service data under XDG_DATA_HOME');

      // The host's own stand-in answers, not the one on PATH.
      const detected = await drv.executeAsync(() => window.__LUMORA__.core.invoke('detect_active_ppt'));
      assert.equal(detected.rejected, undefined, JSON.stringify(detected));
      assert.equal(detected.value.found, false);
      assert.equal(existsSync(join(work, 'decoy-ran')), false, 'the decoy powershell on PATH ran');
    } catch (e) {
      e.message += `\n--- host ---\n${d.output.text}\n--- service ---\n${service.log()}`;
      throw e;
    } finally {
      await d.stop();
      await x.stop();
    }
  });

  test('a newer package upgrades over it and the teacher data stays', async () => {
    await service.stop();
    const tree = join(work, 'newer');
    sh('dpkg-deb', ['-R', deb, tree]);
    const control = join(tree, 'DEBIAN/control');
    const version = readFileSync(control, 'utf8').match(/^Version: (.+)$/m)[1];
    writeFileSync(control, readFileSync(control, 'utf8').replace(/^Version: .+$/m, `Version: ${version}+1`));
    const newer = join(work, 'newer.deb');
    sh('dpkg-deb', ['--root-owner-group', '-b', tree, newer]);
    dpkg('-i', newer);
    assert.equal(dpkgVersion(), `${version}+1`);
    assert.equal(readlinkSync(wantsLink), join(unitDir, 'lumora-service.socket'));

    service = startService();
    const res = await answers('http://127.0.0.1:8750/api/v1/wechat/web-me');
    assert.equal(res.status, 401);
    assert.ok(existsSync(join(serviceData, 'lumora.sqlite3')));
    await service.stop();
  });

  test('removing and purging it leave the teacher data', () => {
    dpkg('-r', 'tavessa');
    assert.equal(existsSync('/usr/bin/lumora-desktop'), false);
    assert.equal(existsSync(wantsLink), false);
    assert.equal(readlinkSync('/etc/systemd/user/lumora-service.socket'), '/dev/null', 'masked while only removed');
    dpkg('-P', 'tavessa');
    assert.equal(existsSync('/etc/systemd/user/lumora-service.socket'), false);
    assert.ok(lstatSync(join(serviceData, 'lumora.sqlite3')).size > 0, 'service data kept');
  });
}
