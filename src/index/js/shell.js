// Page frame: the service address, the host bridge, toast, escaping,
// Markdown, timed fetch, tab switching and floating mode.

const DEFAULT_API_BASE = '__LUMORA_DEFAULT_API_BASE__';

function readApiBase() {
  let stored = '';
  try {
    stored = localStorage.getItem('lumora_api_base') || '';
  } catch (_) {
    stored = '';
  }
  stored = stored.trim();
  return (stored || DEFAULT_API_BASE).replace(/\/+$/, '');
}

const API_BASE = readApiBase();

// The host injects its bridge before the page runs; in a plain browser there
// is none and every host action silently does nothing.
const invoke = (window.__LUMORA__ && window.__LUMORA__.core && typeof window.__LUMORA__.core.invoke === 'function')
  ? (cmd, args) => window.__LUMORA__.core.invoke(cmd, args)
  : undefined;

let toastTimer = null;

function showToast(msg) {
  const box = document.getElementById('toast');
  if (!box) return;
  box.textContent = msg == null ? '' : String(msg);
  box.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    box.classList.remove('show');
    toastTimer = null;
  }, 2800);
}

function getToken() {
  try {
    return localStorage.getItem('user_token') || '';
  } catch (_) {
    return '';
  }
}

function escapeHtml(s) {
  if (!s) return '';
  return String(s)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

function closeModal(id) {
  const mask = document.getElementById(id);
  if (mask) mask.style.display = 'none';
  if (id === 'inapp-test-modal' && typeof window.stopInAppTestTimers === 'function') window.stopInAppTestTimers();
}

// Markdown comes from the service; it is sanitised before it reaches a page
// that holds the host bridge. Without the sanitiser the text is shown plain.
function renderMarkdownToHtml(md) {
  if (md === undefined || md === null || md === '') return '<p class="md-empty">暂无内容</p>';
  const text = String(md);
  const marked = window.marked;
  const purify = window.DOMPurify;
  if (marked && typeof marked.parse === 'function' && purify && typeof purify.sanitize === 'function') {
    try {
      const html = marked.parse(text);
      if (typeof html === 'string') return purify.sanitize(html);
    } catch (_) {
      // fall through to plain text
    }
  }
  return escapeHtml(text).replace(/\r\n|\r|\n/g, '<br>');
}

async function fetchWithTimeout(url, options = {}, timeoutMs = 10000) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    return await fetch(url, { ...options, signal: controller.signal });
  } finally {
    clearTimeout(timer);
  }
}

// Tab key -> top-bar title and the loader run on every switch. Loaders of
// panels built elsewhere are looked up when the switch happens.
const TABS = {
  home: { title: '今日工作台', load: [] },
  ppt: { title: 'PPT 课件云盘', load: [] },
  bank: { title: 'AI 科学题库', load: ['initQuestionBank'] },
  papers: { title: '我的试卷管理', load: ['backToPapersList', 'loadMyPapers'] },
  exams: { title: '在线考试管理', load: ['loadExamsPage'] },
  videos: { title: '观课视频与AI评课', load: ['loadClassVideos'] },
  record: { title: '课堂录音AI评课', load: [] },
};

function switchTab(tab, btn) {
  document.querySelectorAll('.nav-item').forEach((el) => el.classList.remove('active'));
  if (btn && btn.classList) btn.classList.add('active');
  document.querySelectorAll('.panel').forEach((el) => el.classList.remove('active'));
  const panel = document.getElementById('panel-' + tab);
  if (panel) panel.classList.add('active');
  const info = TABS[tab];
  const title = document.getElementById('topbar-title');
  if (title && info) title.textContent = info.title;
  if (!info) return;
  for (const name of info.load) {
    const fn = window[name];
    if (typeof fn !== 'function') continue;
    try {
      const r = fn();
      if (r && typeof r.catch === 'function') r.catch((e) => console.error(name, e));
    } catch (e) {
      console.error(name, e);
    }
  }
}

function enterFloatingMode() {
  if (!invoke) return;
  try {
    Promise.resolve(invoke('toggle_floating_mode', { showFloating: true })).catch(() => {});
  } catch (_) {
    // the main window simply stays as it is
  }
}
