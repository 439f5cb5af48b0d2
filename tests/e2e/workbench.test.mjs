// The workbench in the real host under Xvfb: the WeChat login through the
// teaching service's own login page, then the courseware drive.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { startHost } from './support/host.mjs';
import { waitFor } from './support/x11.mjs';
import { startService } from '../pages/support/service.mjs';
import { makePptx } from '../pages/support/pptx.mjs';

let host;
let service;

before(async () => {
  // The pages' origin in the host is allowed by the stand-in by default.
  service = await startService();
  host = await startHost();
});
after(async () => {
  await host?.stop();
  await service?.stop();
});

test('login through the service login page, then the drive lists an uploaded presentation', async (t) => {
  const d = await host.page('main');
  // Point the page at this run's service and start again from the gate.
  await d.execute((base) => {
    localStorage.clear();
    localStorage.setItem('lumora_api_base', base);
    location.reload();
  }, service.base);
  await sleep(500);
  await waitFor(async () => d.execute(() => document.readyState === 'complete' && API_BASE !== undefined && !!document.querySelector('#desktop-wx-qr iframe')),
    { what: 'the login frame', timeout: 30000 });
  assert.equal(await d.execute(() => API_BASE), service.base);
  assert.equal(await d.execute(() => document.getElementById('login-gate').style.display), 'flex');

  // Press the confirm button inside the service's login page.
  const frameIndex = await d.execute(() => Array.from(window.frames).indexOf(document.querySelector('#desktop-wx-qr iframe').contentWindow));
  await d.request('POST', d.s('/frame'), { id: frameIndex });
  await waitFor(async () => d.execute(() => !!Array.from(document.querySelectorAll('button')).find((b) => b.textContent.includes('在本机确认登录'))),
    { what: 'the confirm button', timeout: 20000 });
  await d.execute(() => Array.from(document.querySelectorAll('button')).find((b) => b.textContent.includes('在本机确认登录')).click());
  await d.request('POST', d.s('/frame/parent'), {});

  await waitFor(async () => d.execute(() => document.getElementById('app-shell').style.display === 'flex'),
    { what: 'the workbench after login', timeout: 30000 });
  const token = await d.execute(() => localStorage.getItem('user_token'));
  assert.ok(token);
  assert.match(await d.execute(() => document.getElementById('user-chip').textContent), /^👤 .+ · 已同步小程序$/);

  const probe = await fetch(service.base + '/api/v1/desktop/ppts', { headers: { Authorization: 'Bearer ' + token } });
  if (probe.status === 404) {
    t.skip('the teaching service answers no drive yet');
    return;
  }
  await waitFor(async () => d.execute(() => document.getElementById('drive-box').textContent === '暂无匹配的课件'),
    { what: 'the empty drive', timeout: 20000 });

  // A presentation uploaded elsewhere appears after a refresh, in both lists.
  const form = new FormData();
  form.append('file', new Blob([makePptx(['杠杆', '支点', '总结'])]), '杠杆的科学.pptx');
  const up = await fetch(service.base + '/api/v1/desktop/ppts/upload', { method: 'POST', headers: { Authorization: 'Bearer ' + token }, body: form });
  assert.equal(up.status, 200, await up.text());
  await d.execute(() => { switchTab('ppt', document.getElementById('nav-ppt')); loadMyPpts(); });
  await waitFor(async () => d.execute(() => document.querySelectorAll('#drive-box tbody tr').length === 1),
    { what: 'the uploaded presentation', timeout: 20000 });
  const row = await d.execute(() => Array.from(document.querySelectorAll('#drive-box tbody tr td')).slice(0, 2).map((c) => c.textContent.trim()));
  assert.match(row[0], /^📊 杠杆的科学/);
  assert.equal(row[1], '3 页');
  assert.equal(await d.execute(() => document.querySelectorAll('.home-recent-row').length), 1);
});

test('links from service text and stray navigations never take the workbench away', async () => {
  const d = await host.page('main');
  const before = await d.execute(() => location.href);
  assert.match(before, /^lumora:/);
  await d.execute(() => {
    const box = document.createElement('div');
    box.id = 'e2e-md';
    box.innerHTML = renderMarkdownToHtml('[课程标准原文](http://127.0.0.1:9/standard)');
    document.getElementById('content').prepend(box);
    box.querySelector('a').click();
  });
  await sleep(1500);
  assert.equal(await d.execute(() => location.href), before);
  // A navigation of the whole window (a link without a target, a form, a
  // script) is stopped too; the page and its state stay.
  await d.execute(() => { window.__stay = 1; location.assign('http://127.0.0.1:9/elsewhere'); });
  await sleep(1500);
  assert.equal(await d.execute(() => location.href), before);
  assert.equal(await d.execute(() => window.__stay), 1);
  assert.equal(await d.execute(() => document.getElementById('app-shell').style.display), 'flex');
  await d.execute(() => document.getElementById('e2e-md').remove());
});
