// In-class test: runs the lesson quiz's online exam inside the workbench as a
// fresh anonymous student, one question at a time with a question map and
// an optional countdown, then shows the score and feedback.

import { showToast, escapeHtml, renderMarkdownToHtml, registerModalCloseHook, registerLogoutReset } from './shell.js';
import { apiRequest, replyDetail, errorText } from './service.js';
import { parsePaperOptsObj } from './paper_options.js';
import { idArg } from './drive.js';
import { activePpt, activeQuiz } from './quiz.js';

export const PAGE_GLOBALS = [
  'inAppTestState',
  'openInAppQuizModal', 'startInAppTest', 'startInAppTimer', 'stopInAppTestTimers', 'updateInAppProgress',
  'renderInAppTestQuestion', 'goInAppQuestion', 'onInAppChoice', 'setInAppAnswer', 'submitInAppTest',
  'renderInAppTestResult',
];

const MODAL_ID = 'inapp-test-modal';

function freshState() {
  return {
    examId: null,
    examTitle: '',
    submissionId: null,
    questions: [],
    answers: {},
    currentIdx: 0,
    remainingSec: null,
    timerInterval: null,
  };
}

export let inAppTestState = freshState();
// Each attempt gets a number; closing the dialog or starting again makes a
// pending entry or hand-in answer stale, so it can neither start a countdown
// in a closed dialog nor replace a newer attempt.
let attemptSeq = 0;
let submitting = false;

registerModalCloseHook(MODAL_ID, () => {
  stopInAppTestTimers();
  attemptSeq++;
  submitting = false;
});

registerLogoutReset(() => {
  stopInAppTestTimers();
  attemptSeq++;
  submitting = false;
  inAppTestState = freshState();
  document.getElementById(MODAL_ID).style.display = 'none';
  document.getElementById('inapp-test-title').textContent = '课堂现场测试';
  document.getElementById('inapp-test-progress').textContent = '准备中...';
  setTimerChip(null);
  document.getElementById('inapp-test-body').replaceChildren();
});

function text(v) {
  return v === undefined || v === null ? '' : String(v);
}

function setTimerChip(label) {
  const chip = document.getElementById('inapp-test-timer');
  if (label === null) {
    chip.style.display = 'none';
    return;
  }
  chip.textContent = label;
  chip.style.display = '';
}

function setBody(html) {
  document.getElementById('inapp-test-body').innerHTML = html;
}

export function openInAppQuizModal() {
  const examId = activeQuiz ? activeQuiz.online_exam_id : undefined;
  if (examId === undefined || examId === null || examId === '') {
    showToast('该随堂练习尚未关联在线测试');
    return;
  }
  stopInAppTestTimers();
  inAppTestState = freshState();
  inAppTestState.examId = examId;
  inAppTestState.examTitle = activePpt && activePpt.title ? String(activePpt.title) : '随堂测试';
  document.getElementById('inapp-test-title').textContent = inAppTestState.examTitle + ' · 现场测试';
  document.getElementById(MODAL_ID).style.display = 'flex';
  return startInAppTest();
}

// "dt_", the time in base 36, "_" and six random base-36 characters.
function newStudentKey() {
  const digits = '0123456789abcdefghijklmnopqrstuvwxyz';
  const bytes = new Uint8Array(6);
  crypto.getRandomValues(bytes);
  let tail = '';
  for (const b of bytes) tail += digits[b % 36];
  return 'dt_' + Date.now().toString(36) + '_' + tail;
}

function examPath(suffix) {
  return '/api/v1/online-exams/' + encodeURIComponent(String(inAppTestState.examId)) + suffix;
}

