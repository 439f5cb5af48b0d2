// Online exams: the list with search and student links, the create/edit
// dialog, publishing/hiding and deletion.

import { API_BASE, showToast, escapeHtml, closeModal, switchTab, registerTabLoader, registerLogoutReset } from './shell.js';
import { apiRequest, replyDetail, errorText } from './service.js';
import { copyDesktopText } from './desktop_files.js';
import { myPapersList, loadMyPapers } from './papers.js';
import { jsArg, askConfirm, showModal, hideModal, countText, text, sameId } from './ui_helpers.js';

export const PAGE_GLOBALS = [
  'onlineExamsList', 'loadExamsPage', 'loadExams', 'renderExamsList', 'copyStudentExamPortal', 'copyExamTakeLink',
  'openCreateExamModal', 'openEditExamModal', 'saveExamForm', 'toggleExamStatus', 'deleteOnlineExam',
];

export let onlineExamsList = [];
let examsLoadSeq = 0;

const ACCESS_BADGES = { direct: '直接进入', fill_info: '填写信息', login_verify: '名单验证' };
const DEFAULT_DURATION = 45;

registerTabLoader('exams', loadExamsPage);

registerLogoutReset(() => {
  examsLoadSeq++;
  onlineExamsList = [];
  hideModal('exam-form-modal');
  document.getElementById('exam-form').reset();
  document.getElementById('ex-f-id').value = '';
  document.getElementById('ex-f-paper-id').innerHTML = '';
  document.getElementById('exams-search-input').value = '';
  document.getElementById('exams-list-container').innerHTML = '<div class="center-muted">正在加载在线考试...</div>';
});

export function findExam(id) {
  return onlineExamsList.find((x) => x && sameId(x.id, id));
}

export function loadExamsPage() {
  return Promise.all([loadMyPapers(true), loadExams()]);
}

export async function loadExams() {
  const seq = ++examsLoadSeq;
  const box = document.getElementById('exams-list-container');
  if (!onlineExamsList.length) box.innerHTML = '<div class="center-muted">正在加载在线考试...</div>';
  let reply = null;
  try {
    reply = await apiRequest('/api/v1/online-exams/my-list');
  } catch (_) {
    reply = null;
  }
  if (seq !== examsLoadSeq) return;
  if (!reply || !reply.ok || !Array.isArray(reply.data)) {
    box.innerHTML = '<div class="center-error">加载在线考试失败</div>';
    return;
  }
  onlineExamsList = reply.data.filter((x) => x && typeof x === 'object');
  renderExamsList();
}

function examsFiltered() {
  const kw = document.getElementById('exams-search-input').value.trim().toLowerCase();
  if (!kw) return onlineExamsList.slice();
  return onlineExamsList.filter((x) => text(x.title).toLowerCase().includes(kw) || text(x.paper_code).toLowerCase().includes(kw));
}

export function renderExamsList() {
  const box = document.getElementById('exams-list-container');
  const list = examsFiltered();
  if (!list.length) {
    box.innerHTML = '<div class="dt-empty">' + (onlineExamsList.length
      ? '没有匹配的在线考试'
      : '暂未发布在线考试，点击右上角「+ 创建在线考试」即可从您的试卷快速发布。') + '</div>';
    return;
  }
  box.innerHTML = list.map(examCardHtml).join('');
}

