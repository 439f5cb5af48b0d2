// The tool ball's two faces: the round ball (click expands, press and move
// drags the window) and the toolbar with at most one open drawer. Each face
// asks the host for a window of exactly its size.

import { invokeQuietly, startWindowDrag } from './shell.js';
import { fmtSec } from './clock_text.js';
import { timerRunning, timerLeft } from './timer.js';
import { isFloatRecording } from './recording.js';

export const PAGE_GLOBALS = [
  'isExpanded', 'openDrawer', 'expandToolbar', 'collapseToBall', 'toggleDrawer', 'backToMain', 'updateBallStatus',
];

export const BALL_SIZE = { width: 72, height: 72 };
export const BAR_SIZE = { width: 490, height: 64 };
export const DRAWER_SIZE = { width: 490, height: 420 };

const DRAWERS = ['timer', 'group', 'ppt'];
// A press that moves further than this becomes a window drag.
const DRAG_THRESHOLD_PX = 4;

export let isExpanded = false;
export let openDrawer = null;

const ball = document.getElementById('float-ball');
const dock = document.getElementById('float-dock');

function resizeWindow({ width, height }) {
  return invokeQuietly('resize_floating_window', { width, height });
}

function showDrawer(name) {
  for (const d of DRAWERS) {
    const open = d === name;
    document.getElementById('drawer-' + d).classList.toggle('open', open);
    document.getElementById('btn-tab-' + d).classList.toggle('active', open);
  }
}

export function expandToolbar() {
  isExpanded = true;
  ball.style.display = 'none';
  dock.style.display = 'flex';
  return resizeWindow(openDrawer ? DRAWER_SIZE : BAR_SIZE);
}

export function collapseToBall() {
  isExpanded = false;
  openDrawer = null;
  showDrawer(null);
  dock.style.display = 'none';
  ball.style.display = 'flex';
  return resizeWindow(BALL_SIZE);
}

export function toggleDrawer(name) {
  if (!DRAWERS.includes(name)) return Promise.resolve();
  openDrawer = openDrawer === name ? null : name;
  showDrawer(openDrawer);
  return resizeWindow(openDrawer ? DRAWER_SIZE : BAR_SIZE);
}

// The window must already be the small ball when the host hides it, so the
// tool ball comes back collapsed next time.
export async function backToMain() {
  await collapseToBall();
  await invokeQuietly('toggle_floating_mode', { showFloating: false });
}

export function ballStatus({ recording, running, left }) {
  if (recording) return { recording: true, glyph: '🎙️', sub: running ? fmtSec(left) : '录音中' };
  if (running) return { recording: false, glyph: '⏱️', sub: fmtSec(left) };
  return { recording: false, glyph: '🧪', sub: '工具' };
}

export function updateBallStatus() {
  const s = ballStatus({ recording: isFloatRecording(), running: timerRunning, left: timerLeft });
  ball.classList.toggle('recording', s.recording);
  document.getElementById('ball-main').textContent = s.glyph;
  document.getElementById('ball-sub').textContent = s.sub;
}

// Click versus drag on the ball: only the primary button arms it; moving
// more than the threshold hands the press to the window manager, a release
// without that expands.
let pressedAt = null;

ball.addEventListener('pointerdown', (e) => {
  if (e.button !== 0) return;
  pressedAt = { x: e.clientX, y: e.clientY };
});

window.addEventListener('pointermove', (e) => {
  if (!pressedAt) return;
  if (Math.hypot(e.clientX - pressedAt.x, e.clientY - pressedAt.y) > DRAG_THRESHOLD_PX) {
    pressedAt = null;
    startWindowDrag();
  }
});

window.addEventListener('pointerup', (e) => {
  const armed = pressedAt;
  pressedAt = null;
  if (armed && e.button === 0) expandToolbar();
});

window.addEventListener('pointercancel', () => {
  pressedAt = null;
});
