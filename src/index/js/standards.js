// Curriculum standards for a presentation's lesson, with a local cache of
// found results and a per-presentation memory of the lesson name used.

import { showToast, getToken, escapeHtml, renderMarkdownToHtml, registerLogoutReset } from './shell.js';
import { apiRequest, errorText } from './service.js';
import { findPpt } from './drive.js';

export const PAGE_GLOBALS = [
  'activeStandardPptId', 'openStandardModal', 'searchStandardForModal',
  'readStandardCacheMap', 'writeStandardCacheEntry', 'savePptStandardLink',
];

const STANDARD_CACHE_KEY = 'lumora_standard_cache_v1';
const PPT_STANDARD_LINK_KEY = 'lumora_ppt_standard_link_v1';
const STANDARD_CACHE_MAX = 100;

export let activeStandardPptId = null;
// Each search gets a number; opening the dialog starts a new count, so a reply
// that arrives after a newer search or for another presentation is dropped.
let standardSearchSeq = 0;
let standardBusy = false;

registerLogoutReset(() => {
  standardSearchSeq++;
  activeStandardPptId = null;
  setStandardBusy(false);
  document.getElementById('standard-modal').style.display = 'none';
  document.getElementById('standard-lesson-input').value = '';
  document.getElementById('standard-subtitle').textContent = '';
  document.getElementById('standard-results').innerHTML = '';
  document.getElementById('standard-cache-hint').style.display = 'none';
});

function normaliseLessonTitle(name) {
  return String(name == null ? '' : name).trim().toLowerCase();
}

function readJsonObject(key) {
  try {
    const v = JSON.parse(localStorage.getItem(key) || 'null');
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
  } catch (_) {
    return {};
  }
}

export function readStandardCacheMap() {
  return readJsonObject(STANDARD_CACHE_KEY);
}

export function writeStandardCacheEntry(lessonTitle, results) {
  const key = normaliseLessonTitle(lessonTitle);
  if (!key || !Array.isArray(results) || !results.length) return;
  try {
    const map = readStandardCacheMap();
    map[key] = { lessonTitle: String(lessonTitle).trim(), results, cachedAt: Date.now() };
    let keys = Object.keys(map);
    if (keys.length > STANDARD_CACHE_MAX) {
      const at = (k) => Number(map[k] && map[k].cachedAt) || 0;
      keys.sort((a, b) => at(b) - at(a));
      const kept = {};
      for (const k of keys.slice(0, STANDARD_CACHE_MAX)) kept[k] = map[k];
      localStorage.setItem(STANDARD_CACHE_KEY, JSON.stringify(kept));
      return;
    }
    localStorage.setItem(STANDARD_CACHE_KEY, JSON.stringify(map));
  } catch (_) {
    // a full storage only loses the cache entry
  }
}

function getStandardCacheEntry(lessonTitle) {
  const key = normaliseLessonTitle(lessonTitle);
  if (!key) return null;
  const entry = readStandardCacheMap()[key];
  if (!entry || typeof entry !== 'object' || !Array.isArray(entry.results) || !entry.results.length) return null;
  return entry;
}

export function savePptStandardLink(pptId, lessonTitle) {
  if (pptId === null || pptId === undefined || pptId === '') return;
  const name = String(lessonTitle == null ? '' : lessonTitle).trim();
  if (!name) return;
  try {
    const map = readJsonObject(PPT_STANDARD_LINK_KEY);
    map[String(pptId)] = name;
    localStorage.setItem(PPT_STANDARD_LINK_KEY, JSON.stringify(map));
  } catch (_) {
    // the link is a convenience; losing it is harmless
  }
}

function getPptStandardLink(pptId) {
  if (pptId === null || pptId === undefined || pptId === '') return '';
  const v = readJsonObject(PPT_STANDARD_LINK_KEY)[String(pptId)];
  return typeof v === 'string' ? v : '';
}

function defaultLessonName(title) {
  return String(title == null ? '' : title).replace(/\.(pptx?|PPTX?)$/, '').trim();
}

