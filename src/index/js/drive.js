// Courseware drive: the list and grid views, the home list of recent
// presentations, upload and delete.

import { showToast, escapeHtml, registerLogoutReset } from './shell.js';
import { apiRequest, replyDetail, errorText } from './service.js';

export const PAGE_GLOBALS = [
  'myPpts', 'driveView', 'loadMyPpts', 'renderDrive', 'setDriveView', 'handleUploadPpt', 'deleteCloudPpt',
];

export let myPpts = [];
export let driveView = 'list';
// Each list load gets a number; only the newest load's reply is shown.
let driveLoadSeq = 0;

registerLogoutReset(() => {
  driveLoadSeq++;
  myPpts = [];
  const search = document.getElementById('ppt-search');
  if (search) search.value = '';
  document.getElementById('drive-box').innerHTML = '<div class="center-muted">正在加载云盘课件...</div>';
  document.getElementById('home-recent-list').innerHTML = '<div class="muted-line">加载中...</div>';
});

// Ids go into inline handlers; written as JSON and escaped they stay data.
export function idArg(id) {
  return escapeHtml(JSON.stringify(id === undefined ? null : id));
}

export function findPpt(id) {
  return myPpts.find((p) => p && String(p.id) === String(id));
}

function pageCountText(p) {
  return (Number(p.slide_count) || 0) + ' 页';
}

function sizeKbText(p) {
  return Math.round((Number(p.file_size) || 0) / 1024) + ' KB';
}

export async function loadMyPpts() {
  const seq = ++driveLoadSeq;
  const box = document.getElementById('drive-box');
  let reply;
  try {
    reply = await apiRequest('/api/v1/desktop/ppts');
  } catch (_) {
    reply = null;
  }
  if (seq !== driveLoadSeq) return;
  if (!reply || !reply.ok || !Array.isArray(reply.data)) {
    box.innerHTML = '<div class="center-error">加载失败</div>';
    return;
  }
  myPpts = reply.data.filter((p) => p && typeof p === 'object');
  renderDrive();
  renderHomeRecent();
}

function driveFiltered() {
  const input = document.getElementById('ppt-search');
  const kw = (input ? input.value : '').trim().toLowerCase();
  if (!kw) return myPpts.slice();
  return myPpts.filter((p) => String(p.title == null ? '' : p.title).toLowerCase().includes(kw));
}

export function renderDrive() {
  const box = document.getElementById('drive-box');
  const list = driveFiltered();
  if (!list.length) {
    box.innerHTML = '<div class="center-muted">暂无匹配的课件</div>';
    return;
  }
  if (driveView === 'grid') {
    box.innerHTML = '<div class="drive-grid">' + list.map((p) => {
      const id = idArg(p.id);
      const title = escapeHtml(p.title);
      return '<div class="drive-tile">'
        + '<div class="ppt-icon">PPT</div>'
        + '<div class="drive-tile-title" title="' + title + '">' + title + '</div>'
        + '<div class="drive-tile-meta">' + pageCountText(p) + ' · ' + sizeKbText(p) + '</div>'
        + '<div class="drive-tile-actions">'
        + '<button type="button" class="btn btn-primary btn-sm" title="本机PowerPoint打开" onclick="openCloudPptWithSystem(' + id + ')">▶️打开</button>'
        + '<button type="button" class="btn btn-secondary btn-sm" title="软件内查看" onclick="playCloudPpt(' + id + ')">👁️查看</button>'
        + '<button type="button" class="btn btn-secondary btn-sm" title="查看课程标准" onclick="openStandardModal(' + id + ')">📖课标</button>'
        + '<button type="button" class="btn btn-blue btn-sm" title="随堂练习" onclick="openQuizModal(' + id + ')">📝练习</button>'
        + '<button type="button" class="btn btn-danger-ghost btn-sm" title="删除课件" onclick="deleteCloudPpt(' + id + ')">🗑️删除</button>'
        + '</div></div>';
    }).join('') + '</div>';
    return;
  }
  box.innerHTML = '<table class="drive-table"><thead><tr>'
    + '<th>课件名称</th><th>页数</th><th>大小</th><th>上传时间</th><th>操作</th>'
    + '</tr></thead><tbody>' + list.map((p) => {
      const id = idArg(p.id);
      return '<tr>'
        + '<td class="drive-title">📊 <b>' + escapeHtml(p.title) + '</b></td>'
        + '<td class="drive-nowrap">' + pageCountText(p) + '</td>'
        + '<td class="drive-nowrap">' + sizeKbText(p) + '</td>'
        + '<td class="drive-nowrap">' + escapeHtml(p.created_at) + '</td>'
        + '<td class="drive-actions-cell"><div class="drive-actions">'
        + '<button type="button" class="btn btn-primary btn-sm" onclick="openCloudPptWithSystem(' + id + ')">▶️ 本机打开</button>'
        + '<button type="button" class="btn btn-secondary btn-sm" onclick="playCloudPpt(' + id + ')">👁️ 查看</button>'
        + '<button type="button" class="btn btn-secondary btn-sm" onclick="openStandardModal(' + id + ')">📖 查看课标</button>'
        + '<button type="button" class="btn btn-blue btn-sm" onclick="openQuizModal(' + id + ')">📝 随堂习题</button>'
        + '<button type="button" class="btn btn-danger-ghost btn-sm" onclick="deleteCloudPpt(' + id + ')">删除</button>'
        + '</div></td></tr>';
    }).join('') + '</tbody></table>';
}

