// Lesson videos: the published and the teacher's own lists, the player with
// its evaluation report, upload with progress, and deletion. While one of the
// teacher's videos is still being analysed the list refreshes itself.

import { API_BASE, showToast, escapeHtml, renderMarkdownToHtml, registerTabLoader, registerLogoutReset } from './shell.js';
import { apiRequest, apiUrl, authHeaders, replyDetail, errorText } from './service.js';
import { readStoredProfile } from './auth.js';
import {
  videoDisplayName, videoBadge, videoPreview, videoState, videoAddress, isHlsAddress, uploadTitle, uploadProgress,
} from './video_format.js';

export const PAGE_GLOBALS = [
  'currentVideoTab', 'cachedVideos', 'currentEvalRawMd', 'hlsPlayer',
  'switchVideoTab', 'loadClassVideos', 'playClassVideo', 'destroyHls', 'backToVideoList',
  'copyEvalReport', 'deleteMyClassVideo', 'handleUploadClassVideo',
];

export let currentVideoTab = 'public';
export let cachedVideos = [];
export let currentEvalRawMd = '';
export let hlsPlayer = null;

const REFRESH_MS = 5000;
let refreshTimer = null;
// Each list load gets a number; only the newest load's reply is shown.
let videoLoadSeq = 0;
// Only the newest upload writes the status bar; logout silences all.
let uploadSeq = 0;

const el = (id) => document.getElementById(id);

registerTabLoader('videos', loadClassVideos);

registerLogoutReset(() => {
  cancelRefresh();
  videoLoadSeq++;
  uploadSeq++;
  cachedVideos = [];
  currentEvalRawMd = '';
  backToVideoList();
  el('video-detail-title').textContent = '';
  el('video-detail-time').textContent = '';
  el('video-eval-body').innerHTML = '';
  el('video-grid').innerHTML = '';
  const bar = el('video-upload-status');
  bar.style.display = 'none';
  bar.innerHTML = '';
  setVideoTabButtons('public');
  currentVideoTab = 'public';
});

function cancelRefresh() {
  if (refreshTimer !== null) clearTimeout(refreshTimer);
  refreshTimer = null;
}

function videosPanelActive() {
  const panel = el('panel-videos');
  return !!(panel && panel.classList.contains('active'));
}

function setVideoTabButtons(tab) {
  el('video-tab-public').classList.toggle('active-view', tab === 'public');
  el('video-tab-mine').classList.toggle('active-view', tab === 'mine');
}

export function switchVideoTab(tab) {
  currentVideoTab = tab === 'mine' ? 'mine' : 'public';
  setVideoTabButtons(currentVideoTab);
  return loadClassVideos();
}

export async function loadClassVideos(silent = false) {
  cancelRefresh();
  const seq = ++videoLoadSeq;
  const tab = currentVideoTab;
  const grid = el('video-grid');
  if (!silent) grid.innerHTML = '<div class="video-grid-note">正在加载上课视频...</div>';
  let reply;
  try {
    reply = tab === 'mine'
      ? await apiRequest('/api/v1/video-lesson/my-list')
      : await apiRequest('/api/v1/video-lesson/done-list', { auth: false });
  } catch (_) {
    reply = null;
  }
  if (seq !== videoLoadSeq) return;
  // A refusal (an expired session, say) is a failure too, not an empty list.
  if (!reply || !reply.readable || !reply.ok) {
    if (!silent) grid.innerHTML = '<div class="video-grid-note video-grid-error">加载视频失败</div>';
    return;
  }
  const data = reply.data;
  const records = Array.isArray(data.list) ? data.list : (Array.isArray(data.items) ? data.items : []);
  cachedVideos = records.filter((v) => v && typeof v === 'object');
  renderVideoGrid(tab);
  if (tab === 'mine' && cachedVideos.some((v) => videoState(v) === 'working')) {
    refreshTimer = setTimeout(() => {
      refreshTimer = null;
      if (videosPanelActive() && currentVideoTab === 'mine') loadClassVideos(true);
    }, REFRESH_MS);
  }
}

