// The real desktop host under Xvfb + openbox, driven through WebKitWebDriver.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { execFileSync } from 'node:child_process';
import { existsSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startHost } from './support/host.mjs';
import { findWindows, xprop, xwininfo, netWmState, waitFor, xdotool } from './support/x11.mjs';

let host;
const invoke = (driver, cmd, args) =>
  driver.executeAsync((c, a) => (a === undefined ? window.__LUMORA__.core.invoke(c) : window.__LUMORA__.core.invoke(c, a)), cmd, args);

before(async () => {
  host = await startHost();
});
after(async () => {
  await host?.stop();
});

function windowIds() {
  const [main] = findWindows(host.env, 'Tavessa');
  const [floating] = findWindows(host.env, '科学课悬浮工具球');
  return { main, floating };
}

test('the window set as the X server sees it at start', async () => {
  const { main, floating } = windowIds();
  assert.ok(main, 'main window exists');
  assert.ok(floating, 'tool ball window exists');
  assert.match(xprop(host.env, main, 'WM_CLASS'), /"lumora-desktop"/);
  await waitFor(() => netWmState(host.env, main).includes('_NET_WM_STATE_MAXIMIZED_VERT'), { what: 'maximised' });
  assert.ok(netWmState(host.env, main).includes('_NET_WM_STATE_MAXIMIZED_HORZ'));
  assert.match(xprop(host.env, main, 'WM_NORMAL_HINTS'), /minimum size: 1024 by 700/);
  assert.equal(xwininfo(host.env, main).mapState, 'IsViewable');
  assert.equal(xwininfo(host.env, floating).mapState, 'IsUnMapped', 'tool ball hidden at start');
  // Frameless: Motif hints with decorations off.
  assert.match(xprop(host.env, floating, '_MOTIF_WM_HINTS'), /= 0x2, 0x0, 0x0/);
});

test('the main window leaves the maximised state at 1360 x 880', async () => {
  const { main } = windowIds();
  const hex = '0x' + main.toString(16);
  execFileSync('wmctrl', ['-i', '-r', hex, '-b', 'remove,maximized_vert,maximized_horz'], { env: host.env });
  try {
    const size = await waitFor(() => {
      const w = xwininfo(host.env, main);
      return w.width === 1360 && w.height === 880 && w;
    }, { what: '1360 x 880', timeout: 5000 });
    assert.equal(size.width, 1360);
  } finally {
    execFileSync('wmctrl', ['-i', '-r', hex, '-b', 'add,maximized_vert,maximized_horz'], { env: host.env });
  }
});

test('both pages share one local storage, both ways', async () => {
  const stamp = `v${Date.now()}`;
  let d = await host.page('main');
  await d.execute((v) => localStorage.setItem('e2e_from_main', v), stamp);
  d = await host.page('floating');
  assert.equal(await d.execute(() => localStorage.getItem('e2e_from_main')), stamp);
  await d.execute((v) => localStorage.setItem('e2e_from_floating', v + 'f'), stamp);
  d = await host.page('main');
  assert.equal(await d.execute(() => localStorage.getItem('e2e_from_floating')), stamp + 'f');
});

test('invoke answers values, body errors and the bridge refusals', async () => {
  const d = await host.page('main');
  assert.equal(await d.execute(() => typeof window.__LUMORA__?.core?.invoke), 'function');
  assert.equal(await d.execute(() => typeof window.__LUMORA__.window.getCurrentWindow().startDragging), 'function');

  // No argument object at all is fine for a command without arguments.
  // Record keys arrive in declaration order (checked in the page: the driver reorders).
  const detected = await d.executeAsync(() => window.__LUMORA__.core.invoke('detect_active_ppt').then((v) => Object.keys(v)));
  assert.deepEqual(detected.value, ['found', 'message', 'data']);

  const missing = join(host.home, 'no-such.pptx');
  const body = await invoke(d, 'parse_pptx_file', { path: missing });
  assert.equal(typeof body.rejected, 'string');
  assert.equal(body.rejected, `文件不存在: ${missing}`);

  const cases = [
    ['no_such_command', {}, 'Command no_such_command not found'],
    ['Detect_Active_Ppt', {}, 'Command Detect_Active_Ppt not found'],
    ['toggle_floating_mode', {}, 'invalid args `showFloating` for command `toggle_floating_mode`: command toggle_floating_mode missing required key showFloating'],
  ];
  for (const [cmd, args, error] of cases) assert.deepEqual(await invoke(d, cmd, args), { rejected: error }, cmd);
  const fraction = await invoke(d, 'render_cloud_ppt_slides', { url: 'http://127.0.0.1:9/x.pptx', pptId: 12.5, filename: 'x.pptx' });
  assert.match(fraction.rejected, /^invalid args `pptId` for command `render_cloud_ppt_slides`: /);
  // Floating-mode sizes accept fractions.
  assert.deepEqual(await invoke(d, 'resize_floating_window', { width: 490, height: 64.5 }), { value: null });
  assert.deepEqual(await invoke(d, 'resize_floating_window', { width: 72, height: 72 }), { value: null });
});

