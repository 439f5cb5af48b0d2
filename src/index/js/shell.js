// Page frame: the service address, the host bridge, toast, escaping,
// Markdown, timed fetch, tab switching and floating mode, and the registries
// through which each feature file hooks into tabs, dialogs and logout.

export const PAGE_GLOBALS = [
  'API_BASE', 'invoke', 'showToast', 'getToken', 'escapeHtml', 'closeModal',
  'renderMarkdownToHtml', 'fetchWithTimeout', 'switchTab', 'enterFloatingMode',
];

export const DEFAULT_API_BASE = '__LUMORA_DEFAULT_API_BASE__';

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

export const API_BASE = readApiBase();

// The host injects its bridge before the page runs; in a plain browser there
// is none and every host action silently does nothing.
export const invoke = (window.__LUMORA__ && window.__LUMORA__.core && typeof window.__LUMORA__.core.invoke === 'function')
  ? (cmd, args) => window.__LUMORA__.core.invoke(cmd, args)
  : undefined;

let toastTimer = null;

export function showToast(msg) {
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

export function getToken() {
  try {
    return localStorage.getItem('user_token') || '';
  } catch (_) {
    return '';
  }
}

export function escapeHtml(s) {
  if (!s) return '';
  return String(s)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

const modalCloseHooks = new Map();

// A dialog's owner registers what must stop when the dialog is closed.
export function registerModalCloseHook(id, hook) {
  if (!modalCloseHooks.has(id)) modalCloseHooks.set(id, []);
  modalCloseHooks.get(id).push(hook);
}

export function closeModal(id) {
  const mask = document.getElementById(id);
  if (mask) mask.style.display = 'none';
  for (const hook of modalCloseHooks.get(id) || []) runQuietly(hook, 'close ' + id);
}

// A hook's failure is logged and never stops the hooks after it.
function runQuietly(fn, what) {
  try {
    const r = fn();
    if (r && typeof r.catch === 'function') r.catch((e) => console.error(what, e));
  } catch (e) {
    console.error(what, e);
  }
}

// Markdown comes from the service; it is sanitised before it reaches a page
// that holds the host bridge: no script, no styles that could restyle the
// workbench, no forms, and links open outside the page (the host hands them
// to the system browser). Without the sanitiser the text is shown plain.
const MARKDOWN_PURIFY_CONFIG = {
  USE_PROFILES: { html: true },
  FORBID_TAGS: ['style', 'form', 'input', 'button', 'select', 'textarea', 'iframe', 'object', 'embed', 'link', 'meta', 'base'],
  FORBID_ATTR: ['style', 'target', 'formaction', 'form'],
};
let purifyHooked = null;

function purifyMarkdownHtml(purify, html) {
  if (purifyHooked !== purify) {
    purify.addHook('afterSanitizeAttributes', (node) => {
      if (node.tagName === 'A') {
        node.setAttribute('target', '_blank');
        node.setAttribute('rel', 'noopener noreferrer');
      }
    });
    purifyHooked = purify;
  }
  return purify.sanitize(html, MARKDOWN_PURIFY_CONFIG);
}

export function renderMarkdownToHtml(md) {
  if (md === undefined || md === null || md === '') return '<p class="md-empty">暂无内容</p>';
  const text = String(md);
  const marked = window.marked;
  const purify = window.DOMPurify;
  if (marked && typeof marked.parse === 'function' && purify && typeof purify.sanitize === 'function') {
    try {
      const html = marked.parse(text);
      if (typeof html === 'string') return purifyMarkdownHtml(purify, html);
    } catch (_) {
      // fall through to plain text
    }
  }
  return escapeHtml(text).replace(/\r\n|\r|\n/g, '<br>');
}

// The time limit covers the whole answer, body included: a service that sends
// its headers and then stalls must not hold the caller for ever. The answer
// comes back fully read, as a fresh Response.
const NULL_BODY_STATUS = new Set([101, 103, 204, 205, 304]);

export async function fetchWithTimeout(url, options = {}, timeoutMs = 10000) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    const res = await fetch(url, { ...options, signal: controller.signal });
    const body = NULL_BODY_STATUS.has(res.status) ? null : await res.arrayBuffer();
    return new Response(body, { status: res.status, statusText: res.statusText, headers: res.headers });
  } finally {
    clearTimeout(timer);
  }
}

const TAB_TITLES = {
  home: '今日工作台',
  ppt: 'PPT 课件云盘',
  bank: 'AI 科学题库',
  papers: '我的试卷管理',
  exams: '在线考试管理',
  videos: '观课视频与AI评课',
  record: '课堂录音AI评课',
};

const tabLoaders = new Map();

// A panel's owner registers what runs each time its tab is shown, in order.
export function registerTabLoader(tab, loader) {
  if (!tabLoaders.has(tab)) tabLoaders.set(tab, []);
  tabLoaders.get(tab).push(loader);
}

export function switchTab(tab, btn) {
  document.querySelectorAll('.nav-item').forEach((el) => el.classList.remove('active'));
  if (btn && btn.classList) btn.classList.add('active');
  document.querySelectorAll('.panel').forEach((el) => el.classList.remove('active'));
  const panel = document.getElementById('panel-' + tab);
  if (panel) panel.classList.add('active');
  const title = document.getElementById('topbar-title');
  if (title && TAB_TITLES[tab]) title.textContent = TAB_TITLES[tab];
  for (const loader of tabLoaders.get(tab) || []) runQuietly(loader, 'load ' + tab);
}

const logoutResets = [];

// Every file holding a teacher's data registers how to forget it: on a shared
// classroom computer the next teacher must not see it.
export function registerLogoutReset(reset) {
  logoutResets.push(reset);
}

export function runLogoutResets() {
  for (const reset of logoutResets) runQuietly(reset, 'logout reset');
}

export function enterFloatingMode() {
  if (!invoke) return;
  try {
    Promise.resolve(invoke('toggle_floating_mode', { showFloating: true })).catch(() => {});
  } catch (_) {
    // the main window simply stays as it is
  }
}