export async function startInAppTest() {
  stopInAppTestTimers();
  const seq = ++attemptSeq;
  submitting = false;
  if (inAppTestState.examId === null || inAppTestState.examId === undefined) return;
  setTimerChip(null);
  document.getElementById('inapp-test-progress').textContent = '正在准备题目...';
  setBody('<div class="inapp-wait">⏳ 正在进入答题界面...</div>');
  try {
    const reply = await apiRequest(examPath('/enter'), {
      method: 'POST',
      auth: false,
      json: { student_key: newStudentKey(), student_name: '课堂现场测试', school_name: '', class_name: '', exam_number: '', passcode: '' },
    });
    if (seq !== attemptSeq) return;
    if (!reply.ok) throw new Error(replyDetail(reply.data, '进入现场测试失败'));
    const data = reply.data;
    const st = inAppTestState;
    st.submissionId = data.submission_id === undefined ? null : data.submission_id;
    st.questions = Array.isArray(data.questions) ? data.questions.filter((q) => q && typeof q === 'object') : [];
    st.answers = {};
    st.currentIdx = 0;
    st.remainingSec = readSeconds(data.remaining_seconds);
    if (!st.questions.length) {
      setBody('<div class="dt-empty">暂无测试题目</div>');
      return;
    }
    renderInAppTestQuestion();
    startInAppTimer();
  } catch (e) {
    if (seq !== attemptSeq) return;
    setBody('<div class="inapp-error">❌ ' + escapeHtml(errorText(e, '加载测试失败')) + '</div>');
  }
}

function readSeconds(v) {
  if (v === undefined || v === null || v === '') return null;
  const n = Number(v);
  return Number.isFinite(n) ? Math.floor(n) : null;
}

function countdownText(seconds) {
  const s = Math.max(0, Math.floor(Number(seconds) || 0));
  const pad = (n) => String(n).padStart(2, '0');
  return '⏱️ ' + pad(Math.floor(s / 60)) + ':' + pad(s % 60);
}

export function startInAppTimer() {
  stopInAppTestTimers();
  const st = inAppTestState;
  if (st.remainingSec === null || st.remainingSec === undefined) {
    setTimerChip(null);
    return;
  }
  const tick = () => {
    setTimerChip(countdownText(st.remainingSec));
    if (st.remainingSec <= 0) {
      stopInAppTestTimers();
      submitInAppTest();
      return;
    }
    st.remainingSec -= 1;
  };
  tick();
  // A zero-second test is handed in by the first tick.
  if (!submitting) st.timerInterval = setInterval(tick, 1000);
}

export function stopInAppTestTimers() {
  if (inAppTestState.timerInterval !== null) clearInterval(inAppTestState.timerInterval);
  inAppTestState.timerInterval = null;
}

function answeredCount() {
  return Object.values(inAppTestState.answers).filter((a) => String(a).trim() !== '').length;
}

export function updateInAppProgress() {
  const st = inAppTestState;
  document.getElementById('inapp-test-progress').textContent = '已答 ' + answeredCount() + ' / ' + st.questions.length
    + ' 题 · 第 ' + (st.currentIdx + 1) + ' 题';
}

const OPTION_LETTER = /^([A-Ha-h])(?:[.、:]|\s)/;

// Each choice's shown text and the letter it stands for.
function testChoices(options) {
  const map = parsePaperOptsObj(options);
  let texts = [];
  if (map) texts = Object.entries(map).map(([k, v]) => k + '. ' + text(v));
  else if (Array.isArray(options)) texts = options.map((o) => (o !== null && typeof o === 'object' ? JSON.stringify(o) : text(o)));
  return texts.map((t, i) => {
    const m = OPTION_LETTER.exec(t);
    return { text: t, value: m ? m[1].toUpperCase() : String.fromCharCode(65 + i) };
  });
}

function isMultiple(q) {
  return text(q.question_type).includes('多选');
}

function isJudge(q) {
  return text(q.question_type).includes('判断');
}

function choiceRow(name, type, value, label, checked, handler) {
  return '<label class="inapp-choice' + (checked ? ' inapp-choice-on' : '') + '">'
    + '<input type="' + type + '" name="' + name + '" value="' + escapeHtml(value) + '"' + (checked ? ' checked' : '')
    + ' onchange="' + handler + '"><span>' + escapeHtml(label) + '</span></label>';
}