test('large arguments travel intact (POST path) and land in Downloads', async () => {
  const d = await host.page('main');
  const result = await d.executeAsync(() => {
    const bytes = new Uint8Array(1536 * 1024);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7) & 255;
    let bin = '';
    for (let i = 0; i < bytes.length; i += 8192) bin += String.fromCharCode(...bytes.subarray(i, i + 8192));
    return window.__LUMORA__.core.invoke('save_bytes_to_downloads', { filename: 'big.bin', base64Data: btoa(bin) });
  });
  assert.equal(typeof result.value, 'string', JSON.stringify(result));
  assert.ok(existsSync(result.value));
  assert.equal(statSync(result.value).size, 1536 * 1024);
});

async function dialogWindow(title) {
  return waitFor(() => findWindows(host.env, title).find((id) => xwininfo(host.env, id).mapState === 'IsViewable'), {
    what: `the "${title}" box`,
  });
}

async function closeDialog(id, key) {
  xdotool(host.env, 'windowactivate', '--sync', id);
  xdotool(host.env, 'key', '--clearmodifiers', key);
  await waitFor(() => {
    try {
      return xwininfo(host.env, id).mapState !== 'IsViewable';
    } catch {
      return true; // destroyed
    }
  }, { what: 'the box to close' });
}

test('alert returns at once and shows a native box, in both pages', async () => {
  for (const label of ['floating', 'main']) {
    const d = await host.page(label);
    const ran = await d.execute(() => {
      const t = performance.now();
      const r = alert(`提醒 ${document.title}`);
      return { after: true, ms: performance.now() - t, r: r === undefined };
    });
    assert.deepEqual({ after: ran.after, r: ran.r }, { after: true, r: true });
    const box = await dialogWindow('提示');
    await closeDialog(box, 'Return');
  }
});

test('confirm resolves from the native OK/Cancel box', async () => {
  const d = await host.page('main');
  for (const [key, expected] of [['Return', true], ['Escape', false]]) {
    const kind = await d.execute(() => {
      window.__answer = confirm('确定删除吗？');
      return window.__answer instanceof Promise;
    });
    assert.equal(kind, true);
    const box = await dialogWindow('确认');
    await closeDialog(box, key);
    assert.deepEqual(await d.executeAsync(() => window.__answer), { value: expected }, key);
  }
});

test('the tool ball shows frameless, above, off the taskbar, 32-bit, and drags', async () => {
  const d = await host.page('main');
  assert.deepEqual(await invoke(d, 'toggle_floating_mode', { showFloating: true }), { value: null });
  const { main, floating } = windowIds();
  await waitFor(() => xwininfo(host.env, floating).mapState === 'IsViewable', { what: 'tool ball shown' });
  const state = await waitFor(() => {
    const s = netWmState(host.env, floating);
    return s.includes('_NET_WM_STATE_ABOVE') && s;
  }, { what: 'above' });
  assert.ok(state.includes('_NET_WM_STATE_SKIP_TASKBAR'));
  assert.ok(state.includes('_NET_WM_STATE_SKIP_PAGER'));
  assert.equal(xwininfo(host.env, floating).depth, 32);
  // No compositing manager here: the window is cut to the page's 60 px ball,
  // so neither black corners nor a black ring show.
  assert.match(execFileSync('xwininfo', ['-shape', '-id', String(floating)], { env: host.env, encoding: 'utf8' }),
    /Window shape extents:\s+60x60\+\d+\+\d+/);
  await waitFor(() => netWmState(host.env, main).includes('_NET_WM_STATE_HIDDEN'), { what: 'main minimised' });

  // A press on the ball (a drag region) moves the window with the mouse.
  const before = xwininfo(host.env, floating);
  xdotool(host.env, 'mousemove', before.x + 36, before.y + 36);
  await sleep(150);
  xdotool(host.env, 'mousedown', 1);
  await sleep(300);
  for (let i = 1; i <= 5; i++) {
    xdotool(host.env, 'mousemove', before.x + 36 + i * 30, before.y + 36 + i * 20);
    await sleep(60);
  }
  // Held there for a moment with the small movements of a real hand, so a
  // window manager that took over late still sees the pointer move.
  for (let i = 0; i < 10 && xwininfo(host.env, floating).x === before.x; i++) {
    xdotool(host.env, 'mousemove', before.x + 186 + (i % 2), before.y + 136);
    await sleep(150);
  }
  xdotool(host.env, 'mouseup', 1);
  const moved = await waitFor(() => {
    const now = xwininfo(host.env, floating);
    return (now.x !== before.x || now.y !== before.y) && now;
  }, { what: 'the ball to move', timeout: 5000 });
  assert.ok(Math.abs(moved.x - before.x - 150) <= 40, `moved to ${moved.x},${moved.y} from ${before.x},${before.y}`);

  const f = await host.page('floating');
  assert.deepEqual(await invoke(f, 'toggle_floating_mode', { showFloating: false }), { value: null });
  await waitFor(() => xwininfo(host.env, floating).mapState === 'IsUnMapped', { what: 'tool ball hidden' });
  await waitFor(() => !netWmState(host.env, main).includes('_NET_WM_STATE_HIDDEN'), { what: 'main back' });
});

