// Slide player: the host downloads and renders a drive presentation (slide
// pictures, or the parsed texts and pictures when no office suite can
// export); the page pages through the result, also in full screen. Also the
// "open on this computer" action.

import { API_BASE, invoke, showToast, escapeHtml, registerLogoutReset } from './shell.js';
import { errorText } from './service.js';
import { findPpt } from './drive.js';

export const PAGE_GLOBALS = [
  'playingPptId', 'renderResult', 'playerIdx', 'pptRenderCache',
  'playCloudPpt', 'renderPlayerSlide', 'playerPrev', 'playerNext', 'fullscreenPlayer', 'openCloudPptWithSystem',
];

export let playingPptId = null;
export let renderResult = null;
export let playerIdx = 0;
// Presentation id -> render result, for the life of the page (the host keeps
// its own disk cache beneath it).
export let pptRenderCache = {};

// Each host call gets a number per presentation: only the newest call's
// answer is cached and shown, so a slow earlier render cannot replace a
// forced one. Logout starts a new epoch: answers of the previous teacher's
// renders are dropped.
const renderCalls = new Map();
let renderEpoch = 0;

const MODAL_ID = 'ppt-play-modal';

registerLogoutReset(() => {
  renderEpoch++;
  renderCalls.clear();
  pptRenderCache = {};
  playingPptId = null;
  renderResult = null;
  playerIdx = 0;
  leaveFullscreen();
  document.getElementById(MODAL_ID).style.display = 'none';
  document.getElementById('ppt-play-title').textContent = 'PPT 播放';
  document.getElementById('ppt-play-slide').replaceChildren();
  setCounter(0, 0);
  showLoading('');
});

// The host can only fetch full addresses; the drive may hand out paths.
function fullFileAddress(downloadUrl) {
  const url = downloadUrl == null ? '' : String(downloadUrl);
  return url.startsWith('http') ? url : API_BASE + url;
}

function cacheKey(pptId) {
  return String(pptId);
}

function isPlayerOpen() {
  return document.getElementById(MODAL_ID).style.display === 'flex';
}

function showLoading(text) {
  const line = document.getElementById('ppt-play-loading');
  line.textContent = text;
  line.style.display = text ? 'block' : 'none';
  document.getElementById('ppt-play-stage').style.display = text ? 'none' : 'flex';
}

const EMPTY_RESULT = Object.freeze({ mode: 'parsed', images: [], slide_details: [] });

function showResult(result) {
  // An answer that is no record has no slides to show.
  renderResult = result && typeof result === 'object' ? result : EMPTY_RESULT;
  playerIdx = 0;
  setCounter(0, 0);
  document.getElementById('ppt-play-slide').replaceChildren();
  showLoading('');
  renderPlayerSlide();
}

export async function playCloudPpt(pptId, forceRefresh = false) {
  const ppt = findPpt(pptId);
  if (!ppt || !invoke) return;
  playingPptId = ppt.id;
  const key = cacheKey(ppt.id);
  document.getElementById('ppt-play-title').textContent = ppt.title == null ? '' : String(ppt.title);
  document.getElementById(MODAL_ID).style.display = 'flex';

  const cached = Object.prototype.hasOwnProperty.call(pptRenderCache, key) ? pptRenderCache[key] : undefined;
  if (!forceRefresh && cached) {
    showResult(cached);
    return;
  }
  showLoading(forceRefresh ? '⏳ 正在重新下载并渲染课件页面，请稍候...' : '⏳ 正在加载课件页面，请稍候...');
  const call = (renderCalls.get(key) || 0) + 1;
  renderCalls.set(key, call);
  const epoch = renderEpoch;
  const current = () => epoch === renderEpoch && renderCalls.get(key) === call;
  const stillShown = () => current() && cacheKey(playingPptId) === key;
  let result;
  try {
    result = await invoke('render_cloud_ppt_slides', {
      url: fullFileAddress(ppt.download_url),
      pptId: ppt.id,
      filename: ppt.filename == null ? '' : String(ppt.filename),
      forceRefresh: Boolean(forceRefresh),
    });
  } catch (e) {
    if (stillShown()) showLoading('❌ 播放失败：' + errorText(e, '未知错误'));
    return;
  }
  if (!current()) return;
  pptRenderCache[key] = result;
  if (stillShown()) showResult(result);
}

