import { setTimeout as sleep } from 'node:timers/promises';
import { startHost } from '../support/host.mjs';
import { findWindows, xwininfo, waitFor, xdotool, netWmState } from '../support/x11.mjs';
const host = await startHost();
try {
  const d = await host.page('main');
  await d.executeAsync(() => window.__LUMORA__.core.invoke('toggle_floating_mode', { showFloating: true }));
  const [floating] = findWindows(host.env, '科学课悬浮工具球');
  await waitFor(() => xwininfo(host.env, floating).mapState === 'IsViewable', { what: 'shown' });
  await sleep(1000);
  const drag = async (label) => {
    const before = xwininfo(host.env, floating);
    xdotool(host.env, 'mousemove', before.x + 36, before.y + 36);
    await sleep(150);
    xdotool(host.env, 'mousedown', 1);
    await sleep(300);
    for (let i = 1; i <= 5; i++) {
      xdotool(host.env, 'mousemove', before.x + 36 + i * 30, before.y + 36 + i * 20);
      await sleep(60);
    }
    xdotool(host.env, 'mouseup', 1);
    await sleep(1000);
    const now = xwininfo(host.env, floating);
    console.log(label, 'from', before.x, before.y, 'to', now.x, now.y, netWmState(host.env, floating));
  };
  await drag('first (no page switch)');
  const f = await host.page('floating');
  const st = await f.execute(() => ({ w: innerWidth, h: innerHeight, cls: document.body.className, face: document.getElementById('float-ball')?.getBoundingClientRect() }));
  console.log(JSON.stringify(st));
  await f.execute(() => {
    window.__ev = [];
    for (const t of ['pointerdown', 'pointermove', 'pointerup', 'pointercancel', 'mousedown', 'mouseup', 'lostpointercapture'])
      window.addEventListener(t, (e) => window.__ev.push(t + ' ' + e.clientX + ',' + e.clientY + ' b' + e.buttons + ' ' + e.target.id), true);
  });
  await drag('second (after page switch)');
  console.log(await f.execute(() => window.__ev));
  const lines = String(host.log()).split('\n').filter((l) => /DBG/.test(l));
  console.log(lines);
} finally {
  await host.stop();
}
