// The tool ball page in the real host under Xvfb + openbox: opened from the
// workbench, clicked open with the mouse, drawers, the way back, and a quiz
// made from the deck a (stand-in) LibreOffice holds open. With a compositing
// manager it is see-through; without one it is cut to its round shape.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, openSync, closeSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startHost, buildDir } from './support/host.mjs';
import { waitFor, findWindows, xwininfo, xprop, netWmState, xdotool, showBackdrop, grab, screenshot } from './support/x11.mjs';
import { startService } from '../pages/support/service.mjs';
import { loginDirect } from '../pages/support/harness.mjs';
import { makePptx } from '../pages/support/pptx.mjs';

const BALL_TITLE = '科学课悬浮工具球';
const work = mkdtempSync(join(tmpdir(), 'lumora-toolball-'));
const backdropImage = join(work, 'backdrop.png');
// A vertical gradient: pixels on one row share a colour, so a pixel beside the
// ball tells what the desktop looks like under it.
execFileSync('convert', ['-size', '1920x1080', 'gradient:#1e3a5f-#64748b', backdropImage]);

let service;
let session;
before(async () => {
  service = await startService();
  session = await loginDirect(service.base, '赵老师');
});
after(async () => {
  await service?.stop();
  rmSync(work, { recursive: true, force: true });
});

const hostEnv = () => ({ PATH: `${join(buildDir, 'host/automation')}:${process.env.PATH}` });

// Both pages signed in against this run's service, the workbench entered.
async function signedIn(host) {
  const m = await host.page('main');
  await m.execute((base, token, user) => {
    localStorage.setItem('lumora_api_base', base);
    localStorage.setItem('user_token', token);
    localStorage.setItem('user_info', JSON.stringify(user));
  }, service.base, session.token, session.user);
  for (const label of ['main', 'floating']) {
    const d = await host.page(label);
    await d.execute(() => location.reload());
  }
  await sleep(500);
  const f = await host.page('floating');
  await waitFor(async () => f.execute((base) => document.readyState === 'complete' && window.API_BASE === base, service.base), { what: 'the tool ball page', timeout: 30000 });
  const d = await host.page('main');
  await waitFor(async () => d.execute(() => document.getElementById('app-shell').style.display === 'flex'), { what: 'the workbench', timeout: 30000 });
  return d;
}

const ids = (env) => {
  const role = (title, r) => findWindows(env, title).find((id) => xprop(env, id, 'WM_WINDOW_ROLE').includes(`"${r}"`));
  return { main: role('Tavessa', 'main'), ball: role(BALL_TITLE, 'floating') };
};
const wmState = (env, id) => (xprop(env, id, 'WM_STATE').match(/window state:\s+(\w+)/) || [])[1] || 'Withdrawn';
const size = (env, id) => { const g = xwininfo(env, id); return `${g.width}x${g.height}`; };
const settle = (what, check, timeout = 15000) => waitFor(check, { what, timeout });

// Clicks an element of the tool ball page with the X pointer.
async function clickInBall(host, ballId, selector) {
  const f = await host.page('floating');
  const r = await f.execute((s) => {
    const b = document.querySelector(s).getBoundingClientRect();
    return { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2) };
  }, selector);
  const g = xwininfo(host.env, ballId);
  xdotool(host.env, 'mousemove', g.x + r.x, g.y + r.y);
  await sleep(120);
  xdotool(host.env, 'click', 1);
}

const t0 = Date.now();
const step = (what) => { if (process.env.LUMORA_E2E_STEPS) console.error(`[${((Date.now() - t0) / 1000).toFixed(1)}s] ${what}`); };

// The ball at 900,500 painted (a page paints a moment after its window maps).
const ballDrawn = (env, area) => settle('the ball painted', () => {
  const screen = grab(env, area);
  return !near(screen.at(936, 536), screen.at(880, 536), 20) && screen;
}, 30000);

const near = (a, b, tolerance = 6) => a.every((v, i) => Math.abs(v - b[i]) <= tolerance);