export function openStandardModal(pptId) {
  const p = findPpt(pptId);
  if (!p) return;
  activeStandardPptId = p.id;
  standardSearchSeq++;
  setStandardBusy(false);
  const lesson = getPptStandardLink(p.id) || defaultLessonName(p.title);
  document.getElementById('standard-subtitle').textContent = '当前课件：' + (p.title == null ? '' : String(p.title));
  document.getElementById('standard-lesson-input').value = lesson;
  document.getElementById('standard-results').innerHTML = '';
  document.getElementById('standard-cache-hint').style.display = 'none';
  document.getElementById('standard-modal').style.display = 'flex';
  if (lesson) searchStandardForModal(false);
}

function setStandardBusy(busy) {
  standardBusy = busy;
  document.getElementById('standard-loading').style.display = busy ? 'block' : 'none';
  document.getElementById('standard-search-btn').disabled = busy;
  document.getElementById('standard-refresh-btn').disabled = busy;
}

export async function searchStandardForModal(forceRefresh = false) {
  if (standardBusy) return;
  const lesson = document.getElementById('standard-lesson-input').value.trim();
  if (!lesson) {
    showToast('请输入要查询的课文名称');
    return;
  }
  const resultsBox = document.getElementById('standard-results');
  if (!forceRefresh) {
    const cached = getStandardCacheEntry(lesson);
    if (cached) {
      savePptStandardLink(activeStandardPptId, lesson);
      renderStandardResults(cached.results, Number(cached.cachedAt) || 0);
      return;
    }
  }
  const seq = ++standardSearchSeq;
  const pptId = activeStandardPptId;
  const current = () => seq === standardSearchSeq && pptId === activeStandardPptId;
  setStandardBusy(true);
  resultsBox.innerHTML = '';
  document.getElementById('standard-cache-hint').style.display = 'none';
  try {
    const token = getToken();
    const reply = await apiRequest('/api/v1/textbook-documents/search-lesson', {
      method: 'POST',
      auth: Boolean(token),
      json: { lesson_title: lesson },
    });
    if (!current()) return;
    const data = reply.data || {};
    if (reply.ok && data.found === true && Array.isArray(data.results) && data.results.length) {
      writeStandardCacheEntry(lesson, data.results);
      savePptStandardLink(pptId, lesson);
      renderStandardResults(data.results);
    } else {
      const message = typeof data.message === 'string' && data.message
        ? data.message
        : '建议简化上方关键词（例如只保留课文核心名称）后重新查询';
      resultsBox.innerHTML = '<div class="standard-empty">'
        + '<div class="standard-empty-icon">🔍</div>'
        + '<div class="standard-empty-title">未找到「' + escapeHtml(lesson) + '」相关的课程标准</div>'
        + '<div>' + escapeHtml(message) + '</div>'
        + '</div>';
    }
  } catch (e) {
    if (!current()) return;
    resultsBox.innerHTML = '<div class="standard-error">❌ 查询课标失败：' + escapeHtml(errorText(e, '网络错误，请稍后重试')) + '</div>';
  } finally {
    if (current()) setStandardBusy(false);
  }
}

function renderStandardResults(results, cachedAt) {
  const hint = document.getElementById('standard-cache-hint');
  if (cachedAt) {
    const timeStr = new Date(cachedAt).toLocaleString('zh-CN', { hour12: false });
    hint.textContent = '⚡ 已命中本地缓存（' + timeStr + '），无需重复检索；如需更新可点击右侧「重新检索」';
    hint.style.display = 'block';
  } else {
    hint.style.display = 'none';
  }
  const list = Array.isArray(results) ? results : [];
  document.getElementById('standard-results').innerHTML = list.map((r) => {
    const rec = r && typeof r === 'object' ? r : {};
    let badges = '';
    if (rec.subject) badges += '<span class="dt-badge dt-badge-info">' + escapeHtml(rec.subject) + '</span>';
    if (rec.version) badges += '<span class="dt-badge dt-badge-muted">' + escapeHtml(rec.version) + '</span>';
    if (rec.is_ai_extracted === true) badges += '<span class="dt-badge dt-badge-teal">🤖 AI智能提取</span>';
    return '<div class="standard-card">'
      + '<div class="standard-card-head"><span class="standard-card-title">' + escapeHtml(rec.title || '课程标准要求') + '</span>' + badges + '</div>'
      + '<hr class="standard-rule">'
      + '<div class="eval-panel-body">' + renderMarkdownToHtml(rec.content) + '</div>'
      + '</div>';
  }).join('');
}
