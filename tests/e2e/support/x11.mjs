// A private X server (Xvfb) with a window manager, and what it reports about windows.
import { spawn, execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

export function freeDisplay(from = 120) {
  for (let n = from; n < from + 200; n++) {
    if (!existsSync(`/tmp/.X11-unix/X${n}`) && !existsSync(`/tmp/.X${n}-lock`)) return n;
  }
  throw new Error('no free X display');
}

export async function waitFor(check, { timeout = 15000, interval = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const v = await check();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? ': ' + last.message : ''}`);
    await sleep(interval);
  }
}

// Starts Xvfb + openbox (+ xcompmgr when `compositor`). Returns { display, env, stop }.
export async function startX({ compositor = false, size = '1920x1080' } = {}) {
  // Xvfb picks a free display itself and tells us which (no races between runs).
  const xvfb = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', `${size}x24`, '-nolisten', 'tcp', '+extension', 'Composite'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  let text = '';
  xvfb.stdout.on('data', (d) => (text += d));
  const n = await waitFor(() => {
    if (xvfb.exitCode !== null) throw new Error('Xvfb exited');
    return /^\d+\n/.test(text) && text.trim();
  }, { what: 'Xvfb', timeout: 30000 });
  const display = `:${n}`;
  const procs = [xvfb];
  const env = { ...process.env, DISPLAY: display };
  delete env.WAYLAND_DISPLAY;
  const wm = spawn('openbox', ['--sm-disable'], { env, stdio: 'ignore' });
  procs.push(wm);
  await waitFor(() => /_NET_SUPPORTING_WM_CHECK\(WINDOW\)/.test(xprop(env, 'root', '_NET_SUPPORTING_WM_CHECK')), {
    what: 'openbox',
    timeout: 30000,
  });
  if (compositor) procs.push(spawn('xcompmgr', [], { env, stdio: 'ignore' }));
  const stop = async () => {
    for (const p of procs.reverse()) {
      if (p.exitCode === null) p.kill('SIGTERM');
    }
    await sleep(100);
  };
  return { display, env, stop };
}

function run(env, cmd, args) {
  return execFileSync(cmd, args, { env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

// xprop of one property; `id` is a window id or 'root'.
export function xprop(env, id, ...props) {
  const target = id === 'root' ? ['-root'] : ['-id', String(id)];
  return run(env, 'xprop', [...target, ...props]);
}

export function xwininfo(env, id) {
  const out = run(env, 'xwininfo', ['-id', String(id)]);
  const num = (re) => Number((out.match(re) || [])[1]);
  return {
    raw: out,
    x: num(/Absolute upper-left X:\s+(-?\d+)/),
    y: num(/Absolute upper-left Y:\s+(-?\d+)/),
    width: num(/Width:\s+(\d+)/),
    height: num(/Height:\s+(\d+)/),
    depth: num(/Depth:\s+(\d+)/),
    mapState: (out.match(/Map State:\s+(\S+)/) || [])[1],
  };
}

// Client windows (those with WM_CLASS) whose title is exactly `title`.
export function findWindows(env, title) {
  let out = '';
  try {
    out = run(env, 'xdotool', ['search', '--all', '--name', `^${title}$`]);
  } catch {
    return [];
  }
  return out
    .split('\n')
    .filter(Boolean)
    .map(Number)
    .filter((id) => {
      try {
        // Skip the toolkit's input-only client leader, which carries the app name.
        return /WM_CLASS\(STRING\)/.test(xprop(env, id, 'WM_CLASS')) && /Class:\s+InputOutput/.test(xwininfo(env, id).raw);
      } catch {
        return false;
      }
    });
}

export function netWmState(env, id) {
  const out = xprop(env, id, '_NET_WM_STATE');
  return (out.split('=')[1] || '').split(',').map((s) => s.trim()).filter(Boolean);
}

export function xdotool(env, ...args) {
  return run(env, 'xdotool', args.map(String));
}
