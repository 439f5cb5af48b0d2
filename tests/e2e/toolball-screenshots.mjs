// Screenshots of the X screen with the tool ball over a dark and a light
// desktop, for a look by eye (what a teacher sees, compositing included):
//   node tests/e2e/toolball-screenshots.mjs [OUTDIR]     (default build/screenshots/toolball)
// Needs the host built (./dev build) and the stand-in service.
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync, openSync, closeSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startHost, buildDir } from './support/host.mjs';
import { waitFor, findWindows, xprop, xwininfo, xdotool, showBackdrop, screenshot } from './support/x11.mjs';
import { startService } from '../pages/support/service.mjs';
import { loginDirect } from '../pages/support/harness.mjs';
import { makePptx } from '../pages/support/pptx.mjs';
import { repoRoot } from '../pages/support/build.mjs';

const out = process.argv[2] || join(repoRoot, 'build', 'screenshots', 'toolball');
mkdirSync(out, { recursive: true });
const work = mkdtempSync(join(tmpdir(), 'lumora-toolball-shots-'));
const BACKDROPS = {
  dark: 'gradient:#0b1120-#1e293b',
  light: 'gradient:#ffffff-#e2e8f0',
};
const AREA = { x: 860, y: 460, width: 560, height: 480 };
const shots = [];

const service = await startService();
const session = await loginDirect(service.base, '王晓明');
const deck = join(work, '沉与浮.pptx');
writeFileSync(deck, makePptx(['沉与浮', '把物体放入水中观察沉浮', '浮力与排开的水']));
const fd = openSync(deck, 'r');
const office = spawn('sleep', ['600'], { argv0: 'soffice', stdio: ['ignore', 'ignore', 'ignore', fd] });
closeSync(fd);

async function shoot(env, name) {
  // The web process may paint a moment after a resize on a busy machine.
  await sleep(2000);
  const file = join(out, `${name}.png`);
  screenshot(env, file, AREA);
  shots.push(file);
}

async function session1(compositor) {
  const host = await startHost({ compositor, env: { PATH: `${join(buildDir, 'host/automation')}:${process.env.PATH}` } });
  const env = host.env;
  try {
    const m = await host.page('main');
    await m.execute((base, token, user) => {
      localStorage.setItem('lumora_api_base', base);
      localStorage.setItem('user_token', token);
      localStorage.setItem('user_info', JSON.stringify(user));
    }, service.base, session.token, session.user);
    for (const label of ['main', 'floating']) await (await host.page(label)).execute(() => location.reload());
    await sleep(1500);
    const ball = findWindows(env, '科学课悬浮工具球').find((id) => xprop(env, id, 'WM_WINDOW_ROLE').includes('"floating"'));
    const f = host.driver;
    const click = async (selector) => {
      await host.page('floating');
      const r = await f.execute((s) => {
        const b = document.querySelector(s).getBoundingClientRect();
        return { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2) };
      }, selector);
      const g = xwininfo(env, ball);
      xdotool(env, 'mousemove', g.x + r.x, g.y + r.y);
      await sleep(100);
      xdotool(env, 'click', 1);
      await sleep(300);
    };
    const d = await host.page('main');
    await waitFor(async () => d.execute(() => document.getElementById('app-shell').style.display === 'flex'), { what: 'the workbench', timeout: 30000 });
    for (const [tone, gradient] of Object.entries(BACKDROPS)) {
      const image = join(work, `${tone}.png`);
      execFileSync('convert', ['-size', '1920x1080', gradient, image]);
      const backdrop = await showBackdrop(env, image);
      const tag = `${compositor ? 'composited' : 'no-compositor'}-${tone}`;
      await (await host.page('main')).execute(() => enterFloatingMode());
      await waitFor(() => xwininfo(env, ball).mapState === 'IsViewable', { what: 'the ball' });
      xdotool(env, 'windowmove', ball, AREA.x + 40, AREA.y + 40);
      await sleep(300);
      await shoot(env, `${tag}-ball`);
      await click('#float-ball');
      await shoot(env, `${tag}-toolbar`);
      if (compositor) {
        await click('#btn-tab-timer');
        await click('.timer-presets .fl-btn:nth-child(2)');
        await click('#btn-timer-toggle');
        await shoot(env, `${tag}-timer`);
        await click('#btn-tab-group');
        for (const n of [1, 1, 2, 5, 5, 5]) await click(`#group-grid .group-card:nth-child(${n}) .group-name`);
        await shoot(env, `${tag}-group`);
        await click('#btn-tab-ppt');
        await click('#btn-float-ppt');
        await waitFor(async () => f.execute(() => document.getElementById('float-ppt-qr').complete && document.getElementById('float-ppt-qr').naturalWidth > 0), { what: 'the QR code', timeout: 60000 });
        await shoot(env, `${tag}-ppt`);
        await click('#btn-tab-ppt');
        // The recording look; WebKitGTK under Xvfb has no microphone, so the
        // look is set directly when no recording can start.
        const started = await f.executeAsync(() => navigator.mediaDevices.getUserMedia({ audio: true }).then((s) => { s.getTracks().forEach((t) => t.stop()); return true; }, () => false));
        if (started.value) {
          await click('#btn-tab-rec');
        } else {
          await f.execute(() => {
            document.getElementById('btn-tab-rec').classList.add('recording');
            document.getElementById('pill-rec-label').textContent = '停止';
            const b = document.getElementById('float-ball');
            b.classList.add('recording');
            document.getElementById('ball-main').textContent = '🎙️';
          });
        }
        await shoot(env, `${tag}-recording-toolbar`);
        await click('.pill-collapse');
        if (!started.value) await f.execute(() => { document.getElementById('float-ball').classList.add('recording'); document.getElementById('ball-main').textContent = '🎙️'; });
        await shoot(env, `${tag}-recording-ball`);
        if (started.value) await f.execute(() => toggleFloatRecording());
        await f.execute(() => { setTimer(120); document.getElementById('btn-tab-rec').classList.remove('recording'); document.getElementById('pill-rec-label').textContent = '录音'; updateBallStatus(); });
      } else {
        await click('#btn-tab-group');
        await shoot(env, `${tag}-group`);
      }
      await f.execute(() => backToMain());
      await waitFor(() => xwininfo(env, ball).mapState !== 'IsViewable', { what: 'the ball hidden' });
      await backdrop.stop();
    }
  } finally {
    await host.stop();
  }
}

try {
  await session1(true);
  await session1(false);
  for (const s of shots) console.log(s);
} finally {
  office.kill('SIGKILL');
  await service.stop();
  rmSync(work, { recursive: true, force: true });
}