function examCardHtml(x) {
  const id = jsArg(x.id);
  const published = Number(x.status) === 1;
  const code = text(x.paper_code);
  const access = text(x.access_mode);
  const codeArg = jsArg(code);
  const badges = [
    published ? '<span class="dt-badge dt-badge-on">已发布</span>' : '<span class="dt-badge dt-badge-muted">已隐藏</span>',
    '<span class="dt-badge dt-badge-info">' + (x.exam_type === 'practice' ? '课后练习' : '正式考试') + '</span>',
    '<span class="dt-badge dt-badge-info">' + escapeHtml(ACCESS_BADGES[access] || access) + '</span>',
    '<span class="dt-badge dt-badge-info">' + (x.timing_mode === 'flexible' ? '按开始计时' : '统一时段') + ' · ' + escapeHtml(countText(x.duration)) + '分钟</span>',
  ];
  const meta = [
    '<span>试卷码：<b class="exam-code" title="点击复制" onclick="copyDesktopText(' + codeArg + ', \'已复制试卷码\')">' + (escapeHtml(code) || '无') + '</b></span>',
    '<span>题目：' + escapeHtml(countText(x.question_count)) + ' 题</span>',
    '<span>交卷数：' + escapeHtml(countText(x.submission_count)) + '（网页 ' + escapeHtml(countText(x.web_submission_count))
      + ' / 小程序 ' + escapeHtml(countText(x.mp_submission_count)) + '）</span>',
  ];
  if (access === 'login_verify') meta.push('<span>名单：' + escapeHtml(countText(x.roster_count)) + ' 人</span>');
  return '<div class="dt-item-card">'
    + '<div class="dt-item-main">'
    + '<div class="exam-badges">' + badges.join('') + '</div>'
    + '<div class="dt-item-title">' + escapeHtml(text(x.title)) + '</div>'
    + '<div class="dt-item-meta">' + meta.join('') + '</div>'
    + '</div>'
    + '<div class="dt-item-actions">'
    + '<button type="button" class="btn btn-primary btn-sm" onclick="openExamScoresModal(' + id + ')">📊 成绩统计/下载</button>'
    + '<button type="button" class="btn btn-secondary btn-sm" onclick="openExamRosterModal(' + id + ')">👥 学生名单</button>'
    + '<button type="button" class="btn btn-secondary btn-sm" onclick="openEditExamModal(' + id + ')">⏱️ 设置</button>'
    + '<button type="button" class="btn btn-secondary btn-sm" onclick="copyExamTakeLink(' + id + ')">🔗 复制链接</button>'
    + '<button type="button" class="btn btn-secondary btn-sm" onclick="toggleExamStatus(' + id + ')">' + (published ? '隐藏' : '发布') + '</button>'
    + '<button type="button" class="btn btn-danger-ghost btn-sm" onclick="deleteOnlineExam(' + id + ')">删除</button>'
    + '</div></div>';
}

export function copyStudentExamPortal() {
  return copyDesktopText(API_BASE + '/static/online-exam.html', '已复制学生考试入口链接');
}

export function copyExamTakeLink(examId) {
  return copyDesktopText(API_BASE + '/static/online-exam-take.html?id=' + encodeURIComponent(String(examId)), '已复制学生答题链接');
}

const field = (id) => document.getElementById(id);

// A select keeps its default when the service sent a value it does not offer.
function setSelect(id, value, fallback) {
  const el = field(id);
  const wanted = text(value);
  el.value = Array.from(el.options).some((o) => o.value === wanted) ? wanted : fallback;
}

// "2025-03-01 08:30:00" → "2025-03-01T08:30", the local date-time field's form.
export function examTimeFieldValue(v) {
  if (!v) return '';
  return String(v).slice(0, 16).replace(' ', 'T');
}

function setPaperGroup(creating) {
  field('ex-f-paper-group').style.display = creating ? '' : 'none';
  // A disabled field takes no part in the form check.
  field('ex-f-paper-id').disabled = !creating;
}

export async function openCreateExamModal() {
  if (!myPapersList.length) await loadMyPapers(true);
  if (!myPapersList.length) {
    showToast('您还没有试卷，请先在「AI 科学题库」选题并推送生成试卷！');
    switchTab('bank', document.getElementById('nav-bank'));
    return;
  }
  field('exam-modal-title').textContent = '创建在线考试';
  field('ex-f-id').value = '';
  setPaperGroup(true);
  field('ex-f-paper-id').innerHTML = myPapersList.map((p) => '<option value="' + escapeHtml(text(p.id)) + '">'
    + escapeHtml(`${text(p.title)} (${countText(p.question_count)}题 · 码:${text(p.paper_code) || '无'})`) + '</option>').join('');
  field('ex-f-paper-id').selectedIndex = 0;
  field('ex-f-title').value = text(myPapersList[0].title);
  field('ex-f-type').value = 'exam';
  field('ex-f-access').value = 'direct';
  field('ex-f-timing').value = 'fixed';
  field('ex-f-duration').value = String(DEFAULT_DURATION);
  field('ex-f-start').value = '';
  field('ex-f-end').value = '';
  field('ex-f-order').value = 'sequential';
  field('ex-f-retake').checked = false;
  field('ex-f-show-ans').checked = true;
  showModal('exam-form-modal');
}

