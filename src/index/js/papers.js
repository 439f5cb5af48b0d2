// My papers: the list with its statistics and search, the mini-program QR
// dialog, Word download, the information form and deletion.

import { API_BASE, showToast, escapeHtml, closeModal, registerTabLoader, registerLogoutReset } from './shell.js';
import { apiRequest, replyDetail, errorText } from './service.js';
import { copyDesktopText, saveBlobToDesktop } from './desktop_files.js';
import { jsArg, askConfirm, showModal, hideModal, fetchServiceFile, countText, text, sameId } from './ui_helpers.js';

export const PAGE_GLOBALS = [
  'myPapersList', 'currentPaperQrUrl', 'currentPaperQrFilename',
  'loadMyPapers', 'renderMyPapers', 'openPaperQrModal', 'copyPaperQrCode', 'downloadPaperQr', 'downloadPaperWord',
  'openPaperEditModal', 'submitEditPaper', 'deletePaper', 'backToPapersList',
];

const DEFAULT_QR_FILENAME = '试卷小程序码.png';

export let myPapersList = [];
export let currentPaperQrUrl = '';
export let currentPaperQrFilename = DEFAULT_QR_FILENAME;
// The code shown in the open QR dialog ('' when the paper has none).
let currentPaperQrCode = '';
// Only the newest list load and the newest QR request are applied.
let papersLoadSeq = 0;
let papersRenderOwed = false;
let paperQrSeq = 0;

registerTabLoader('papers', backToPapersList);
registerTabLoader('papers', loadMyPapers);

registerLogoutReset(() => {
  papersLoadSeq++;
  paperQrSeq++;
  papersRenderOwed = false;
  myPapersList = [];
  currentPaperQrUrl = '';
  currentPaperQrFilename = DEFAULT_QR_FILENAME;
  currentPaperQrCode = '';
  hideModal('paper-qr-modal');
  hideModal('paper-edit-modal');
  document.getElementById('paper-qr-img').removeAttribute('src');
  document.getElementById('paper-qr-title').textContent = '';
  document.getElementById('paper-qr-code').textContent = '';
  document.getElementById('paper-edit-form').reset();
  document.getElementById('papers-search-input').value = '';
  document.getElementById('papers-stat-total').textContent = '0';
  document.getElementById('papers-stat-questions').textContent = '0';
  document.getElementById('papers-list-container').innerHTML = '<div class="center-muted">正在加载试卷...</div>';
  backToPapersList();
});

export function findPaper(id) {
  return myPapersList.find((p) => p && sameId(p.id, id));
}

function writePaperStats() {
  document.getElementById('papers-stat-total').textContent = String(myPapersList.length);
  const questions = myPapersList.reduce((sum, p) => sum + (Number(p.question_count) || 0), 0);
  document.getElementById('papers-stat-questions').textContent = String(questions);
}

let papersLoading = null;

// Silent loads (the exams tab) refresh the data and statistics only. Resolves
// once the newest load has finished, so a caller can read myPapersList.
export async function loadMyPapers(silent = false) {
  let current = fetchMyPapers(silent);
  papersLoading = current;
  await current;
  while (papersLoading !== current) {
    current = papersLoading;
    await current;
  }
}

async function fetchMyPapers(silent) {
  const seq = ++papersLoadSeq;
  const box = document.getElementById('papers-list-container');
  if (!silent) {
    papersRenderOwed = true;
    if (!myPapersList.length) box.innerHTML = '<div class="center-muted">正在加载试卷...</div>';
  }
  let reply = null;
  try {
    reply = await apiRequest('/api/v1/exam/my-papers');
  } catch (_) {
    reply = null;
  }
  if (seq !== papersLoadSeq) return;
  // A silent load that overtook a visible one still owes that one its list.
  const render = papersRenderOwed;
  papersRenderOwed = false;
  if (!reply || !reply.ok || !Array.isArray(reply.data)) {
    if (render) box.innerHTML = '<div class="center-error">加载试卷失败，请稍后重试</div>';
    return;
  }
  myPapersList = reply.data.filter((p) => p && typeof p === 'object');
  writePaperStats();
  if (render) renderMyPapers();
}

