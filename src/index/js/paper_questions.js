// The questions view of one paper: its questions and sub-questions filled in
// from their full records, edited in place or removed from the paper.

import { showToast, escapeHtml, renderMarkdownToHtml, registerLogoutReset } from './shell.js';
import { apiRequest, replyDetail, errorText } from './service.js';
import { parsePaperOptsObj } from './paper_options.js';
import { findPaper, loadMyPapers } from './papers.js';
import { jsArg, askConfirm, text } from './ui_helpers.js';

export const PAGE_GLOBALS = [
  'activeManagePaperId', 'activePaperQuestions',
  'openPaperQuestionsView', 'enrichPaperQuestionItem', 'loadPaperQuestions', 'renderPaperQuestionBlock',
  'renderPaperQuestions', 'toggleEditPq', 'savePqEdit', 'removeQuestionFromPaper',
];

export let activeManagePaperId = null;
export let activePaperQuestions = [];
let questionsLoadSeq = 0;

registerLogoutReset(() => {
  questionsLoadSeq++;
  activeManagePaperId = null;
  activePaperQuestions = [];
  document.getElementById('pqv-title').textContent = '';
  document.getElementById('pqv-meta').textContent = '';
  document.getElementById('pqv-body').innerHTML = '';
});

const qBody = () => document.getElementById('pqv-body');

export function openPaperQuestionsView(paperId) {
  activeManagePaperId = paperId;
  activePaperQuestions = [];
  const p = findPaper(paperId);
  document.getElementById('pqv-title').textContent = ((p && text(p.title)) || '试卷') + ' · 题目管理';
  document.getElementById('pqv-meta').textContent = '试卷码：' + ((p && text(p.paper_code)) || '');
  qBody().innerHTML = '<div class="center-muted">正在加载题目列表...</div>';
  document.getElementById('papers-list-view').style.display = 'none';
  document.getElementById('papers-questions-view').style.display = '';
  return loadPaperQuestions();
}

export async function loadPaperQuestions() {
  const paperId = activeManagePaperId;
  if (paperId === null || paperId === undefined) return;
  const seq = ++questionsLoadSeq;
  try {
    const reply = await apiRequest('/api/v1/exam/papers/' + encodeURIComponent(String(paperId)) + '/detail', { query: { allow_draft: 'true' } });
    if (!reply.ok) throw new Error(replyDetail(reply.data, '加载题目失败'));
    const list = Array.isArray(reply.data.questions) ? reply.data.questions.filter((q) => q && typeof q === 'object') : [];
    const enriched = await Promise.all(list.map(enrichPaperQuestionItem));
    if (seq !== questionsLoadSeq) return;
    activePaperQuestions = enriched;
    renderPaperQuestions();
  } catch (e) {
    if (seq !== questionsLoadSeq) return;
    qBody().innerHTML = '<div class="dt-empty pqv-error">' + escapeHtml(errorText(e, '加载题目失败')) + '</div>';
  }
}

function present(v) {
  return v !== undefined && v !== null;
}

// A copy of the paper's question with the bank's full record laid over it;
// without that record the paper's own values stay.
export async function enrichPaperQuestionItem(q) {
  const copy = { ...q };
  if (!copy.content && present(copy.question)) copy.content = copy.question;
  const subs = Array.isArray(copy.sub_questions) && copy.sub_questions.length
    ? Promise.all(copy.sub_questions.map((s) => (s && typeof s === 'object' ? enrichPaperQuestionItem(s) : s)))
    : null;
  if (present(copy.id)) {
    try {
      const reply = await apiRequest('/api/v1/question/' + encodeURIComponent(String(copy.id)));
      if (reply.ok && reply.readable) {
        const full = reply.data;
        for (const key of ['content', 'options', 'answer', 'analysis']) if (present(full[key])) copy[key] = full[key];
        if (full.question_type && typeof full.question_type === 'object' && full.question_type.name) copy.type_name = full.question_type.name;
      }
    } catch (_) {
      // the paper's own values are shown
    }
  }
  if (subs) copy.sub_questions = await subs;
  return copy;
}

function typeLabel(q) {
  const t = q.question_type;
  if (t && typeof t === 'object') return text(t.name) || text(q.type_name) || '练习题';
  return text(t) || text(q.type_name) || '练习题';
}

function optionLineText(el) {
  return el && typeof el === 'object' ? JSON.stringify(el) : text(el);
}