export function openEditExamModal(examId) {
  const x = findExam(examId);
  if (!x) return;
  field('exam-modal-title').textContent = '编辑考试设置';
  field('ex-f-id').value = text(x.id);
  setPaperGroup(false);
  field('ex-f-title').value = text(x.title);
  setSelect('ex-f-type', x.exam_type, 'exam');
  setSelect('ex-f-access', x.access_mode, 'direct');
  setSelect('ex-f-timing', x.timing_mode, 'fixed');
  field('ex-f-duration').value = String(Number(x.duration) || DEFAULT_DURATION);
  field('ex-f-start').value = examTimeFieldValue(x.start_time);
  field('ex-f-end').value = examTimeFieldValue(x.end_time);
  setSelect('ex-f-order', x.question_order, 'sequential');
  field('ex-f-retake').checked = Boolean(x.allow_retake);
  field('ex-f-show-ans').checked = Boolean(x.show_answer);
  showModal('exam-form-modal');
}

// The exam body, members in the order the service documents them.
function examFormBody() {
  const duration = parseInt(field('ex-f-duration').value, 10);
  return {
    title: field('ex-f-title').value.trim(),
    exam_type: field('ex-f-type').value,
    access_mode: field('ex-f-access').value,
    timing_mode: field('ex-f-timing').value,
    duration: Number.isNaN(duration) ? DEFAULT_DURATION : duration,
    start_time: field('ex-f-start').value || null,
    end_time: field('ex-f-end').value || null,
    question_order: field('ex-f-order').value,
    allow_retake: field('ex-f-retake').checked,
    show_answer: field('ex-f-show-ans').checked,
  };
}

export async function saveExamForm() {
  if (!field('exam-form').reportValidity()) return;
  const examId = field('ex-f-id').value;
  const body = examFormBody();
  let request;
  if (examId) {
    request = apiRequest('/api/v1/online-exams/' + encodeURIComponent(examId), { method: 'PATCH', json: body });
  } else {
    body.paper_id = parseInt(field('ex-f-paper-id').value, 10);
    request = apiRequest('/api/v1/online-exams/create', { method: 'POST', json: body });
  }
  // One press, one exam: the button waits for the answer.
  const button = field('ex-f-save-btn');
  button.disabled = true;
  try {
    const reply = await request;
    if (!reply.ok) throw new Error(replyDetail(reply.data, '保存失败'));
    closeModal('exam-form-modal');
    showToast(examId ? '✅ 考试设置已更新' : '✅ 在线考试创建成功');
    loadExams();
  } catch (e) {
    showToast('❌ ' + errorText(e, '保存失败'));
  } finally {
    button.disabled = false;
  }
}

export async function toggleExamStatus(examId) {
  try {
    const reply = await apiRequest('/api/v1/online-exams/' + encodeURIComponent(String(examId)) + '/toggle-status', { method: 'POST' });
    if (!reply.ok) throw new Error('操作失败');
  } catch (e) {
    showToast('❌ ' + errorText(e, '操作失败'));
    return;
  }
  showToast('✅ 状态已更新');
  loadExams();
}

export async function deleteOnlineExam(examId) {
  if (!(await askConfirm('确定删除该在线考试吗？'))) return;
  try {
    const reply = await apiRequest('/api/v1/online-exams/' + encodeURIComponent(String(examId)), { method: 'DELETE' });
    if (!reply.ok) throw new Error('删除失败');
  } catch (e) {
    showToast('❌ ' + errorText(e, '删除失败'));
    return;
  }
  showToast('✅ 在线考试已删除');
  loadExams();
}