function renderVideoGrid(tab) {
  const grid = el('video-grid');
  if (!cachedVideos.length) {
    const empty = tab === 'mine' ? '您还没有上传过视频，点击右上角即可上传' : '暂无系统公布的视频';
    grid.innerHTML = '<div class="video-grid-note">' + empty + '</div>';
    return;
  }
  grid.innerHTML = cachedVideos.map((v, i) => {
    const name = escapeHtml(videoDisplayName(v));
    const badge = videoBadge(v);
    const preview = videoPreview(v);
    return '<div class="video-card">'
      + '<div class="video-card-head" onclick="playClassVideo(' + i + ')">'
      + '<span class="video-badge video-badge-' + badge.state + '">' + escapeHtml(badge.text) + '</span>'
      + '<div class="video-card-title" title="' + name + '">' + name + '</div>'
      + '<span class="video-card-play" aria-hidden="true">▶</span>'
      + '</div>'
      + '<div class="video-card-body">'
      + '<div class="video-card-time">时间：' + escapeHtml(v.created_at || '未知') + '</div>'
      + '<div class="video-card-preview video-preview-' + preview.kind + '">' + escapeHtml(preview.text) + '</div>'
      + '<div class="video-card-actions">'
      + '<button type="button" class="btn btn-primary" onclick="playClassVideo(' + i + ')">▶️ 观看视频与评课报告</button>'
      + (tab === 'mine' ? '<button type="button" class="btn btn-danger-ghost" title="删除该视频" onclick="deleteMyClassVideo(' + i + ')">🗑️ 删除</button>' : '')
      + '</div></div></div>';
  }).join('');
}

function videoElement() {
  return el('class-video-player');
}

function clearVideoSource(video) {
  video.pause();
  if (video.hasAttribute('src')) {
    video.removeAttribute('src');
    video.load();
  }
}

export function destroyHls() {
  if (!hlsPlayer) return;
  const player = hlsPlayer;
  hlsPlayer = null;
  try {
    player.detachMedia();
  } catch (_) {
    // destroyed below either way
  }
  try {
    player.destroy();
  } catch (_) {
    // nothing left to free
  }
}

function startPlayback(video) {
  try {
    const p = video.play();
    if (p && typeof p.catch === 'function') p.catch(() => {});
  } catch (_) {
    // a refused autoplay leaves the controls to the teacher
  }
}

function hlsLibrary() {
  const Hls = window.Hls;
  return Hls && typeof Hls.isSupported === 'function' && Hls.isSupported() ? Hls : null;
}

export function playClassVideo(idx) {
  const v = cachedVideos[Number(idx)];
  if (!v) return;
  const url = videoAddress(v, API_BASE);
  el('video-list-view').style.display = 'none';
  el('video-detail-view').style.display = '';
  el('video-detail-title').textContent = videoDisplayName(v);
  el('video-detail-time').textContent = v.created_at ? '时间：' + v.created_at : '';

  destroyHls();
  const video = videoElement();
  const hint = el('video-no-file');
  clearVideoSource(video);
  if (url) {
    video.style.display = '';
    hint.style.display = 'none';
    const Hls = isHlsAddress(url) ? hlsLibrary() : null;
    if (Hls) {
      const player = new Hls({ maxBufferLength: 10, maxMaxBufferLength: 30 });
      hlsPlayer = player;
      player.on(Hls.Events.MANIFEST_PARSED, () => {
        if (hlsPlayer === player) startPlayback(video);
      });
      player.loadSource(url);
      player.attachMedia(video);
    } else {
      video.src = url;
      startPlayback(video);
    }
  } else {
    video.style.display = 'none';
    hint.style.display = '';
  }

  currentEvalRawMd = v.evaluation ? String(v.evaluation) : '';
  const body = el('video-eval-body');
  const state = videoState(v);
  if (v.evaluation) {
    body.innerHTML = renderMarkdownToHtml(String(v.evaluation));
  } else if (state === 'error') {
    body.innerHTML = '<div class="video-eval-note video-eval-error">❌ AI 评课生成失败：' + escapeHtml(v.error || '处理异常') + '</div>';
  } else if (state === 'working') {
    body.innerHTML = '<div class="video-eval-note video-eval-working">⏳ 正在后台生成 AI 评课报告（当前步骤：'
      + escapeHtml(v.step || '处理中') + '），请稍候返回列表刷新查看。</div>';
  } else {
    body.innerHTML = '<p class="md-empty">暂无评课内容</p>';
  }
  body.scrollTop = 0;
}

