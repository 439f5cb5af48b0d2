// Lesson quiz of a drive presentation: the QR code and paper code students
// scan, a new AI batch, editing the questions, the Word download, and the
// entry to the in-class test.

import { API_BASE, invoke, showToast, escapeHtml, registerLogoutReset } from './shell.js';
import { apiRequest, replyDetail, errorText } from './service.js';
import { parsePaperOptsObj } from './paper_options.js';
import { cleanDesktopFileName } from './desktop_files.js';
import { findPpt, idArg, loadMyPpts } from './drive.js';

export const PAGE_GLOBALS = [
  'activePpt', 'activeQuiz',
  'openQuizModal', 'loadQuizForModal', 'toggleQuizQuestionsPanel', 'renderQuizQuestions',
  'toggleEditQuestion', 'saveEditQuestion', 'downloadQuizWord',
];

export let activePpt = null;
export let activeQuiz = null;
// Each load gets a number; only the newest load's reply is shown (two quick
// "换一批" end with the second batch's QR code and paper code).
let quizLoadSeq = 0;
let downloading = false;

const SOURCE_TEXT = { existing_bank: '已自动匹配题库', linked_paper: '已关联随堂试卷' };

registerLogoutReset(() => {
  quizLoadSeq++;
  activePpt = null;
  activeQuiz = null;
  document.getElementById('quiz-modal').style.display = 'none';
  document.getElementById('quiz-title').textContent = '随堂练习';
  document.getElementById('quiz-subtitle').textContent = '';
  document.getElementById('quiz-loading').style.display = 'none';
  document.getElementById('quiz-content').style.display = 'none';
  setQrImage('');
  document.getElementById('quiz-paper-code').textContent = '';
  document.getElementById('quiz-question-list').replaceChildren();
  toggleQuizQuestionsPanel(false);
});

function quizSourceText(source) {
  return SOURCE_TEXT[source] || 'AI 智能生成';
}

export function openQuizModal(pptId) {
  const ppt = findPpt(pptId);
  if (!ppt) return;
  activePpt = ppt;
  document.getElementById('quiz-title').textContent = (ppt.title == null ? '' : String(ppt.title)) + ' · 随堂练习';
  document.getElementById('quiz-modal').style.display = 'flex';
  toggleQuizQuestionsPanel(false);
  return loadQuizForModal(false);
}

function setQrImage(src) {
  const img = document.getElementById('quiz-qr-img');
  if (src) {
    img.src = src;
    img.style.display = '';
  } else {
    img.removeAttribute('src');
    img.style.display = 'none';
  }
}

export async function loadQuizForModal(forceAi) {
  if (!activePpt) return;
  const seq = ++quizLoadSeq;
  const ppt = activePpt;
  const loading = document.getElementById('quiz-loading');
  const content = document.getElementById('quiz-content');
  loading.textContent = '⏳ 正在加载随堂练习...';
  loading.style.display = 'block';
  content.style.display = 'none';
  toggleQuizQuestionsPanel(false);

  const base = '/api/v1/desktop/ppts/' + encodeURIComponent(String(ppt.id));
  try {
    const reply = forceAi === true
      ? await apiRequest(base + '/auto-quiz', { method: 'POST', json: { question_count: 5, force_ai: true } })
      : await apiRequest(base + '/quiz', { headers: { 'Content-Type': 'application/json' } });
    if (seq !== quizLoadSeq) return;
    // A success without a readable record is no quiz either.
    if (!reply.ok || !reply.readable) throw new Error(replyDetail(reply.data, '加载失败'));
    const quiz = reply.data;
    activeQuiz = quiz;
    let qrUrl = '';
    if (quiz.paper_id !== undefined && quiz.paper_id !== null && quiz.paper_id !== '') {
      // A refused or unreadable QR answer leaves the square empty; an
      // unreachable service fails the load.
      const qr = await apiRequest('/api/v1/wechat/qrcode/' + encodeURIComponent(String(quiz.paper_id)), { auth: false });
      if (seq !== quizLoadSeq) return;
      if (qr.data && typeof qr.data.qrcode_url === 'string') qrUrl = qr.data.qrcode_url;
    }
    loading.style.display = 'none';
    content.style.display = '';
    document.getElementById('quiz-subtitle').textContent = '课题：' + (quiz.lesson_topic == null ? '' : String(quiz.lesson_topic))
      + ' · ' + quizSourceText(quiz.source);
    document.getElementById('quiz-paper-code').textContent = quiz.paper_code == null ? '' : String(quiz.paper_code);
    setQrImage(qrUrl);
    renderQuizQuestions();
    // The service may have linked a paper to the presentation.
    loadMyPpts();
  } catch (e) {
    if (seq !== quizLoadSeq) return;
    loading.textContent = '❌ ' + errorText(e, '加载失败');
    loading.style.display = 'block';
    content.style.display = 'none';
  }
}

