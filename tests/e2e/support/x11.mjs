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

// A desktop background under every other window: an image shown full screen
// by ImageMagick's viewer and kept below (the root window's own background
// is not seen by every compositing manager). Returns { stop }.
export async function showBackdrop(env, image) {
  const title = `lumora-backdrop-${process.pid}-${Date.now()}`;
  const proc = spawn('display', ['-title', title, '-geometry', '+0+0', '-immutable', image], { env, stdio: 'ignore' });
  const id = await waitFor(() => {
    if (proc.exitCode !== null) throw new Error('display exited');
    const out = (() => {
      try {
        return run(env, 'xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]);
      } catch {
        return '';
      }
    })();
    return Number(out.split('\n').filter(Boolean)[0]) || 0;
  }, { what: 'the backdrop window', timeout: 20000 });
  // Not full screen: openbox raises a focused full-screen window above
  // everything, the tool ball included. Screen-sized and below the rest
  // (its title bar stays at the top edge).
  const hex = '0x' + id.toString(16);
  const [width, height] = (run(env, 'xdpyinfo', []).match(/dimensions:\s+(\d+)x(\d+)/) || [0, 1920, 1080]).slice(1).map(Number);
  run(env, 'wmctrl', ['-i', '-r', hex, '-b', 'add,below']);
  await waitFor(() => {
    run(env, 'wmctrl', ['-i', '-r', hex, '-e', `0,0,0,${width},${height}`]);
    const g = xwininfo(env, id);
    return g.x <= 1 && g.width === width && g.height === height;
  }, { what: 'the backdrop over the whole screen', timeout: 10000, interval: 300 });
  return {
    id,
    async stop() {
      if (proc.exitCode === null) {
        proc.kill('SIGTERM');
        await new Promise((r) => proc.once('exit', r));
      }
    },
  };
}

// The X screen as a PNG file (what a person sees, compositing included).
export function screenshot(env, file, crop) {
  const args = ['-window', 'root'];
  if (crop) args.push('-crop', `${crop.width}x${crop.height}+${crop.x}+${crop.y}`, '+repage');
  run(env, 'import', [...args, file]);
}

// A part of the X screen read once; at(x, y) gives [r, g, b] (0..255) of
// a screen pixel inside it.
export function grab(env, box) {
  const raw = execFileSync('import', ['-window', 'root', '-crop', `${box.width}x${box.height}+${box.x}+${box.y}`, '+repage', '-depth', '8', 'rgb:-'],
    { env, maxBuffer: 64 << 20 });
  if (raw.length < box.width * box.height * 3) throw new Error(`short screen grab: ${raw.length} bytes`);
  return {
    at(x, y) {
      const i = ((y - box.y) * box.width + (x - box.x)) * 3;
      return [raw[i], raw[i + 1], raw[i + 2]];
    },
  };
}