function papersFiltered() {
  const kw = document.getElementById('papers-search-input').value.trim().toLowerCase();
  if (!kw) return myPapersList.slice();
  return myPapersList.filter((p) => text(p.title).toLowerCase().includes(kw) || text(p.paper_code).toLowerCase().includes(kw));
}

export function renderMyPapers() {
  const box = document.getElementById('papers-list-container');
  const list = papersFiltered();
  if (!list.length) {
    const msg = myPapersList.length ? '没有匹配的试卷' : '您还没有创建任何试卷，快去「AI 科学题库」选题组卷并推送吧！';
    box.innerHTML = '<div class="dt-empty"><div>' + msg + '</div>'
      + '<button type="button" class="btn btn-primary btn-sm dt-empty-action" onclick="switchTab(\'bank\', document.getElementById(\'nav-bank\'))">前往 AI 科学题库组卷</button></div>';
    return;
  }
  box.innerHTML = list.map(paperCardHtml).join('');
}

function paperCardHtml(p) {
  const id = jsArg(p.id);
  const code = text(p.paper_code);
  const typeText = p.paper_type === 'practice' ? '课后练习' : '考试测评';
  let head = '<span class="dt-item-title">' + escapeHtml(text(p.title)) + '</span>';
  if (code) {
    const codeArg = jsArg(code);
    head += '<button type="button" class="paper-code-pill" title="点击复制试卷码" onclick="copyDesktopText(' + codeArg + ', \'已复制试卷码\')">试卷码 ' + escapeHtml(code) + '</button>';
  }
  head += '<span class="dt-badge dt-badge-muted">' + typeText + '</span>';
  const meta = ['<span>题目数：' + escapeHtml(countText(p.question_count)) + ' 题</span>'];
  if (Number(p.total_score)) meta.push('<span>总分：' + escapeHtml(String(p.total_score)) + ' 分</span>');
  if (Number(p.duration)) meta.push('<span>时长：' + escapeHtml(String(p.duration)) + ' 分钟</span>');
  meta.push('<span>创建于：' + escapeHtml(text(p.created_at)) + '</span>');
  const desc = text(p.description);
  return '<div class="dt-item-card">'
    + '<div class="dt-item-main">'
    + '<div class="dt-item-head">' + head + '</div>'
    + (desc ? '<div class="dt-item-desc">' + escapeHtml(desc) + '</div>' : '')
    + '<div class="dt-item-meta">' + meta.join('') + '</div>'
    + '</div>'
    + '<div class="dt-item-actions">'
    + '<button type="button" class="btn btn-primary btn-sm" onclick="openPaperQuestionsView(' + id + ')">📋 查看/编辑题目</button>'
    + '<button type="button" class="btn btn-secondary btn-sm" onclick="openPaperQrModal(' + id + ')">📱 小程序码</button>'
    + '<button type="button" class="btn btn-secondary btn-sm" onclick="downloadPaperWord(' + id + ')">📥 下载Word</button>'
    + '<button type="button" class="btn btn-secondary btn-sm" onclick="openPaperEditModal(' + id + ')">✏️ 编辑信息</button>'
    + '<button type="button" class="btn btn-danger-ghost btn-sm" onclick="deletePaper(' + id + ')">🗑️ 删除</button>'
    + '</div></div>';
}

// A QR address from the service is used as it is when absolute, else it is a
// path on the service.
export function paperQrAddress(qrcodeUrl) {
  const url = text(qrcodeUrl);
  if (url.startsWith('http') || url.startsWith('data:')) return url;
  return API_BASE + url;
}

export async function openPaperQrModal(paperId) {
  const seq = ++paperQrSeq;
  const p = findPaper(paperId);
  const title = (p && text(p.title)) || '试卷';
  const code = (p && text(p.paper_code)) || '';
  currentPaperQrUrl = '';
  currentPaperQrCode = code;
  currentPaperQrFilename = `${title}_${code || paperId}_小程序码.png`;
  document.getElementById('paper-qr-title').textContent = title;
  document.getElementById('paper-qr-code').textContent = code || '暂无';
  const img = document.getElementById('paper-qr-img');
  img.removeAttribute('src');
  showModal('paper-qr-modal');
  try {
    const reply = await apiRequest('/api/v1/wechat/qrcode/' + encodeURIComponent(String(paperId)), { auth: false });
    if (seq !== paperQrSeq) return;
    if (!reply.ok) throw new Error(replyDetail(reply.data, '生成小程序码失败'));
    if (!reply.data.qrcode_url) throw new Error('生成小程序码失败');
    currentPaperQrUrl = paperQrAddress(reply.data.qrcode_url);
    img.src = currentPaperQrUrl;
  } catch (e) {
    if (seq !== paperQrSeq) return;
    showToast('❌ ' + errorText(e, '获取小程序码失败'));
  }
}