function slideCount(result) {
  const list = result.mode === 'images' ? result.images : result.slide_details;
  return Array.isArray(list) ? list.length : 0;
}

function setCounter(current, total) {
  document.getElementById('ppt-play-current').textContent = String(current);
  document.getElementById('ppt-play-total').textContent = String(total);
}

export function renderPlayerSlide() {
  const result = renderResult;
  if (!result || typeof result !== 'object') return;
  const area = document.getElementById('ppt-play-slide');
  const count = slideCount(result);
  if (!count) {
    area.innerHTML = '<div class="player-empty">暂无页面</div>';
    return;
  }
  playerIdx = Math.min(Math.max(0, playerIdx), count - 1);
  setCounter(playerIdx + 1, count);
  if (result.mode === 'images') {
    showSlideImage(area, result.images[playerIdx]);
  } else {
    area.innerHTML = parsedSlideHtml(result.slide_details[playerIdx], playerIdx);
  }
}

// Paging swaps the picture of the one image element; the stage is built once.
function showSlideImage(area, src) {
  let img = area.firstElementChild;
  if (!img || !img.classList.contains('player-slide-img') || area.childElementCount !== 1) {
    img = document.createElement('img');
    img.className = 'player-slide-img';
    img.alt = '幻灯片';
    area.replaceChildren(img);
  }
  img.src = src == null ? '' : String(src);
}

function parsedSlideHtml(slide, index) {
  const s = slide && typeof slide === 'object' ? slide : {};
  const paragraphs = Array.isArray(s.paragraphs) ? s.paragraphs.map((p) => (p == null ? '' : String(p))) : [];
  const images = Array.isArray(s.images) ? s.images : [];
  const first = paragraphs.length ? paragraphs[0] : '';
  const heading = first.trim() ? first : '第 ' + (index + 1) + ' 页';
  let html = '<div class="player-parsed"><h2 class="player-parsed-title">' + escapeHtml(heading) + '</h2>';
  for (const p of paragraphs.slice(1)) html += '<p>' + escapeHtml(p) + '</p>';
  if (images.length) {
    html += '<div class="player-parsed-images">'
      + images.map((src) => '<img src="' + escapeHtml(src == null ? '' : String(src)) + '" alt="">').join('')
      + '</div>';
  }
  return html + '</div>';
}

export function playerPrev() {
  if (!renderResult || playerIdx <= 0) return;
  playerIdx -= 1;
  renderPlayerSlide();
}

export function playerNext() {
  if (!renderResult || playerIdx >= slideCount(renderResult) - 1) return;
  playerIdx += 1;
  renderPlayerSlide();
}

export function fullscreenPlayer() {
  const stage = document.getElementById('ppt-play-stage');
  const request = stage.requestFullscreen || stage.webkitRequestFullscreen;
  if (typeof request !== 'function') return;
  try {
    const r = request.call(stage);
    if (r && typeof r.catch === 'function') r.catch(() => {});
  } catch (_) {
    // the webview refused; the dialog stays as it is
  }
}

function leaveFullscreen() {
  const el = document.fullscreenElement || document.webkitFullscreenElement;
  if (!el) return;
  const exit = document.exitFullscreen || document.webkitExitFullscreen;
  try {
    const r = exit && exit.call(document);
    if (r && typeof r.catch === 'function') r.catch(() => {});
  } catch (_) {
    // nothing more to do
  }
}

const NEXT_KEYS = new Set(['ArrowRight', 'PageDown']);
const PREV_KEYS = new Set(['ArrowLeft', 'PageUp']);

document.addEventListener('keydown', (event) => {
  if (!isPlayerOpen() || event.isComposing || event.altKey || event.ctrlKey || event.metaKey) return;
  const next = NEXT_KEYS.has(event.key);
  if (!next && !PREV_KEYS.has(event.key)) return;
  event.preventDefault();
  if (next) playerNext(); else playerPrev();
});

export async function openCloudPptWithSystem(pptId) {
  const ppt = findPpt(pptId);
  if (!ppt || !invoke) return;
  try {
    await invoke('download_and_open_ppt', {
      url: fullFileAddress(ppt.download_url),
      filename: ppt.filename == null ? '' : String(ppt.filename),
    });
  } catch (e) {
    showToast('❌ ' + errorText(e, '打开失败'));
  }
}
