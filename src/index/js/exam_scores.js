// The scores dialog of one exam: statistics, every hand-in (web pages and
// mini program), resetting a web hand-in and the CSV download.

import { showToast, escapeHtml, registerLogoutReset } from './shell.js';
import { apiRequest, errorText } from './service.js';
import { saveBlobToDesktop } from './desktop_files.js';
import { loadExams } from './exams.js';
import { jsArg, askConfirm, showModal, hideModal, fetchServiceFile, countText, text } from './ui_helpers.js';

export const PAGE_GLOBALS = ['activeScoresExamId', 'openExamScoresModal', 'deleteExamSubmission', 'downloadExamScoresCsv'];

export let activeScoresExamId = null;
let scoresLoadSeq = 0;

const SCORE_COLUMNS = 9;
const STAT_BOXES = [
  ['total_submissions', '参考人次', ''],
  ['avg_score', '平均分', ''],
  ['max_score', '最高分', ''],
  ['min_score', '最低分', ''],
  ['pass_rate', '及格率', '%'],
];

registerLogoutReset(() => {
  scoresLoadSeq++;
  activeScoresExamId = null;
  hideModal('exam-scores-modal');
  document.getElementById('ex-scores-title').textContent = '成绩统计与导出';
  document.getElementById('ex-scores-stats').innerHTML = '';
  document.getElementById('ex-scores-tbody').innerHTML = '';
});

function tableNote(message, cls = 'ex-table-note') {
  return '<tr><td colspan="' + SCORE_COLUMNS + '" class="' + cls + '">' + escapeHtml(message) + '</td></tr>';
}

function statsHtml(stats) {
  const s = stats && typeof stats === 'object' ? stats : {};
  return STAT_BOXES.map(([key, label, unit]) => '<div class="ex-stat">'
    + '<div class="ex-stat-value">' + escapeHtml(countText(s[key]) + unit) + '</div>'
    + '<div class="ex-stat-label">' + label + '</div></div>').join('');
}

function schoolClassText(sub) {
  const parts = [text(sub.school_name), text(sub.class_name)].filter(Boolean);
  return parts.length ? parts.join(' / ') : '-';
}

function submissionRowHtml(examId, sub) {
  const args = jsArg(examId) + ', ' + jsArg(sub.id);
  const action = sub.source === 'web'
    ? '<button type="button" class="btn btn-danger-ghost btn-sm" onclick="deleteExamSubmission(' + args + ')">重置</button>'
    : '-';
  return '<tr>'
    + '<td>' + escapeHtml(text(sub.student_name)) + '</td>'
    + '<td>' + (escapeHtml(text(sub.exam_number)) || '-') + '</td>'
    + '<td>' + escapeHtml(schoolClassText(sub)) + '</td>'
    + '<td>' + escapeHtml(text(sub.source_label)) + '</td>'
    + '<td class="ex-nowrap"><b>' + escapeHtml(countText(sub.total_score)) + '</b> / ' + escapeHtml(countText(sub.max_score)) + '</td>'
    + '<td class="ex-nowrap">' + escapeHtml(countText(sub.correct_count) + '/' + countText(sub.total_questions)) + '</td>'
    + '<td class="ex-nowrap">' + escapeHtml(countText(sub.time_spent)) + 's</td>'
    + '<td class="ex-nowrap">' + escapeHtml(text(sub.submitted_at)) + '</td>'
    + '<td class="ex-nowrap">' + action + '</td>'
    + '</tr>';
}

export async function openExamScoresModal(examId) {
  const seq = ++scoresLoadSeq;
  activeScoresExamId = examId;
  const title = document.getElementById('ex-scores-title');
  const stats = document.getElementById('ex-scores-stats');
  const tbody = document.getElementById('ex-scores-tbody');
  title.textContent = '成绩统计与导出';
  stats.innerHTML = '';
  tbody.innerHTML = tableNote('正在加载成绩...');
  showModal('exam-scores-modal');
  try {
    const reply = await apiRequest('/api/v1/online-exams/' + encodeURIComponent(String(examId)) + '/scores');
    if (seq !== scoresLoadSeq) return;
    if (!reply.ok) throw new Error('加载成绩失败');
    const data = reply.data;
    title.textContent = '成绩统计 - ' + text(data.exam_title);
    stats.innerHTML = statsHtml(data.stats);
    const subs = Array.isArray(data.submissions) ? data.submissions.filter((s) => s && typeof s === 'object') : [];
    tbody.innerHTML = subs.length ? subs.map((s) => submissionRowHtml(examId, s)).join('') : tableNote('暂无学生作答记录');
  } catch (e) {
    if (seq !== scoresLoadSeq) return;
    stats.innerHTML = '';
    tbody.innerHTML = tableNote(errorText(e, '加载成绩失败'), 'ex-table-note ex-table-error');
  }
}

export async function deleteExamSubmission(examId, submissionId) {
  if (!(await askConfirm('确定重置该生作答记录吗？'))) return;
  try {
    const path = '/api/v1/online-exams/' + encodeURIComponent(String(examId)) + '/submissions/' + encodeURIComponent(String(submissionId));
    const reply = await apiRequest(path, { method: 'DELETE' });
    if (!reply.ok) throw new Error('重置失败');
  } catch (e) {
    showToast('❌ ' + errorText(e, '重置失败'));
    return;
  }
  showToast('✅ 已重置作答记录');
  openExamScoresModal(examId);
  loadExams();
}

export async function downloadExamScoresCsv() {
  const examId = activeScoresExamId;
  if (examId === null || examId === undefined) return;
  showToast('⏳ 正在导出成绩...');
  try {
    const blob = await fetchServiceFile('/api/v1/online-exams/' + encodeURIComponent(String(examId)) + '/export-scores', '导出失败');
    await saveBlobToDesktop(blob, '在线考试成绩_' + examId + '.csv');
  } catch (e) {
    showToast('❌ ' + errorText(e, '导出失败'));
  }
}
