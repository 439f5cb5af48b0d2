// The question bank in the real host under Xvfb: three questions of a lesson
// go into the cart, are published as a paper on the teaching service, and
// the cart's Word paper lands in the downloads folder through the host.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startHost } from './support/host.mjs';
import { waitFor } from './support/x11.mjs';
import { startService } from '../pages/support/service.mjs';
import { loginDirect } from '../pages/support/harness.mjs';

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

test('three bank questions into the cart, published as a paper, and saved as Word', async () => {
  const { token, user } = await loginDirect(service.base, '端到端组卷老师');
  const d = await host.page('main');
  await d.execute((base, token, user) => {
    localStorage.clear();
    localStorage.setItem('lumora_api_base', base);
    localStorage.setItem('user_token', token);
    localStorage.setItem('user_info', user);
    location.reload();
  }, service.base, token, JSON.stringify(user));
  await sleep(1000);
  await waitFor(async () => d.execute(() => document.getElementById('app-shell').style.display === 'flex'),
    { what: 'the workbench', timeout: 90000 });

  const choose = (id, value) => d.execute((id, value) => {
    const s = document.getElementById(id);
    s.value = value;
    s.dispatchEvent(new Event('change'));
  }, id, value);
  await d.execute(() => document.getElementById('nav-bank').click());
  await waitFor(async () => d.execute(() => document.getElementById('qb-textbook').options.length > 1), { what: 'the textbooks', timeout: 45000 });
  await choose('qb-textbook', '1');
  await waitFor(async () => d.execute(() => !document.getElementById('qb-unit').disabled), { what: 'the units', timeout: 45000 });
  await choose('qb-unit', '1');
  await waitFor(async () => d.execute(() => !document.getElementById('qb-lesson').disabled), { what: 'the lessons', timeout: 45000 });
  await choose('qb-lesson', '1');
  await waitFor(async () => d.execute(() => document.getElementById('qb-status-hint').textContent === '共 5 道题'), { what: 'the lesson\'s questions', timeout: 45000 });

  for (const i of [4, 0, 2]) {
    await d.execute((i) => document.querySelectorAll('.qb-q-card')[i].querySelector('.qb-q-actions button:last-child').click(), i);
  }
  const ids = await d.execute(() => qbCart.map((e) => e.id));
  assert.equal(ids.length, 3);
  assert.deepEqual(await d.execute(() => Array.from(document.querySelectorAll('.qb-cart-title')).map((e) => e.textContent)),
    ['1. 水到哪里去了 · 实验题', '2. 水到哪里去了 · 选择题', '3. 水到哪里去了 · 判断题']);

  await d.execute(() => document.getElementById('qb-push-btn').click());
  await waitFor(async () => d.execute(() => document.getElementById('toast').textContent.startsWith('✅ 已推送至小程序')),
    { what: 'the publish toast', timeout: 45000 });
  const code = (await d.execute(() => document.getElementById('toast').textContent)).split('试卷码：')[1];

  // The paper is on the service under the default title, with the cart's questions in order.
  const auth = { headers: { Authorization: 'Bearer ' + token } };
  const papers = await (await fetch(service.base + '/api/v1/exam/my-papers', auth)).json();
  assert.equal(papers.length, 1);
  assert.deepEqual([papers[0].title, papers[0].paper_code, papers[0].question_count], ['水到哪里去了 练习卷', code, 3]);
  const detail = await (await fetch(`${service.base}/api/v1/exam/papers/${papers[0].id}/detail`, auth)).json();
  assert.deepEqual(detail.questions.map((q) => q.title), ['水到哪里去了 · 实验题', '水到哪里去了 · 选择题', '水到哪里去了 · 判断题']);

  // The Word paper goes through the host into the downloads folder.
  await d.execute(() => { document.getElementById('qb-paper-title').value = '水/第1课?'; document.getElementById('qb-word-btn').click(); });
  await waitFor(async () => d.execute(() => document.getElementById('toast').textContent.startsWith('✅ Word 试卷已保存并打开：')),
    { what: 'the Word toast', timeout: 45000 });
  const downloads = join(host.home, 'Downloads');
  assert.deepEqual(readdirSync(downloads).filter((f) => f.endsWith('.docx')), ['水_第1课_.docx']);
  assert.equal(readFileSync(join(downloads, '水_第1课_.docx')).subarray(0, 2).toString(), 'PK');
  assert.equal(await d.execute(() => document.getElementById('toast').textContent), '✅ Word 试卷已保存并打开：' + join(downloads, '水_第1课_.docx'));
});
