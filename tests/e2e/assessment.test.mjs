// My papers and online exams in the real host under Xvfb: a paper's QR code,
// its Word file and an exam's score table land in the Downloads folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startHost } from './support/host.mjs';
import { waitFor } from './support/x11.mjs';
import { startService } from '../pages/support/service.mjs';
import { loginTeacher, handIn } from '../pages/support/teacher-api.mjs';

let host;
let service;

before(async () => {
  service = await startService();
  host = await startHost();
});
after(async () => {
  await host?.stop();
  await service?.stop();
});

const downloads = () => join(host.home, 'Downloads');
const click = (d, selector, text) => d.execute((s, t) => {
  const el = Array.from(document.querySelectorAll(s)).find((b) => b.textContent.includes(t));
  if (!el) return false;
  el.click();
  return true;
}, selector, text);

// The text LibreOffice reads out of a document, or null without LibreOffice.
function officeText(file) {
  const out = mkdtempSync(join(tmpdir(), 'lumora-office-'));
  try {
    execFileSync('soffice', [`-env:UserInstallation=file://${out}/profile`, '--headless', '--norestore', '--convert-to', 'txt:Text', '--outdir', out, file],
      { stdio: 'ignore', timeout: 90000 });
    const txt = readdirSync(out).find((f) => f.endsWith('.txt'));
    return txt ? readFileSync(join(out, txt), 'utf8') : '';
  } catch (e) {
    if (e.code === 'ENOENT') return null;
    throw e;
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
}

test('a paper\'s QR code and Word file, then an exam\'s scores as CSV, in Downloads', async (t) => {
  if (service.kind !== 'stand-in') { t.skip('stand-in service not built'); return; }
  const { token, user, api } = await loginTeacher(service.base, '陈老师');
  const paper = await api.makePaper('光的传播/单元卷', { count: 3 });
  const d = await host.page('main');
  await d.execute((base, tok, info) => {
    localStorage.clear();
    localStorage.setItem('lumora_api_base', base);
    localStorage.setItem('user_token', tok);
    localStorage.setItem('user_info', info);
    location.reload();
  }, service.base, token, JSON.stringify(user));
  await waitFor(async () => d.execute(() => document.readyState === 'complete' && document.getElementById('app-shell').style.display === 'flex'),
    { what: 'the workbench', timeout: 30000 });

  // My papers: the card, its QR code shown from the service.
  await d.execute(() => switchTab('papers', document.getElementById('nav-papers')));
  await waitFor(async () => d.execute(() => document.querySelectorAll('#papers-list-container .dt-item-card').length === 1), { what: 'the paper card', timeout: 20000 });
  assert.equal(await d.execute(() => document.querySelector('#papers-list-container .paper-code-pill').textContent), `试卷码 ${paper.paper_code}`);
  assert.ok(await click(d, '#papers-list-container button', '📱 小程序码'));
  await waitFor(async () => d.execute(() => { const img = document.getElementById('paper-qr-img'); return img.complete && img.naturalWidth > 0; }),
    { what: 'the QR image', timeout: 20000 });
  assert.equal(await d.execute(() => document.getElementById('paper-qr-img').getAttribute('src')), `${service.base}/static/qr/${paper.paper_id}.png`);
  await d.execute(() => downloadPaperQr());
  const qrFile = join(downloads(), `光的传播_单元卷_${paper.paper_code}_小程序码.png`);
  await waitFor(() => existsSync(qrFile), { what: 'the QR image in Downloads', timeout: 20000 });
  assert.deepEqual([...readFileSync(qrFile).subarray(1, 4)], [...Buffer.from('PNG')]);
  await d.execute(() => closeModal('paper-qr-modal'));

  // Its Word file: a real document in Downloads.
  assert.ok(await click(d, '#papers-list-container button', '📥 下载Word'));
  const docx = join(downloads(), '光的传播_单元卷.docx');
  await waitFor(() => existsSync(docx), { what: 'the Word file in Downloads', timeout: 30000 });
  await waitFor(async () => (await d.execute(() => document.getElementById('toast').textContent)).startsWith('✅ 已保存到下载目录并打开：'), { what: 'the saved toast' });
  const bytes = readFileSync(docx);
  assert.equal(bytes.subarray(0, 2).toString(), 'PK');
  assert.ok(bytes.includes(Buffer.from('word/document.xml')));
  const text = officeText(docx);
  if (text !== null) assert.match(text, /光的传播\/单元卷/);

  // An exam of that paper, two hand-ins, the scores table as CSV.
  const exam = await api.makeExam(paper.paper_id, { title: '光的传播 测验', access_mode: 'fill_info' });
  await handIn(service.base, exam.id, { student_name: '刘小满', class_name: '四(3)班' });
  await handIn(service.base, exam.id, { student_name: '王一帆', school_name: '实验小学' }, () => 'B');
  await d.execute(() => switchTab('exams', document.getElementById('nav-exams')));
  await waitFor(async () => d.execute(() => document.querySelectorAll('#exams-list-container .dt-item-card').length === 1), { what: 'the exam card', timeout: 20000 });
  assert.ok(await click(d, '#exams-list-container button', '📊 成绩统计/下载'));
  await waitFor(async () => d.execute(() => document.querySelectorAll('#ex-scores-tbody tr').length === 2 && !document.querySelector('#ex-scores-tbody .ex-table-note')),
    { what: 'two score rows', timeout: 20000 });
  assert.ok(await click(d, '#exam-scores-modal button', '下载成绩统计'));
  const csv = join(downloads(), `在线考试成绩_${exam.id}.csv`);
  await waitFor(() => existsSync(csv), { what: 'the CSV in Downloads', timeout: 20000 });
  const csvBytes = readFileSync(csv);
  assert.deepEqual([...csvBytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  const lines = csvBytes.subarray(3).toString('utf8').split('\r\n').filter(Boolean);
  assert.match(lines[0], /姓名/);
  assert.equal(lines.length, 3);
});