function renderHomeRecent() {
  const box = document.getElementById('home-recent-list');
  if (!myPpts.length) {
    box.innerHTML = '<div class="dt-empty">云盘暂无课件，去「PPT 课件云盘」上传您的第一份科学课件吧！</div>';
    return;
  }
  box.innerHTML = myPpts.slice(0, 4).map((p) => {
    const id = idArg(p.id);
    return '<div class="home-recent-row">'
      + '<div class="home-recent-name">📊 <b>' + escapeHtml(p.title) + '</b><span class="home-recent-pages">' + pageCountText(p) + '</span></div>'
      + '<div class="home-recent-actions">'
      + '<button type="button" class="btn btn-primary btn-sm" onclick="openCloudPptWithSystem(' + id + ')">▶️ 本机打开</button>'
      + '<button type="button" class="btn btn-secondary btn-sm" onclick="playCloudPpt(' + id + ')">👁️ 查看</button>'
      + '<button type="button" class="btn btn-secondary btn-sm" onclick="openStandardModal(' + id + ')">📖 查看课标</button>'
      + '<button type="button" class="btn btn-blue btn-sm" onclick="openQuizModal(' + id + ')">📝 随堂习题</button>'
      + '</div></div>';
  }).join('');
}

export function setDriveView(view) {
  driveView = view === 'grid' ? 'grid' : 'list';
  document.getElementById('drive-view-list').classList.toggle('active-view', driveView === 'list');
  document.getElementById('drive-view-grid').classList.toggle('active-view', driveView === 'grid');
  renderDrive();
}

export async function handleUploadPpt(event) {
  const input = event && event.target;
  const file = input && input.files && input.files[0];
  // Cleared so that choosing the same file again fires another change.
  if (input) input.value = '';
  if (!file) return;
  showToast('⏳ 正在上传课件到云盘...');
  const form = new FormData();
  form.append('file', file, file.name);
  let reply;
  try {
    reply = await apiRequest('/api/v1/desktop/ppts/upload', { method: 'POST', form });
  } catch (e) {
    showToast('❌ ' + errorText(e, '上传失败'));
    return;
  }
  if (!reply.ok) {
    showToast('❌ ' + replyDetail(reply.data, '上传失败'));
    return;
  }
  showToast('✅ 课件已上传到云盘');
  loadMyPpts();
}

export async function deleteCloudPpt(id) {
  const p = findPpt(id);
  const title = p ? (p.title == null ? '' : String(p.title)) : '';
  // The host's confirm answers with a promise; a browser's answers at once.
  let ok = false;
  try {
    ok = await window.confirm('确定删除云盘课件「' + title + '」吗？');
  } catch (_) {
    ok = false;
  }
  if (ok !== true) return;
  let reply;
  try {
    reply = await apiRequest('/api/v1/desktop/ppts/' + encodeURIComponent(String(id)), { method: 'DELETE' });
  } catch (e) {
    showToast('❌ ' + errorText(e, '删除失败'));
    return;
  }
  if (!reply.ok) {
    showToast('❌ ' + replyDetail(reply.data, '删除失败'));
    return;
  }
  showToast('已删除课件');
  loadMyPpts();
}