function answerInputsHtml(q, idx) {
  const id = idArg(q.question_id);
  const saved = text(inAppTestState.answers[String(q.question_id)]);
  const name = 'inapp-q-' + idx;
  const choices = testChoices(q.options);
  if (choices.length) {
    const multi = isMultiple(q);
    const chosen = multi ? saved.split(',').map((s) => s.trim().toUpperCase()) : [saved.trim().toUpperCase()];
    return '<div class="inapp-choices" id="inapp-choices">' + choices.map((c) => choiceRow(name, multi ? 'checkbox' : 'radio',
      c.value, c.text, chosen.includes(c.value), 'onInAppChoice(' + id + ', ' + multi + ')')).join('') + '</div>';
  }
  if (isJudge(q)) {
    return '<div class="inapp-choices" id="inapp-choices">' + ['对', '错'].map((v) => choiceRow(name, 'radio', v, v, saved === v,
      'onInAppChoice(' + id + ', false)')).join('') + '</div>';
  }
  return '<textarea class="inapp-text-answer" id="inapp-text-answer" rows="4" placeholder="请输入答案..." oninput="setInAppAnswer('
    + id + ', this.value)">' + escapeHtml(saved) + '</textarea>';
}

function mapButtonsHtml() {
  const st = inAppTestState;
  return st.questions.map((q, i) => {
    const done = text(st.answers[String(q.question_id)]).trim() !== '';
    const cls = i === st.currentIdx ? ' inapp-map-current' : (done ? ' inapp-map-done' : '');
    return '<button type="button" class="inapp-map-btn' + cls + '" data-qid="' + escapeHtml(text(q.question_id))
      + '" onclick="goInAppQuestion(' + i + ')">' + (i + 1) + '</button>';
  }).join('');
}

export function renderInAppTestQuestion() {
  const st = inAppTestState;
  const q = st.questions[st.currentIdx];
  if (!q) return;
  updateInAppProgress();
  const total = st.questions.length;
  const no = st.currentIdx + 1;
  const last = st.currentIdx === total - 1;
  const image = q.image_url ? '<img class="inapp-q-image" src="' + escapeHtml(text(q.image_url)) + '" alt="题目图片">' : '';
  setBody('<div class="inapp-topbar"><div class="inapp-map">' + mapButtonsHtml() + '</div>'
    + '<button type="button" class="btn btn-primary" onclick="submitInAppTest()">✅ 交卷出分</button></div>'
    + '<div class="card inapp-q-card">'
    + '<div class="inapp-q-head"><div><b>第 ' + no + ' / ' + total + ' 题</b> '
    + '<span class="dt-badge dt-badge-info">' + escapeHtml(text(q.question_type) || '练习题') + '</span></div>'
    + '<div class="inapp-q-score">' + escapeHtml(text(q.score || 0)) + ' 分</div></div>'
    + '<div class="qb-md inapp-q-stem">' + renderMarkdownToHtml(q.content) + '</div>'
    + image
    + answerInputsHtml(q, st.currentIdx)
    + '</div>'
    + '<div class="inapp-bottom">'
    + '<button type="button" class="btn btn-secondary" onclick="goInAppQuestion(' + (st.currentIdx - 1) + ')"' + (st.currentIdx === 0 ? ' disabled' : '') + '>⬅️ 上一题</button>'
    + '<span class="inapp-bottom-count">第 ' + no + ' / ' + total + ' 题</span>'
    + (last
      ? '<button type="button" class="btn btn-primary" onclick="submitInAppTest()">✅ 提交并查看结果</button>'
      : '<button type="button" class="btn btn-blue" onclick="goInAppQuestion(' + (st.currentIdx + 1) + ')">下一题 ➡️</button>')
    + '</div>');
}

export function goInAppQuestion(idx) {
  const i = Number(idx);
  if (!Number.isInteger(i) || i < 0 || i >= inAppTestState.questions.length) return;
  inAppTestState.currentIdx = i;
  renderInAppTestQuestion();
}

export function onInAppChoice(qid, isMulti) {
  const box = document.getElementById('inapp-choices');
  if (!box) return;
  const inputs = Array.from(box.querySelectorAll('input'));
  const value = isMulti
    ? inputs.filter((el) => el.checked).map((el) => el.value).join(',')
    : (inputs.find((el) => el.checked) || { value: '' }).value;
  setInAppAnswer(qid, value);
  renderInAppTestQuestion();
}

