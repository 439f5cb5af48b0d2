// Student exam pages served by the stand-in service: a phone-sized browser
// finds the exam by its paper code, enters with its details, answers, hands
// in, sees the result, and the teacher's scores then hold the hand-in.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { CHROMIUM, loginDirect } from './support/harness.mjs';
import { startService } from './support/service.mjs';

let backend;
let browser;
before(async () => {
  backend = await startService();
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ['--no-sandbox', '--disable-gpu'] });
});
after(async () => {
  await browser?.close();
  await backend?.stop();
});

async function api(method, path, token, body) {
  const r = await fetch(backend.base + path, {
    method,
    headers: { Authorization: `Bearer ${token}`, ...(body ? { 'Content-Type': 'application/json' } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  });
  const j = await r.json();
  assert.ok(r.ok, `${method} ${path}: ${r.status} ${JSON.stringify(j)}`);
  return j;
}

test('a phone takes an exam by paper code and the hand-in reaches the scores', async (t) => {
  if (backend.kind !== 'stand-in') { t.skip('stand-in service not built'); return; }
  const { token } = await loginDirect(backend.base, '陈老师');
  const bank = await (await fetch(backend.base + '/api/v1/question/?limit=4')).json();
  const paper = await api('POST', '/api/v1/exam/create-paper-from-questions', token, {
    title: '光的传播 课后练习', paper_type: 'practice', textbook_id: null, unit_id: null, lesson_id: null,
    question_ids: bank.questions.map((q) => q.id),
  });
  const exam = await api('POST', '/api/v1/online-exams/create', token, {
    title: '光的传播 课后练习', exam_type: 'practice', access_mode: 'fill_info', timing_mode: 'flexible', duration: 20,
    start_time: null, end_time: null, question_order: 'sequential', allow_retake: false, show_answer: true,
    paper_id: paper.paper_id,
  });

  const context = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, locale: 'zh-CN' });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  page.on('dialog', (d) => d.accept());
  try {
    await page.goto(backend.base + '/static/online-exam.html');
    await page.fill('#entry-input', paper.paper_code.toLowerCase());
    await page.click('#entry-btn');
    await page.waitForURL(/online-exam-take\.html\?id=\d+/);
    assert.ok(page.url().endsWith(`id=${exam.id}`));

    await page.waitForSelector('#view-intro:not(.hidden)');
    assert.equal(await page.textContent('#intro-title'), '光的传播 课后练习');
    // The name is required in this access mode.
    await page.click('#enter-btn');
    assert.equal(await page.isVisible('#view-answer'), false);
    await page.fill('#f-student_name', '刘小满');
    await page.fill('#f-class_name', '四(3)班');
    await page.click('#enter-btn');
    await page.waitForSelector('#view-answer:not(.hidden)');
    assert.match(await page.textContent('#timer-chip'), /⏱️ (19|20):\d\d/);

    // Answer every question: the first option, or a typed text.
    const count = await page.locator('#qmap button').count();
    for (let i = 0; i < count; i++) {
      const option = page.locator('#qcard .opt').first();
      if (await option.count()) await option.click();
      else await page.fill('#text-answer', '蒸发');
      if (i < count - 1) await page.click('#next-btn');
    }
    assert.match(await page.textContent('#progress'), new RegExp(`已答 ${count} / ${count} 题`));
    await page.click('#next-btn');  // the last question's button hands in
    await page.waitForSelector('#view-result:not(.hidden)');
    const summary = await page.textContent('#result-summary');
    assert.match(summary, /答对 \d+ \/ \d+ 题/);
    assert.ok(await page.locator('#result-details .card').count() >= 1);
  } finally {
    await context.close();
  }
  assert.deepEqual(errors, []);

  const scores = await api('GET', `/api/v1/online-exams/${exam.id}/scores`, token);
  assert.equal(scores.submissions.length, 1);
  assert.equal(scores.submissions[0].student_name, '刘小满');
  assert.equal(scores.submissions[0].class_name, '四(3)班');
  assert.equal(scores.submissions[0].source, 'web');
  assert.equal(scores.stats.total_submissions, 1);
});