test('a cross-origin iframe cannot run a command', async () => {
  const hits = [];
  const server = http.createServer((req, res) => {
    hits.push(req.url);
    res.setHeader('content-type', 'text/html');
    res.end(`<!doctype html><body><script>
      const out = { bridge: typeof window.__LUMORA__, handler: typeof window.webkit?.messageHandlers?.lumora };
      const body = JSON.stringify({ id: 1, cmd: 'toggle_floating_mode', args: { showFloating: true } });
      fetch('lumora://localhost/__lumora__/invoke', { method: 'POST', body })
        .then((r) => (out.post = 'status ' + r.status), (e) => (out.post = 'failed'))
        .finally(() => {
          try { parent.__LUMORA__.core.invoke('toggle_floating_mode', { showFloating: true }); out.parent = 'reached'; }
          catch (e) { out.parent = 'blocked'; }
          const inner = document.createElement('iframe');
          inner.src = 'lumora://localhost/index.html';
          inner.onload = () => parent.postMessage(out, '*');
          document.body.appendChild(inner);
        });
    </script></body>`);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  try {
    const d = await host.page('main');
    const out = await d.executeAsync((port) => new Promise((resolve, reject) => {
      addEventListener('message', (e) => resolve(e.data), { once: true });
      const f = document.createElement('iframe');
      f.id = 'foreign';
      f.src = `http://127.0.0.1:${port}/frame.html`;
      document.body.appendChild(f);
      setTimeout(() => reject(new Error('no report from the frame')), 10000);
    }), server.address().port);
    assert.deepEqual(out.value, { bridge: 'undefined', handler: 'undefined', post: 'failed', parent: 'blocked' });
    // Our page inside the foreign frame was not served: nothing of ours runs there.
    const inner = await d.execute(() => {
      try {
        return document.getElementById('foreign').contentWindow.frames[0].document.documentElement.outerHTML;
      } catch (e) {
        return 'inaccessible';
      }
    });
    assert.ok(!/Tavessa|__LUMORA__/.test(inner), inner);
    assert.match(host.log(), /refused foreign origin: http:\/\/127\.0\.0\.1/);
    assert.match(host.log(), /refused page outside a main frame: lumora:\/\/localhost\/index\.html/);
    const { floating } = windowIds();
    assert.equal(xwininfo(host.env, floating).mapState, 'IsUnMapped', 'no command ran');
    // A subframe navigation to a non-page resource of ours is refused outright.
    await d.execute(() => {
      const f = document.createElement('iframe');
      f.src = 'lumora://localhost/__lumora__/invoke';
      document.body.appendChild(f);
    });
    await waitFor(() => /refused navigation to a non-page resource/.test(host.log()), { what: 'refusal' });
    await d.execute(() => document.querySelectorAll('iframe').forEach((f) => f.remove()));
  } finally {
    server.close();
  }
});

test('with a compositing manager the tool ball keeps its full window (no shape cut)', async () => {
  const composited = await startHost({ compositor: true });
  try {
    const d = await composited.page('main');
    assert.deepEqual(await invoke(d, 'toggle_floating_mode', { showFloating: true }), { value: null });
    const [floating] = findWindows(composited.env, '科学课悬浮工具球');
    await waitFor(() => xwininfo(composited.env, floating).mapState === 'IsViewable', { what: 'tool ball shown' });
    assert.equal(xwininfo(composited.env, floating).depth, 32);
    assert.match(execFileSync('xwininfo', ['-shape', '-id', String(floating)], { env: composited.env, encoding: 'utf8' }),
      /No window shape defined/);
  } finally {
    await composited.stop();
  }
});
