// Experiment timer: presets, a custom number of minutes, start/pause/reset
// and a bell at the end. It keeps running whatever face the tool ball shows.

import { fmtSec } from './clock_text.js';
import { updateBallStatus } from './faces.js';

export { fmtSec };

export const PAGE_GLOBALS = [
  'timerTotal', 'timerLeft', 'timerRunning', 'fmtSec', 'renderTimer', 'setTimer', 'setCustomTimer',
  'resetTimer', 'toggleTimerRun', 'playBellSound',
];

export let timerTotal = 120;
export let timerLeft = 120;
export let timerRunning = false;
let tick = null;

const LABEL_START = '▶️ 开始';
const LABEL_PAUSE = '⏸️ 暂停';
const LABEL_RESUME = '▶️ 继续';

function stopTick() {
  if (tick !== null) clearInterval(tick);
  tick = null;
}

function setToggleLabel(text) {
  document.getElementById('btn-timer-toggle').textContent = text;
}

export function renderTimer() {
  document.getElementById('timer-display').textContent = fmtSec(timerLeft);
  document.getElementById('pill-timer-label').textContent = timerRunning ? fmtSec(timerLeft) : '计时';
  updateBallStatus();
}

export function setTimer(seconds) {
  const s = Math.floor(Number(seconds));
  if (!Number.isFinite(s) || s < 0) return;
  stopTick();
  timerRunning = false;
  timerTotal = s;
  timerLeft = s;
  setToggleLabel(LABEL_START);
  renderTimer();
}

export function setCustomTimer() {
  const minutes = parseInt(String(document.getElementById('custom-min').value).trim(), 10);
  if (minutes > 0) setTimer(minutes * 60);
}

export function resetTimer() {
  setTimer(timerTotal);
}

export function toggleTimerRun() {
  if (timerRunning) {
    stopTick();
    timerRunning = false;
    setToggleLabel(LABEL_RESUME);
    renderTimer();
    return;
  }
  if (timerLeft <= 0) timerLeft = timerTotal;
  timerRunning = true;
  setToggleLabel(LABEL_PAUSE);
  renderTimer();
  tick = setInterval(() => {
    timerLeft -= 1;
    renderTimer();
    if (timerLeft > 0) return;
    // The end stays on show (00:00 on the display, the tab and the ball)
    // until the timer is set, reset or started again.
    stopTick();
    timerRunning = false;
    setToggleLabel(LABEL_START);
    playBellSound();
  }, 1000);
}

const BELL_TONES = [
  { hz: 880, at: 0 },
  { hz: 1174.66, at: 0.18 },
  { hz: 1318.5, at: 0.36 },
];

const BELL_CLOSE_AFTER_MS = 2000;

export function playBellSound() {
  try {
    const Ctx = window.AudioContext || window.webkitAudioContext;
    const ctx = new Ctx();
    if (ctx.state === 'suspended' && typeof ctx.resume === 'function') ctx.resume().catch(() => {});
    const now = ctx.currentTime;
    for (const { hz, at } of BELL_TONES) {
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.type = 'sine';
      osc.frequency.value = hz;
      gain.gain.setValueAtTime(0.25, now + at);
      gain.gain.exponentialRampToValueAtTime(0.001, now + at + 0.6);
      osc.connect(gain);
      gain.connect(ctx.destination);
      osc.start(now + at);
      osc.stop(now + at + 0.65);
    }
    // Audio contexts are a limited resource and a day of lessons rings
    // often: each bell's context goes once its last tone has ended.
    setTimeout(() => ctx.close().catch(() => {}), BELL_CLOSE_AFTER_MS);
  } catch (_) {
    // no audio output: the timer still shows its end
  }
}