export function backToVideoList() {
  destroyHls();
  clearVideoSource(videoElement());
  el('video-detail-view').style.display = 'none';
  el('video-list-view').style.display = '';
}

export async function copyEvalReport() {
  if (!currentEvalRawMd) return;
  try {
    await navigator.clipboard.writeText(currentEvalRawMd);
  } catch (_) {
    showToast('❌ 复制失败，请在报告中选中文字手动复制');
    return;
  }
  showToast('✅ 已复制评课报告全文');
}

export async function deleteMyClassVideo(idx) {
  const v = cachedVideos[Number(idx)];
  if (!v || !v.task_id) return;
  const title = v.filename || v.title || '该视频';
  // The host's confirm answers with a promise; a browser's answers at once.
  let ok = false;
  try {
    ok = await window.confirm('确定要删除「' + title + '」及其评课记录吗？删除后不可恢复。');
  } catch (_) {
    ok = false;
  }
  if (ok !== true) return;
  let reply;
  try {
    reply = await apiRequest('/api/v1/video-lesson/task/' + encodeURIComponent(String(v.task_id)), { method: 'DELETE' });
  } catch (e) {
    showToast('❌ ' + errorText(e, '删除失败'));
    return;
  }
  if (!reply.ok) {
    showToast('❌ ' + replyDetail(reply.data, '删除失败'));
    return;
  }
  showToast('✅ 视频已删除');
  loadClassVideos();
}

function showUploadLine(html, kind) {
  const bar = el('video-upload-status');
  bar.style.display = '';
  bar.innerHTML = '<div class="video-upload-result video-upload-' + kind + '">' + html + '</div>';
}

export function handleUploadClassVideo(event) {
  const input = event && event.target;
  const file = input && input.files && input.files[0];
  // Cleared so that choosing the same file again fires another change.
  if (input) input.value = '';
  if (!file) return;
  const seq = ++uploadSeq;
  const profile = readStoredProfile();

  const bar = el('video-upload-status');
  bar.style.display = '';
  bar.innerHTML = '<div class="video-upload-line"><span id="video-upload-text">⏳ 准备上传「' + escapeHtml(file.name) + '」...</span>'
    + '<span id="video-upload-percent">0%</span></div>'
    + '<div class="video-upload-track"><div id="video-upload-bar" class="video-upload-fill" style="width:0%"></div></div>';

  const form = new FormData();
  form.append('file', file, file.name);
  form.append('title', uploadTitle(file.name));
  if (profile && profile.id !== undefined && profile.id !== null && profile.id !== '') form.append('uploader_id', String(profile.id));

  const xhr = new XMLHttpRequest();
  xhr.open('POST', apiUrl('/api/v1/video-lesson/upload', { source: 'guest' }));
  for (const [k, value] of Object.entries(authHeaders())) xhr.setRequestHeader(k, value);
  const current = () => seq === uploadSeq;
  xhr.upload.onprogress = (e) => {
    if (!current() || !e.lengthComputable || !e.total) return;
    const { percent, text } = uploadProgress(file.name, e.loaded, e.total);
    const line = el('video-upload-text');
    if (!line) return;
    line.textContent = text;
    el('video-upload-percent').textContent = percent + '%';
    el('video-upload-bar').style.width = percent + '%';
  };
  xhr.onload = () => {
    if (xhr.status >= 200 && xhr.status <= 299) {
      if (!current()) return;
      showUploadLine('✅ 上传成功！AI 正在后台分析生成评课报告（列表每 5 秒自动刷新进度）。', 'ok');
      switchVideoTab('mine');
      return;
    }
    if (!current()) return;
    let detail = '';
    try {
      const data = JSON.parse(xhr.responseText);
      detail = replyDetail(data, '');
    } catch (_) {
      detail = '';
    }
    showUploadLine('❌ 上传失败：' + escapeHtml(detail || 'HTTP ' + xhr.status), 'error');
  };
  xhr.onerror = xhr.ontimeout = xhr.onabort = () => {
    if (current()) showUploadLine('❌ 上传失败：网络连接中断或超时', 'error');
  };
  xhr.send(form);
}
