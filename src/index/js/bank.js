// Question bank: textbook, unit and lesson filters, the bank's questions read
// one by one in full, the questions generated since the page was loaded, the
// SOLO rating, and the add/remove buttons that feed the question cart.

import { showToast, escapeHtml, renderMarkdownToHtml, registerTabLoader, registerLogoutReset } from './shell.js';
import { apiRequest, replyDetail, errorText } from './service.js';
import { qbCart, renderQbCart } from './cart.js';

export const PAGE_GLOBALS = [
  'qbInitialized', 'qbActiveTab', 'qbBankQuestions', 'qbAiQuestions',
  'initQuestionBank', 'onQbTextbookChange', 'onQbUnitChange', 'loadQbQuestions', 'switchQbTab',
  'formatQbOptions', 'renderQbList', 'assessSoloDifficulty', 'generateQbAiQuestions',
];

export let qbInitialized = false;
export let qbActiveTab = 'bank';
export let qbBankQuestions = [];
export let qbAiQuestions = [];

// Each load of units, lessons or questions gets a number; a reply that comes
// back after a newer load (or after a logout) is dropped, so the lists always
// belong to the selects as they are now.
let qbUnitSeq = 0;
let qbLessonSeq = 0;
let qbQuestionSeq = 0;
let qbSession = 0;

const LIST_START_TEXT = '请在左侧选择教材章节查看习题，或直接点击「✨ AI 生成本节新题」';
const START_HINT = '请选择教材开始浏览';
const GEN_BUTTON_TEXT = '✨ AI 生成本节新题';

registerTabLoader('bank', initQuestionBank);

registerLogoutReset(() => {
  qbSession++;
  qbUnitSeq++;
  qbLessonSeq++;
  qbQuestionSeq++;
  qbBankQuestions = [];
  qbAiQuestions = [];
  const textbook = el('qb-textbook');
  if (textbook.options.length > 1) textbook.value = '';
  resetSelect(el('qb-unit'), '全部单元');
  resetSelect(el('qb-lesson'), '全部课时');
  el('qb-keyword').value = '';
  el('qb-bank-count').textContent = '0';
  el('qb-ai-count').textContent = '0';
  el('qb-status-hint').textContent = START_HINT;
  setActiveTab('bank');
  el('qb-questions-list').innerHTML = '<div class="qb-list-hint">' + LIST_START_TEXT + '</div>';
});

function el(id) {
  return document.getElementById(id);
}

// The integer chosen in a select, or null.
export function chosenId(select) {
  const n = parseInt(select ? select.value : '', 10);
  return Number.isFinite(n) ? n : null;
}

export function chosenName(select) {
  if (!select || !select.value || select.selectedIndex < 0) return '';
  return select.options[select.selectedIndex].text;
}

function fillSelect(select, firstText, records) {
  select.innerHTML = '<option value="">' + escapeHtml(firstText) + '</option>'
    + records.filter((r) => r && typeof r === 'object')
      .map((r) => '<option value="' + escapeHtml(String(r.id)) + '">' + escapeHtml(textOf(r.name)) + '</option>')
      .join('');
}

function resetSelect(select, firstText) {
  fillSelect(select, firstText, []);
  select.disabled = true;
}

function textOf(v) {
  if (v === undefined || v === null) return '';
  if (typeof v === 'object') return JSON.stringify(v);
  return String(v);
}

// Ids go into inline handlers as JSON, escaped for the attribute.
function jsArg(v) {
  return escapeHtml(JSON.stringify(v === undefined ? null : v));
}

export async function initQuestionBank() {
  renderQbCart();
  if (qbInitialized) return;
  qbInitialized = true;
  let reply;
  try {
    reply = await apiRequest('/api/v1/basic/textbooks', { auth: false });
  } catch (_) {
    reply = null;
  }
  if (!reply || !reply.ok || !Array.isArray(reply.data)) {
    showToast('❌ 加载教材列表失败');
    return;
  }
  fillSelect(el('qb-textbook'), '-- 请选择教材 --', reply.data);
}

// An answer that is not a list counts as an empty one.
async function fetchChoices(path, query) {
  const reply = await apiRequest(path, { auth: false, query });
  return Array.isArray(reply.data) ? reply.data : [];
}

