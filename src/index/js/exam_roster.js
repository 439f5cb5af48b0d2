// The roster of one exam: students imported in bulk from pasted lines, the
// list and single removals. Every change reloads the exam cards' counts.

import { showToast, escapeHtml, registerLogoutReset } from './shell.js';
import { apiRequest, replyDetail, errorText } from './service.js';
import { loadExams } from './exams.js';
import { jsArg, showModal, hideModal, text } from './ui_helpers.js';

export const PAGE_GLOBALS = ['activeRosterExamId', 'openExamRosterModal', 'loadExamRoster', 'importExamRoster', 'removeExamRoster'];

export let activeRosterExamId = null;
let rosterLoadSeq = 0;

const ROSTER_COLUMNS = 6;

registerLogoutReset(() => {
  rosterLoadSeq++;
  activeRosterExamId = null;
  hideModal('exam-roster-modal');
  document.getElementById('ex-roster-raw').value = '';
  document.getElementById('ex-roster-tbody').innerHTML = '';
});

function tableNote(message, cls = 'ex-table-note') {
  return '<tr><td colspan="' + ROSTER_COLUMNS + '" class="' + cls + '">' + escapeHtml(message) + '</td></tr>';
}

const rosterPath = (examId) => '/api/v1/online-exams/' + encodeURIComponent(String(examId)) + '/roster';

export function openExamRosterModal(examId) {
  activeRosterExamId = examId;
  document.getElementById('ex-roster-raw').value = '';
  showModal('exam-roster-modal');
  return loadExamRoster();
}

function rosterRowHtml(r) {
  const id = jsArg(r.id);
  return '<tr>'
    + '<td>' + escapeHtml(text(r.exam_number)) + '</td>'
    + '<td>' + escapeHtml(text(r.student_name)) + '</td>'
    + '<td>' + escapeHtml(text(r.school_name)) + '</td>'
    + '<td>' + escapeHtml(text(r.class_name)) + '</td>'
    + '<td>' + (escapeHtml(text(r.passcode)) || '-') + '</td>'
    + '<td><button type="button" class="btn btn-danger-ghost btn-sm" onclick="removeExamRoster(' + id + ')">移除</button></td>'
    + '</tr>';
}

export async function loadExamRoster() {
  const examId = activeRosterExamId;
  if (examId === null || examId === undefined) return;
  const seq = ++rosterLoadSeq;
  const tbody = document.getElementById('ex-roster-tbody');
  tbody.innerHTML = tableNote('正在加载名单...');
  try {
    const reply = await apiRequest(rosterPath(examId));
    if (seq !== rosterLoadSeq) return;
    if (!reply.ok || !Array.isArray(reply.data)) throw new Error('加载名单失败');
    const rows = reply.data.filter((r) => r && typeof r === 'object');
    tbody.innerHTML = rows.length ? rows.map(rosterRowHtml).join('') : tableNote('暂无名单，请在上方批量导入');
  } catch (e) {
    if (seq !== rosterLoadSeq) return;
    tbody.innerHTML = tableNote(errorText(e, '加载名单失败'), 'ex-table-note ex-table-error');
  }
}

export async function importExamRoster() {
  const examId = activeRosterExamId;
  const area = document.getElementById('ex-roster-raw');
  const raw = area.value.trim();
  if (!raw) {
    showToast('请输入学生名单');
    return;
  }
  if (examId === null || examId === undefined) return;
  // One press, one import: the button waits for the answer.
  const button = document.getElementById('ex-roster-import-btn');
  button.disabled = true;
  let reply;
  try {
    reply = await apiRequest(rosterPath(examId) + '/import', { method: 'POST', json: { raw_text: raw } });
    if (!reply.ok) throw new Error(replyDetail(reply.data, '导入失败'));
  } catch (e) {
    showToast('❌ ' + errorText(e, '导入失败'));
    return;
  } finally {
    button.disabled = false;
  }
  showToast('✅ ' + (text(reply.data.message) || '导入完成'));
  // The text belongs to the exam it was imported into.
  if (String(activeRosterExamId) === String(examId)) {
    area.value = '';
    loadExamRoster();
  }
  loadExams();
}

export async function removeExamRoster(rosterId) {
  const examId = activeRosterExamId;
  if (examId === null || examId === undefined) return;
  try {
    const reply = await apiRequest(rosterPath(examId) + '/' + encodeURIComponent(String(rosterId)), { method: 'DELETE' });
    if (!reply.ok) throw new Error('移除失败');
  } catch (e) {
    showToast('❌ ' + errorText(e, '移除失败'));
    return;
  }
  showToast('✅ 已移除学生');
  loadExamRoster();
  loadExams();
}