export function toggleQuizQuestionsPanel(forceShow) {
  const panel = document.getElementById('quiz-questions-panel');
  const open = typeof forceShow === 'boolean' ? forceShow : panel.style.display === 'none';
  panel.style.display = open ? '' : 'none';
  document.getElementById('quiz-edit-label').textContent = open ? '收起' : '编辑';
}

function quizQuestions() {
  return activeQuiz && Array.isArray(activeQuiz.questions) ? activeQuiz.questions : [];
}

function questionIndex(qid) {
  return quizQuestions().findIndex((q) => q && String(q.id) === String(qid));
}

function text(v) {
  return v === undefined || v === null ? '' : String(v);
}

function optionLinesHtml(q) {
  const map = parsePaperOptsObj(q.options);
  let lines = [];
  if (map) lines = Object.entries(map).map(([k, v]) => k + '. ' + text(v));
  else if (Array.isArray(q.options)) lines = q.options.map((o) => (o !== null && typeof o === 'object' ? JSON.stringify(o) : text(o)));
  return lines.map((l) => '<div class="quiz-q-option">' + escapeHtml(l) + '</div>').join('');
}

function optionEditHtml(q, i) {
  const map = parsePaperOptsObj(q.options);
  if (!map) return '';
  return '<div class="quiz-edit-label">选项：</div>'
    + Object.entries(map).map(([k, v]) => '<div class="quiz-edit-option"><b>' + escapeHtml(k) + '</b>'
      + '<input type="text" class="search-input quiz-opt-input" data-key="' + escapeHtml(k) + '" data-qi="' + i + '" value="' + escapeHtml(text(v)) + '"></div>').join('');
}

function questionCardHtml(q, i) {
  const id = idArg(q.id);
  const analysis = text(q.analysis);
  return '<div class="q-item quiz-q-card" id="quiz-q-' + i + '">'
    + '<div class="quiz-q-head"><b>第 ' + (i + 1) + ' 题 [' + escapeHtml(text(q.type)) + ']</b>'
    + '<button type="button" class="btn btn-secondary btn-sm" onclick="toggleEditQuestion(' + id + ')">✏️ 编辑</button></div>'
    + '<div class="quiz-q-view" id="quiz-q-view-' + i + '">'
    + '<div class="quiz-q-stem">' + escapeHtml(text(q.content)) + '</div>'
    + optionLinesHtml(q)
    + '<div class="quiz-q-answer">答案：<b>' + escapeHtml(text(q.answer)) + '</b>'
    + (analysis ? ' | 解析：' + escapeHtml(analysis) : '') + '</div>'
    + '</div>'
    + '<div class="quiz-q-edit" id="quiz-q-edit-' + i + '" style="display:none">'
    + '<div class="quiz-edit-label">题干：</div><textarea class="quiz-edit-box" id="quiz-q-content-' + i + '" rows="2">' + escapeHtml(text(q.content)) + '</textarea>'
    + optionEditHtml(q, i)
    + '<div class="quiz-edit-label">答案：</div><input type="text" class="search-input quiz-edit-line" id="quiz-q-answer-' + i + '" value="' + escapeHtml(text(q.answer)) + '">'
    + '<div class="quiz-edit-label">解析：</div><textarea class="quiz-edit-box" id="quiz-q-analysis-' + i + '" rows="2">' + escapeHtml(analysis) + '</textarea>'
    + '<div class="quiz-edit-actions">'
    + '<button type="button" class="btn btn-primary btn-sm" id="quiz-q-save-' + i + '" onclick="saveEditQuestion(' + id + ')">保存</button>'
    + '<button type="button" class="btn btn-secondary btn-sm" onclick="toggleEditQuestion(' + id + ')">取消</button>'
    + '</div></div></div>';
}