export async function onQbTextbookChange() {
  const unit = el('qb-unit');
  resetSelect(unit, '全部单元');
  resetSelect(el('qb-lesson'), '全部课时');
  const seq = ++qbUnitSeq;
  qbLessonSeq++;
  const textbookId = chosenId(el('qb-textbook'));
  if (textbookId === null) {
    qbQuestionSeq++;
    qbBankQuestions = [];
    el('qb-bank-count').textContent = '0';
    el('qb-status-hint').textContent = START_HINT;
    renderQbList();
    return;
  }
  let units;
  try {
    units = await fetchChoices('/api/v1/basic/units', { textbook_id: textbookId });
  } catch (_) {
    return;
  }
  if (seq !== qbUnitSeq) return;
  fillSelect(unit, '全部单元', units);
  unit.disabled = false;
  await loadQbQuestions();
}

export async function onQbUnitChange() {
  const lesson = el('qb-lesson');
  resetSelect(lesson, '全部课时');
  const seq = ++qbLessonSeq;
  const unitId = chosenId(el('qb-unit'));
  if (unitId !== null) {
    let lessons;
    try {
      lessons = await fetchChoices('/api/v1/basic/lessons', { unit_id: unitId });
    } catch (_) {
      return;
    }
    if (seq !== qbLessonSeq) return;
    fillSelect(lesson, '全部课时', lessons);
    lesson.disabled = false;
  }
  await loadQbQuestions();
}

async function fetchQuestion(id) {
  return apiRequest('/api/v1/question/' + encodeURIComponent(String(id)), { auth: false });
}

export async function loadQbQuestions() {
  const textbookId = chosenId(el('qb-textbook'));
  if (textbookId === null) return;
  const seq = ++qbQuestionSeq;
  const hint = el('qb-status-hint');
  hint.textContent = '加载中...';
  // Query order: textbook, limit, then unit and lesson when chosen.
  const query = { textbook_id: textbookId, limit: 200 };
  const unitId = chosenId(el('qb-unit'));
  const lessonId = chosenId(el('qb-lesson'));
  if (unitId !== null) query.unit_id = unitId;
  if (lessonId !== null) query.lesson_id = lessonId;
  let reply;
  try {
    reply = await apiRequest('/api/v1/question/', { auth: false, query });
  } catch (_) {
    reply = null;
  }
  if (seq !== qbQuestionSeq) return;
  if (!reply || !reply.ok || !reply.readable) {
    hint.textContent = '加载失败';
    return;
  }
  const listed = Array.isArray(reply.data.questions)
    ? reply.data.questions.filter((q) => q && typeof q === 'object' && !Array.isArray(q))
    : [];
  const full = await Promise.all(listed.map(async (q) => {
    try {
      const r = await fetchQuestion(q.id);
      return r.ok && r.readable && !Array.isArray(r.data) ? r.data : q;
    } catch (_) {
      return q;
    }
  }).map((loading) => loading.then((record) => {
    if (seq === qbQuestionSeq) renderedParts(record);
    return record;
  })));
  if (seq !== qbQuestionSeq) return;
  qbBankQuestions = full;
  el('qb-bank-count').textContent = String(qbBankQuestions.length);
  hint.textContent = '共 ' + qbBankQuestions.length + ' 道题';
  switchQbTab('bank');
}

function setActiveTab(tab) {
  qbActiveTab = tab === 'ai' ? 'ai' : 'bank';
  el('qb-tab-bank').classList.toggle('active-view', qbActiveTab === 'bank');
  el('qb-tab-ai').classList.toggle('active-view', qbActiveTab === 'ai');
}

export function switchQbTab(tab) {
  setActiveTab(tab);
  renderQbList();
}

// Options as lines of escaped text: an array's texts as they are, an object's
// members as "key. text"; nothing for anything else.
export function formatQbOptions(raw) {
  if (raw === undefined || raw === null || raw === '') return '';
  let value = raw;
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch (_) {
      return '';
    }
  }
  let lines;
  if (Array.isArray(value)) lines = value.map(textOf);
  else if (value && typeof value === 'object') lines = Object.keys(value).map((k) => k + '. ' + textOf(value[k]));
  else return '';
  return lines.map((line) => '<div class="qb-opt">' + escapeHtml(line) + '</div>').join('');
}

