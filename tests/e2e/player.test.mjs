// The slide player and the quiz's Word download in the real host under Xvfb,
// with the teaching service stand-in and the automation stand-in behind a
// gate that can make the slide export fail.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, writeFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startHost, buildDir } from './support/host.mjs';
import { waitFor } from './support/x11.mjs';
import { startService } from '../pages/support/service.mjs';
import { loginDirect } from '../pages/support/harness.mjs';
import { makePptx } from '../pages/support/pptx.mjs';

const gate = join(import.meta.dirname, 'support', 'gated-powershell');
const state = mkdtempSync(join(tmpdir(), 'lumora-e2e-ps-'));
let host;
let service;
let d;
let ppt;

before(async () => {
  service = await startService();
  host = await startHost({
    env: {
      PATH: `${gate}:${process.env.PATH}`,
      LUMORA_E2E_PS_STATE: state,
      LUMORA_E2E_REAL_POWERSHELL: join(buildDir, 'host', 'automation', 'powershell'),
    },
  });
  const { token, user } = await loginDirect(service.base, '赵老师');
  const form = new FormData();
  form.append('file', new Blob([makePptx(['植物的根', '根吸收水分', '根固定植物'])]), '植物的根: 第2课.pptx');
  const up = await fetch(service.base + '/api/v1/desktop/ppts/upload', { method: 'POST', headers: { Authorization: 'Bearer ' + token }, body: form });
  ppt = JSON.parse(await up.text());
  assert.equal(up.status, 200);
  d = await host.page('main');
  await d.execute((base, tok, info) => {
    localStorage.clear();
    localStorage.setItem('lumora_api_base', base);
    localStorage.setItem('user_token', tok);
    localStorage.setItem('user_info', info);
    location.reload();
  }, service.base, token, JSON.stringify(user));
  await sleep(500);
  await waitFor(async () => d.execute((id) => typeof myPpts !== 'undefined' && myPpts.some((p) => p.id === id), ppt.id),
    { what: 'the drive with the uploaded presentation', timeout: 30000 });
});
after(async () => {
  await host?.stop();
  await service?.stop();
  rmSync(state, { recursive: true, force: true });
});

const log = () => (existsSync(join(state, 'log')) ? readFileSync(join(state, 'log'), 'utf8') : '');

test('view: parsed slides when the export fails, slide pictures through LibreOffice on re-render', async () => {
  writeFileSync(join(state, 'export'), 'fail');
  await d.execute((id) => { playCloudPpt(id); }, ppt.id);
  await waitFor(async () => d.execute(() => !!document.querySelector('#ppt-play-slide .player-parsed')),
    { what: 'parsed slides', timeout: 90000 });
  assert.equal(await d.execute(() => renderResult.mode), 'parsed');
  assert.equal(await d.execute(() => document.querySelector('.player-parsed-title').textContent), '植物的根');
  assert.deepEqual(await d.execute(() => [document.getElementById('ppt-play-current').textContent, document.getElementById('ppt-play-total').textContent]), ['1', '3']);
  await d.execute(() => playerNext());
  assert.equal(await d.execute(() => document.querySelector('.player-parsed-title').textContent), '根吸收水分');
  assert.match(log(), /export/);

  // LibreOffice starts with a fresh profile each time; a cold start on a busy
  // machine can overrun the host's export limit once, so one more try.
  writeFileSync(join(state, 'export'), 'real');
  for (let attempt = 1; ; attempt++) {
    await d.execute((id) => { playCloudPpt(id, true); }, ppt.id);
    await waitFor(async () => d.execute(() => document.getElementById('ppt-play-loading').style.display === 'none'),
      { what: 'the re-render', timeout: 120000, interval: 500 });
    const mode = await d.execute(() => renderResult.mode);
    if (mode === 'images' || attempt === 2) {
      assert.equal(mode, 'images', `export log:\n${log()}`);
      break;
    }
  }
  await waitFor(async () => d.execute(() => {
    const img = document.querySelector('#ppt-play-slide img.player-slide-img');
    return !!img && img.complete && img.naturalWidth === 1280 && img.naturalHeight === 720;
  }), { what: 'the first slide picture', timeout: 20000, interval: 300 });
  assert.equal(await d.execute(() => renderResult.images.length), 3);
  assert.equal(await d.execute(() => document.getElementById('ppt-play-total').textContent), '3');
  assert.equal(await d.execute(() => document.getElementById('ppt-play-loading').style.display), 'none');
  await d.execute(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight' })));
  assert.equal(await d.execute(() => document.getElementById('ppt-play-current').textContent), '2');
  await d.execute(() => closeModal('ppt-play-modal'));
});

test('the quiz downloads its Word file into the downloads folder', async () => {
  await d.execute((id) => { openQuizModal(id); }, ppt.id);
  await waitFor(async () => d.execute(() => document.getElementById('quiz-content').style.display !== 'none' && !!activeQuiz),
    { what: 'the quiz', timeout: 30000 });
  await d.execute(() => { downloadQuizWord(); });
  const toast = await waitFor(async () => d.execute(() => {
    const t = document.getElementById('toast').textContent;
    return t.startsWith('✅ Word') || t.startsWith('❌') ? t : '';
  }), { what: 'the download toast', timeout: 60000, interval: 300 });
  const file = join(host.home, 'Downloads', '植物的根_ 第2课.docx');
  assert.equal(toast, `✅ Word 已保存并打开：${file}`);
  const bytes = readFileSync(file);
  assert.equal(bytes.subarray(0, 2).toString('latin1'), 'PK');
  assert.match(log(), /open Start-Process/);
  assert.equal(await d.execute(() => document.getElementById('quiz-download-label').textContent), '下载');
});