// A paper without a code shows "暂无", which is nothing to copy.
export function copyPaperQrCode() {
  return copyDesktopText(currentPaperQrCode);
}

export async function downloadPaperQr() {
  if (!currentPaperQrUrl) {
    showToast('小程序码尚未加载完成');
    return;
  }
  const url = currentPaperQrUrl;
  const filename = currentPaperQrFilename;
  try {
    const res = await fetch(url);
    if (res.status < 200 || res.status > 299) throw new Error('下载失败');
    await saveBlobToDesktop(await res.blob(), filename);
  } catch (e) {
    showToast('❌ ' + errorText(e, '下载小程序码失败'));
  }
}

export async function downloadPaperWord(paperId) {
  const p = findPaper(paperId);
  const filename = ((p && text(p.title)) || '试卷_' + paperId) + '.docx';
  showToast('⏳ 正在导出 Word 试卷...');
  try {
    const blob = await fetchServiceFile('/api/v1/papers/' + encodeURIComponent(String(paperId)) + '/export/word', '导出 Word 失败');
    await saveBlobToDesktop(blob, filename);
  } catch (e) {
    showToast('❌ ' + errorText(e, '导出 Word 失败'));
  }
}

export function openPaperEditModal(paperId) {
  const p = findPaper(paperId);
  if (!p) return;
  document.getElementById('paper-edit-id').value = text(p.id);
  document.getElementById('paper-edit-title').value = text(p.title);
  const type = document.getElementById('paper-edit-type');
  type.value = p.paper_type === 'practice' ? 'practice' : 'exam';
  document.getElementById('paper-edit-duration').value = String(Number(p.duration) || 30);
  document.getElementById('paper-edit-desc').value = text(p.description);
  showModal('paper-edit-modal');
}

export async function submitEditPaper() {
  const form = document.getElementById('paper-edit-form');
  if (!form.reportValidity()) return;
  const id = document.getElementById('paper-edit-id').value;
  const duration = parseInt(document.getElementById('paper-edit-duration').value, 10);
  const body = {
    title: document.getElementById('paper-edit-title').value.trim(),
    paper_type: document.getElementById('paper-edit-type').value,
    duration: Number.isNaN(duration) ? 30 : duration,
    description: document.getElementById('paper-edit-desc').value.trim(),
  };
  const button = document.getElementById('paper-edit-save-btn');
  button.disabled = true;
  try {
    const reply = await apiRequest('/api/v1/exam/papers/' + encodeURIComponent(id), { method: 'PUT', json: body });
    if (!reply.ok) throw new Error(replyDetail(reply.data, '保存失败'));
    closeModal('paper-edit-modal');
    showToast('✅ 试卷信息已更新');
    loadMyPapers();
  } catch (e) {
    showToast('❌ ' + errorText(e, '保存失败'));
  } finally {
    button.disabled = false;
  }
}

export async function deletePaper(paperId) {
  const p = findPaper(paperId);
  const name = (p && text(p.title)) || String(paperId);
  if (!(await askConfirm(`确定要删除试卷「${name}」吗？`))) return;
  try {
    const reply = await apiRequest('/api/v1/exam/papers/' + encodeURIComponent(String(paperId)), { method: 'DELETE' });
    if (!reply.ok) throw new Error(replyDetail(reply.data, '删除失败'));
    showToast('✅ ' + (text(reply.data.message) || '已删除'));
    loadMyPapers();
  } catch (e) {
    showToast('❌ ' + errorText(e, '删除失败'));
  }
}

export function backToPapersList() {
  document.getElementById('papers-list-view').style.display = '';
  document.getElementById('papers-questions-view').style.display = 'none';
}