export function qbTypeLabel(q) {
  const t = q.question_type;
  if (t && typeof t === 'object' && t.name) return String(t.name);
  if (q.question_type_name) return String(q.question_type_name);
  if (typeof t === 'string' && t) return t;
  return '练习题';
}

// The cart's title: the question's title, else the first 18 UTF-16 code units
// of its stem.
export function qbCartTitle(q) {
  if (q.title) return String(q.title);
  const content = textOf(q.content);
  if (content) return content.slice(0, 18);
  return '题目';
}

function inCart(id) {
  return qbCart.some((e) => String(e.id) === String(id));
}

function optionsBlock(raw) {
  const html = formatQbOptions(raw);
  return html ? '<div class="qb-options">' + html + '</div>' : '';
}

// The Markdown of a question, rendered once per record: a list of 200 is
// rendered while its detail requests are still arriving, and redrawing it
// (the cart's buttons, the keyword) costs no Markdown work. Text rendered
// before the Markdown library has loaded is not kept.
const qbRendered = new WeakMap();

function renderedParts(q) {
  const kept = qbRendered.get(q);
  if (kept) return kept;
  const subs = Array.isArray(q.sub_questions) ? q.sub_questions : [];
  const parts = {
    stem: renderMarkdownToHtml(q.content),
    subs: subs.map((s) => renderMarkdownToHtml(s && typeof s === 'object' ? s.content : undefined)),
    answer: renderMarkdownToHtml(q.answer || '略'),
    analysis: q.analysis ? renderMarkdownToHtml(q.analysis) : '',
  };
  if (window.marked && window.DOMPurify) qbRendered.set(q, parts);
  return parts;
}

function subQuestionsBlock(subs, rendered) {
  if (!Array.isArray(subs) || !subs.length) return '';
  return '<div class="qb-subs">' + subs.map((s, i) => {
    const sub = s && typeof s === 'object' ? s : {};
    return '<div class="qb-sub"><b class="qb-sub-no">(' + (i + 1) + ')</b>'
      + '<div class="qb-md">' + rendered[i] + '</div>'
      + optionsBlock(sub.options) + '</div>';
  }).join('') + '</div>';
}

function questionCard(q, position) {
  const id = jsArg(q.id);
  const type = qbTypeLabel(q);
  const added = inCart(q.id);
  const cartArgs = [q.id, qbCartTitle(q), type].map(jsArg).join(', ');
  const cartButton = '<button type="button" class="btn btn-sm ' + (added ? 'btn-secondary' : 'btn-primary') + '"'
    + ' onclick="toggleQbCart(' + cartArgs + ')">'
    + (added ? '✓ 已加入' : '+ 加入试卷篮') + '</button>';
  const md = renderedParts(q);
  const analysis = md.analysis ? '<div class="qb-answer-label">解析：</div><div class="qb-md">' + md.analysis + '</div>' : '';
  return '<div class="qb-q-card">'
    + '<div class="qb-q-head">'
    + '<div class="qb-q-heading"><span class="qb-type-pill">' + escapeHtml(type) + '</span>'
    + '<b class="qb-q-title">#' + position + ' ' + escapeHtml(textOf(q.title)) + '</b></div>'
    + '<div class="qb-q-actions">'
    + '<button type="button" class="btn btn-secondary btn-sm" id="qb-solo-btn-' + escapeHtml(String(q.id)) + '" onclick="assessSoloDifficulty(' + id + ', this)">🧠 SOLO评级</button>'
    + cartButton + '</div></div>'
    + '<div class="qb-md qb-stem">' + md.stem + '</div>'
    + optionsBlock(q.options)
    + subQuestionsBlock(q.sub_questions, md.subs)
    + '<div class="qb-solo" id="qb-solo-' + escapeHtml(String(q.id)) + '"></div>'
    + '<details class="qb-answer"><summary>查看答案与解析</summary>'
    + '<div class="qb-answer-label">答案：</div><div class="qb-md">' + md.answer + '</div>'
    + analysis + '</details>'
    + '</div>';
}

function lowerText(v) {
  return textOf(v).toLowerCase();
}