export function renderPaperQuestionBlock(q, label, isSub = false) {
  const id = text(q.id);
  const idAttr = escapeHtml(id);
  const arg = jsArg(q.id);
  const stem = text(q.content || q.question || '');
  const opts = parsePaperOptsObj(q.options);
  const answer = text(present(q.answer) && q.answer !== '' ? q.answer : q.correct_answer);
  const analysis = text(present(q.analysis) && q.analysis !== '' ? q.analysis : q.explanation);

  let options = '';
  if (opts) {
    options = Object.entries(opts).map(([k, v]) => '<div class="pq-opt">' + escapeHtml(k) + '. ' + escapeHtml(text(v)) + '</div>').join('');
  } else if (Array.isArray(q.options)) {
    options = q.options.map((el) => '<div class="pq-opt">' + escapeHtml(optionLineText(el)) + '</div>').join('');
  }
  const view = '<div class="pq-view" id="pq-view-' + idAttr + '">'
    + '<div class="qb-md pq-stem">' + renderMarkdownToHtml(stem) + '</div>'
    + (options ? '<div class="pq-opts">' + options + '</div>' : '')
    + '<div class="pq-answer">答案：<b>' + (escapeHtml(answer) || '略') + '</b> '
    + (analysis ? '| 解析：' + escapeHtml(analysis) : '') + '</div>'
    + '</div>';

  const optionFields = opts
    ? '<div class="dt-field"><span class="dt-label">选项</span>' + Object.entries(opts).map(([k, v]) => '<label class="pq-opt-field"><span class="pq-opt-key">' + escapeHtml(k) + '.</span>'
      + '<input type="text" class="dt-input pq-opt-input" data-key="' + escapeHtml(k) + '" value="' + escapeHtml(text(v)) + '"></label>').join('') + '</div>'
    : '';
  const edit = '<div class="pq-edit" id="pq-edit-' + idAttr + '" style="display:none">'
    + '<label class="dt-field"><span class="dt-label">题干内容</span><textarea class="dt-input pq-edit-content" rows="3">' + escapeHtml(stem) + '</textarea></label>'
    + optionFields
    + '<label class="dt-field"><span class="dt-label">参考答案</span><input type="text" class="dt-input pq-edit-answer" value="' + escapeHtml(answer) + '"></label>'
    + '<label class="dt-field"><span class="dt-label">答案解析</span><textarea class="dt-input pq-edit-analysis" rows="2">' + escapeHtml(analysis) + '</textarea></label>'
    + '<div class="modal-actions">'
    + '<button type="button" class="btn btn-primary btn-sm" onclick="savePqEdit(' + arg + ')">保存修改</button>'
    + '<button type="button" class="btn btn-secondary btn-sm" onclick="toggleEditPq(' + arg + ')">取消</button>'
    + '</div></div>';

  return '<div class="q-item pq-item">'
    + '<div class="pq-head"><b>' + escapeHtml(label) + ' [' + escapeHtml(typeLabel(q)) + ']</b>'
    + '<div class="pq-head-actions">'
    + '<button type="button" class="btn btn-secondary btn-sm" onclick="toggleEditPq(' + arg + ')">✏️ 编辑本题</button>'
    + (isSub ? '' : '<button type="button" class="btn btn-danger-ghost btn-sm" onclick="removeQuestionFromPaper(' + arg + ')">🗑️ 移出试卷</button>')
    + '</div></div>'
    + view + edit
    + '</div>';
}

export function renderPaperQuestions() {
  if (!activePaperQuestions.length) {
    qBody().innerHTML = '<div class="dt-empty">该试卷暂无题目</div>';
    return;
  }
  qBody().innerHTML = activePaperQuestions.map((q, idx) => {
    let html = renderPaperQuestionBlock(q, `第 ${idx + 1} 题`);
    const subs = Array.isArray(q.sub_questions) ? q.sub_questions.filter((s) => s && typeof s === 'object') : [];
    if (subs.length) {
      html += '<div class="pq-subs">' + subs.map((s, si) => renderPaperQuestionBlock(s, `子题 (${si + 1})`, true)).join('') + '</div>';
    }
    return html;
  }).join('');
}

export function toggleEditPq(questionId) {
  const view = document.getElementById('pq-view-' + questionId);
  const edit = document.getElementById('pq-edit-' + questionId);
  if (!view || !edit) return;
  const opening = edit.style.display === 'none';
  edit.style.display = opening ? '' : 'none';
  view.style.display = opening ? 'none' : '';
}

export async function savePqEdit(questionId) {
  const edit = document.getElementById('pq-edit-' + questionId);
  if (!edit) return;
  const optionInputs = Array.from(edit.querySelectorAll('.pq-opt-input'));
  let options = null;
  if (optionInputs.length) {
    options = {};
    for (const input of optionInputs) options[input.dataset.key] = input.value;
  }
  const body = {
    content: edit.querySelector('.pq-edit-content').value.trim(),
    options,
    answer: edit.querySelector('.pq-edit-answer').value.trim(),
    analysis: edit.querySelector('.pq-edit-analysis').value.trim(),
  };
  try {
    const path = '/api/v1/exam/papers/' + encodeURIComponent(String(activeManagePaperId)) + '/questions/' + encodeURIComponent(String(questionId));
    const reply = await apiRequest(path, { method: 'PUT', json: body });
    if (!reply.ok) throw new Error(replyDetail(reply.data, '保存失败'));
    showToast('✅ 题目已更新');
    loadPaperQuestions();
  } catch (e) {
    showToast('❌ ' + errorText(e, '保存失败'));
  }
}

export async function removeQuestionFromPaper(questionId) {
  if (!(await askConfirm('确定从本试卷中移出这道题吗？'))) return;
  try {
    const path = '/api/v1/exam/papers/' + encodeURIComponent(String(activeManagePaperId)) + '/questions/' + encodeURIComponent(String(questionId));
    const reply = await apiRequest(path, { method: 'DELETE' });
    if (!reply.ok) throw new Error(replyDetail(reply.data, '移出失败'));
  } catch (e) {
    showToast('❌ ' + errorText(e, '移出失败'));
    return;
  }
  showToast('✅ 已移出题目');
  await loadPaperQuestions();
  await loadMyPapers();
}