export function renderQuizQuestions() {
  const list = document.getElementById('quiz-question-list');
  const qs = quizQuestions();
  if (!qs.length) {
    list.innerHTML = '<div class="dt-empty">暂无题目</div>';
    return;
  }
  list.innerHTML = qs.map((q, i) => questionCardHtml(q && typeof q === 'object' ? q : {}, i)).join('');
}

export function toggleEditQuestion(qid) {
  const i = questionIndex(qid);
  if (i < 0) return;
  const view = document.getElementById('quiz-q-view-' + i);
  const edit = document.getElementById('quiz-q-edit-' + i);
  if (!view || !edit) return;
  const editing = edit.style.display === 'none';
  edit.style.display = editing ? '' : 'none';
  view.style.display = editing ? 'none' : '';
}

export async function saveEditQuestion(qid) {
  const i = questionIndex(qid);
  if (i < 0) return;
  const card = document.getElementById('quiz-q-' + i);
  if (!card) return;
  const content = document.getElementById('quiz-q-content-' + i).value.trim();
  const answer = document.getElementById('quiz-q-answer-' + i).value.trim();
  const analysis = document.getElementById('quiz-q-analysis-' + i).value.trim();
  const boxes = card.querySelectorAll('.quiz-opt-input');
  let options = null;
  if (boxes.length) {
    options = {};
    // Option texts are kept exactly as typed.
    for (const box of boxes) options[box.dataset.key] = box.value;
  }
  const quiz = activeQuiz;
  const save = document.getElementById('quiz-q-save-' + i);
  if (save) save.disabled = true;
  let ok = false;
  try {
    const reply = await apiRequest('/api/v1/desktop/questions/' + encodeURIComponent(String(qid)), {
      method: 'PUT',
      json: { content, options, answer, analysis },
    });
    ok = reply.ok;
  } catch (_) {
    ok = false;
  }
  if (save) save.disabled = false;
  if (!ok) {
    showToast('❌ 保存失败');
    return;
  }
  // The dialog may show another quiz by now; the saved one is still updated.
  const q = quiz && Array.isArray(quiz.questions) ? quiz.questions.find((x) => x && String(x.id) === String(qid)) : null;
  if (q) {
    q.content = content;
    q.answer = answer;
    q.analysis = analysis;
    if (options) q.options = options;
  }
  if (quiz === activeQuiz) renderQuizQuestions();
  showToast('✅ 题目修改已保存');
}

function quizWordFileName(title) {
  const name = title === undefined || title === null || title === '' ? '随堂练习' : String(title);
  return cleanDesktopFileName(name) + '.docx';
}

export async function downloadQuizWord() {
  const quiz = activeQuiz;
  if (!quiz || quiz.paper_id === undefined || quiz.paper_id === null || quiz.paper_id === '' || downloading) return;
  const btn = document.getElementById('quiz-download-btn');
  const label = document.getElementById('quiz-download-label');
  downloading = true;
  btn.disabled = true;
  label.textContent = '下载中...';
  try {
    if (invoke) {
      const filename = quizWordFileName(activePpt && activePpt.title);
      const url = API_BASE + '/api/v1/papers/' + encodeURIComponent(String(quiz.paper_id)) + '/export/word';
      try {
        const path = await invoke('download_file_to_downloads', { url, filename });
        showToast('✅ Word 已保存并打开：' + text(path));
      } catch (e) {
        showToast('❌ ' + errorText(e, '下载失败'));
      }
    }
  } finally {
    downloading = false;
    btn.disabled = false;
    label.textContent = '下载';
  }
}