// The list is written to the page in one go: one string, one assignment.
export function renderQbList() {
  const box = el('qb-questions-list');
  const keyword = el('qb-keyword').value.trim().toLowerCase();
  const source = qbActiveTab === 'ai' ? qbAiQuestions : qbBankQuestions;
  const shown = keyword
    ? source.filter((q) => lowerText(q.content).includes(keyword) || lowerText(q.title).includes(keyword))
    : source;
  if (!shown.length) {
    box.innerHTML = '<div class="qb-list-empty">暂无题目</div>';
    return;
  }
  box.innerHTML = shown.map((q, i) => questionCard(q, i + 1)).join('');
}

export async function assessSoloDifficulty(id, btn) {
  const button = btn || el('qb-solo-btn-' + id);
  if (button) {
    button.disabled = true;
    button.textContent = '评估中...';
  }
  try {
    let reply;
    try {
      reply = await apiRequest('/api/v1/question-bank/questions/' + encodeURIComponent(String(id)) + '/solo-difficulty',
        { method: 'POST', auth: false });
    } catch (_) {
      reply = null;
    }
    if (!reply || !reply.ok || !reply.readable) {
      showToast('❌ SOLO 评级失败');
      return;
    }
    const d = reply.data;
    const level = d.solo_level || d.level || '已完成';
    const line = el('qb-solo-' + id);
    if (line) line.textContent = 'SOLO 层级：' + textOf(level) + ' ' + (d.reasoning ? '· ' + textOf(d.reasoning) : '');
  } finally {
    if (button) {
      button.disabled = false;
      button.textContent = '🧠 SOLO评级';
    }
  }
}

class GenerationError extends Error {}

async function requestGeneration(body, type) {
  const scenario = type === '情境题' || type === '实验题';
  const path = scenario ? '/api/v1/question/generate-scenario-batch' : '/api/v1/question/generate';
  const json = scenario
    ? { ...body, sub_question_count: 3, question_type: type, sub_question_type: '选择题' }
    : { ...body, question_type: '选择题' };
  const reply = await apiRequest(path, { method: 'POST', auth: false, json });
  if (!reply.ok || reply.data.success !== true) throw new GenerationError(replyDetail(reply.data, 'AI 生成失败'));
  if (scenario) return Array.isArray(reply.data.parent_question_ids) ? reply.data.parent_question_ids : [];
  const records = Array.isArray(reply.data.questions) ? reply.data.questions : [];
  return records.map((q) => (q && typeof q === 'object' ? q.id : undefined));
}

// A question that cannot be read stands in the list under a placeholder; a
// network failure fails the whole generation.
async function readGenerated(id) {
  const reply = await fetchQuestion(id);
  if (reply.ok && reply.readable && !Array.isArray(reply.data)) return reply.data;
  return { id, title: 'AI生成题目', content: '' };
}

export async function generateQbAiQuestions() {
  const textbookId = chosenId(el('qb-textbook'));
  if (textbookId === null) {
    showToast('请先在左侧选择教材');
    return;
  }
  const type = el('qb-gen-type').value;
  const count = parseInt(el('qb-gen-count').value, 10);
  const body = {
    textbook_id: textbookId,
    unit_id: chosenId(el('qb-unit')),
    lesson_id: chosenId(el('qb-lesson')),
    question_count: Number.isFinite(count) ? count : 3,
  };
  const button = el('qb-gen-btn');
  button.disabled = true;
  button.textContent = '⏳ AI 正在出题...';
  showToast('⏳ 正在调用大模型生成科学练习题...');
  const session = qbSession;
  try {
    const ids = await requestGeneration(body, type);
    const records = await Promise.all(ids.map(readGenerated));
    if (session !== qbSession) return;
    qbAiQuestions = records;
    el('qb-ai-count').textContent = String(qbAiQuestions.length);
    switchQbTab('ai');
    showToast('✅ 成功生成 ' + qbAiQuestions.length + ' 道新题');
  } catch (e) {
    if (session !== qbSession) return;
    showToast('❌ ' + errorText(e, 'AI出题失败'));
  } finally {
    button.disabled = false;
    button.textContent = GEN_BUTTON_TEXT;
  }
}