test('with a compositor: opened from the workbench, clicked open, drawers, a quiz from the open deck, and back', { timeout: 480000 }, async () => {
  step('starting the host with a compositor');
  const host = await startHost({ compositor: true, env: hostEnv() });
  const deck = join(work, '沉与浮.pptx');
  writeFileSync(deck, makePptx(['沉与浮', '把物体放入水中观察沉浮', '浮力与排开的水']));
  // A stand-in LibreOffice Impress holding the deck open.
  const fd = openSync(deck, 'r');
  const office = spawn('sleep', ['600'], { argv0: 'soffice', stdio: ['ignore', 'ignore', 'ignore', fd] });
  closeSync(fd);
  const backdrop = await showBackdrop(host.env, backdropImage);
  try {
    const env = host.env;
    step('signing in');
    const d = await signedIn(host);
    const { main, ball } = ids(env);
    await d.execute(() => Array.from(document.querySelectorAll('button')).find((b) => b.textContent.trim() === '📌 开启课堂悬浮条').click());
    step('showing the ball');
    await settle('the ball shown', () => xwininfo(env, ball).mapState === 'IsViewable');
    await settle('the workbench minimised', () => wmState(env, main) === 'Iconic');
    const net = netWmState(env, ball);
    assert.ok(net.includes('_NET_WM_STATE_ABOVE') && net.includes('_NET_WM_STATE_SKIP_TASKBAR'), `${net}`);
    assert.equal(size(env, ball), '72x72');
    assert.equal(xwininfo(env, ball).depth, 32);

    step('looking at the ball');
    xdotool(env, 'windowmove', ball, 900, 500);
    await settle('the ball at 900,500', () => { const g = xwininfo(env, ball); return g.x === 900 && g.y === 500; });
    await sleep(600);
    // See-through: the desktop shows in the ball's corner and margin, the ball itself does not.
    const area = { x: 870, y: 490, width: 120, height: 100 };
    const screen = await ballDrawn(env, area).catch((e) => {
      screenshot(env, join(tmpdir(), 'lumora-toolball-failed.png'));
      throw e;
    });
    assert.ok(near(screen.at(901, 502), screen.at(880, 502)), `corner ${screen.at(901, 502)} vs desktop ${screen.at(880, 502)}`);
    assert.ok(near(screen.at(901, 536), screen.at(880, 536)), 'the margin left of the ball');

    // A click (no movement) opens the toolbar.
    step('clicking the ball');
    await clickInBall(host, ball, '#float-ball');
    await settle('the toolbar, 490x64', () => size(env, ball) === '490x64');
    const f = await host.page('floating');
    await settle('the page expanded', async () => f.execute(() => isExpanded));

    step('opening drawers');
    await clickInBall(host, ball, '#btn-tab-group');
    await settle('a drawer, 490x420', () => size(env, ball) === '490x420');
    await clickInBall(host, ball, '#btn-tab-ppt');
    await settle('the presentation drawer', async () => (await f.execute(() => openDrawer)) === 'ppt');

    step('making a quiz from the open deck');
    await clickInBall(host, ball, '#btn-float-ppt');
    await waitFor(async () => f.execute(() => document.getElementById('float-ppt-code').textContent !== '' &&
      document.getElementById('float-ppt-qr').complete && document.getElementById('float-ppt-qr').naturalWidth > 0),
    { what: 'the paper code and its QR code', timeout: 60000 }).catch(async (e) => {
      throw new Error(`${e.message}\n--- host output ---\n${host.log().slice(-3000)}`);
    });
    const shown = await f.execute(() => ({
      topic: document.getElementById('float-ppt-topic').textContent,
      code: document.getElementById('float-ppt-code').textContent,
      qr: document.getElementById('float-ppt-qr').getAttribute('src'),
    }));
    const qr = await (await fetch(shown.qr.replace(/\/static\/qr\/(\d+)\.png$/, '/api/v1/wechat/qrcode/$1'))).json();
    assert.equal(shown.code, qr.paper_code);
    assert.match(shown.topic, /沉与浮/);

    // Back to the workbench: collapsed first, then hidden, the workbench restored.
    step('back to the workbench');
    await clickInBall(host, ball, '.pill-back');
    await settle('the ball hidden', () => xwininfo(env, ball).mapState !== 'IsViewable');
    assert.equal(size(env, ball), '72x72');
    await settle('the workbench back', () => wmState(env, main) === 'Normal' && xwininfo(env, main).mapState === 'IsViewable');
    assert.deepEqual(await f.execute(() => [isExpanded, openDrawer]), [false, null]);
  } finally {
    office.kill('SIGKILL');
    await backdrop.stop();
    await host.stop();
  }
});

test('without a compositor: the ball and the toolbar are cut to their shapes, no black corners', { timeout: 420000 }, async () => {
  step('starting the host without a compositor');
  const host = await startHost({ compositor: false, env: hostEnv() });
  const backdrop = await showBackdrop(host.env, backdropImage);
  try {
    const env = host.env;
    const d = await host.page('main');
    await d.executeAsync(() => window.__LUMORA__.core.invoke('toggle_floating_mode', { showFloating: true }));
    const { ball } = ids(env);
    step('showing the ball');
    await settle('the ball shown', () => xwininfo(env, ball).mapState === 'IsViewable');
    step('looking at the ball');
    xdotool(env, 'windowmove', ball, 900, 500);
    await settle('the ball at 900,500', () => { const g = xwininfo(env, ball); return g.x === 900 && g.y === 500; });
    await sleep(600);
    const shape = execFileSync('xwininfo', ['-shape', '-id', String(ball)], { env, encoding: 'utf8' });
    assert.match(shape, /Window shape extents:\s+60x60\+6\+6/);
    let screen = await ballDrawn(env, { x: 870, y: 490, width: 120, height: 100 });
    for (const [x, y] of [[901, 501], [903, 536], [936, 503], [969, 569]]) {
      assert.ok(near(screen.at(x, y), screen.at(880, y)), `${x},${y}: ${screen.at(x, y)} vs desktop ${screen.at(880, y)}`);
    }

    step('clicking the ball');
    await clickInBall(host, ball, '#float-ball');
    await settle('the toolbar, 490x64', () => size(env, ball) === '490x64');
    await sleep(600);
    const g = xwininfo(env, ball);
    screen = grab(env, { x: g.x - 30, y: g.y, width: g.width + 30, height: g.height });
    assert.ok(near(screen.at(g.x + 1, g.y + 1), screen.at(g.x - 20, g.y + 1)), 'no black corner on the toolbar');
    const inside = screen.at(g.x + 250, g.y + 4);
    assert.ok(inside.every((v) => v < 80), `the toolbar is dark: ${inside}`);
  } finally {
    await backdrop.stop();
    await host.stop();
  }
});