export function setInAppAnswer(qid, val) {
  const key = String(qid);
  const value = val === undefined || val === null ? '' : String(val);
  if (value.trim() === '') delete inAppTestState.answers[key];
  else inAppTestState.answers[key] = value;
  updateInAppProgress();
  // The map shows the question as answered without rebuilding the text box.
  const idx = inAppTestState.questions.findIndex((q) => String(q.question_id) === key);
  const btn = document.querySelectorAll('#inapp-test-body .inapp-map-btn')[idx];
  if (btn && idx !== inAppTestState.currentIdx) btn.classList.toggle('inapp-map-done', value.trim() !== '');
}

export async function submitInAppTest() {
  stopInAppTestTimers();
  const st = inAppTestState;
  if (submitting || st.examId === null || st.examId === undefined) return;
  submitting = true;
  const seq = attemptSeq;
  let errorMsg = null;
  let result = null;
  try {
    const reply = await apiRequest(examPath('/submit'), {
      method: 'POST',
      auth: false,
      json: { submission_id: st.submissionId, answers: { ...st.answers } },
    });
    if (!reply.ok) errorMsg = replyDetail(reply.data, '交卷失败');
    else result = reply.data;
  } catch (e) {
    errorMsg = errorText(e, '交卷失败');
  }
  if (seq !== attemptSeq) return;
  submitting = false;
  if (errorMsg !== null) {
    showToast('❌ ' + errorMsg);
    return;
  }
  renderInAppTestResult(result);
}

function detailCardHtml(d, i) {
  let badge = '<span class="dt-badge dt-badge-muted">参考作答</span>';
  if (d.is_correct === true) badge = '<span class="dt-badge dt-badge-on">正确 +' + escapeHtml(text(d.score)) + '分</span>';
  else if (d.is_correct === false) badge = '<span class="dt-badge dt-badge-off">错误 0分</span>';
  const explanation = text(d.explanation);
  return '<div class="q-item inapp-detail">'
    + '<div class="inapp-detail-head"><b>第 ' + (i + 1) + ' 题</b> ' + badge + '</div>'
    + '<div class="qb-md">' + renderMarkdownToHtml(d.content) + '</div>'
    + '<div class="inapp-detail-line">作答结果：' + escapeHtml(text(d.student_answer) || '未作答') + '</div>'
    + '<div class="inapp-detail-line">参考答案：' + escapeHtml(text(d.correct_answer) || '无') + '</div>'
    + (explanation ? '<div class="inapp-detail-line inapp-detail-explain">解析：' + escapeHtml(explanation) + '</div>' : '')
    + '</div>';
}

export function renderInAppTestResult(data) {
  const r = data && typeof data === 'object' ? data : {};
  stopInAppTestTimers();
  setTimerChip(null);
  const score = r.total_score ?? 0;
  const max = r.max_score ?? 0;
  document.getElementById('inapp-test-progress').textContent = '已完成 · 得分 ' + score + ' / ' + max;
  const details = Array.isArray(r.details) ? r.details.filter((d) => d && typeof d === 'object') : [];
  setBody('<div class="card inapp-summary">'
    + '<div class="inapp-summary-title">' + escapeHtml(inAppTestState.examTitle) + '</div>'
    + '<div class="inapp-summary-score"><span class="inapp-score-big">' + escapeHtml(text(score)) + '</span>'
    + '<span class="inapp-score-max">/' + escapeHtml(text(max)) + ' 分</span></div>'
    + '<div class="inapp-summary-line">答对 ' + escapeHtml(text(r.correct_count || 0)) + ' / ' + escapeHtml(text(r.total_questions || 0))
    + ' 题 · 用时 ' + escapeHtml(text(r.time_spent || 0)) + ' 秒</div>'
    + '<button type="button" class="btn btn-blue" onclick="startInAppTest()">🔄 重新答题</button>'
    + '</div>'
    + (!r.show_answer || !details.length
      ? '<div class="dt-empty">已完成提交。</div>'
      : details.map(detailCardHtml).join('')));
}
