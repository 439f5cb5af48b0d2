// In-class test: entry as a fresh anonymous student, answering, the
// countdown, hand-in and the result; against the teaching service and
// against scripted replies.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, fakeEndpoint, loginDirect, sleep } from './support/harness.mjs';
import { makePptx } from './support/pptx.mjs';

let h;
let base;
before(async () => { h = await startHarness(); base = h.backend.base; });
after(async () => { await h?.close(); });

const KEY = /^dt_[0-9a-z]+_[0-9a-z]{6}$/;
const progress = (page) => page.textContent('#inapp-test-progress');
const chip = (page) => page.evaluate(() => {
  const c = document.getElementById('inapp-test-timer');
  return c.style.display === 'none' ? null : c.textContent;
});
const toastIs = (page, text) => page.waitForFunction((t) => document.getElementById('toast').textContent === t, text);

test('against the teaching service: from the quiz to a scored result, twice, then logout', async () => {
  const { token, user } = await loginDirect(base, '宋老师');
  const form = new FormData();
  form.append('file', new Blob([makePptx(['浮与沉', '木块浮在水面上', '石块沉入水底', '物体的沉浮与材料有关'])]), '浮与沉.pptx');
  const up = await (await fetch(base + '/api/v1/desktop/ppts/upload', { method: 'POST', headers: { Authorization: 'Bearer ' + token }, body: form })).json();
  const { page, requests, errors, close } = await h.openPage({ storage: { user_token: token, user_info: user } });
  await page.waitForFunction((id) => myPpts.some((p) => p.id === id), up.id);
  await page.evaluate((id) => openQuizModal(id), up.id);
  await page.waitForSelector('#quiz-content', { state: 'visible' });
  await page.click('text=🎓测试');
  assert.equal(await page.isVisible('#inapp-test-modal'), true);
  assert.equal(await page.isVisible('#quiz-modal'), true, 'the quiz dialog stays under the test');
  assert.equal(await page.textContent('#inapp-test-title'), '浮与沉 · 现场测试');
  await page.waitForSelector('.inapp-q-card');
  const total = await page.evaluate(() => inAppTestState.questions.length);
  assert.equal(await progress(page), `已答 0 / ${total} 题 · 第 1 题`);
  assert.match(await chip(page), /^⏱️ (10:00|09:5\d)$/);

  const enters = () => requests.filter((r) => r.url.endsWith('/enter') && r.method === 'POST');
  const body = JSON.parse(enters()[0].body);
  assert.match(body.student_key, KEY);
  assert.deepEqual({ ...body, student_key: '' }, { student_key: '', student_name: '课堂现场测试', school_name: '', class_name: '', exam_number: '', passcode: '' });
  assert.equal(enters()[0].headers.authorization, undefined);
  assert.equal(enters()[0].headers['content-type'], 'application/json');

  // Answer the first question through the page, the rest stay blank.
  const first = page.locator('.inapp-choice input').first();
  if (await first.count()) await first.check();
  else await page.fill('#inapp-text-answer', '木块');
  assert.equal(await progress(page), `已答 1 / ${total} 题 · 第 1 题`);
  await page.click('text=✅ 交卷出分');
  await page.waitForSelector('.inapp-summary');
  const submit = requests.find((r) => r.url.endsWith('/submit'));
  assert.equal(submit.headers.authorization, undefined);
  const sent = JSON.parse(submit.body);
  assert.equal(Object.keys(sent.answers).length, 1);
  assert.match(await progress(page), /^已完成 · 得分 \d+(\.\d+)? \/ \d+(\.\d+)?$/);
  assert.match(await page.textContent('.inapp-summary-line'), new RegExp(`^答对 \\d+ / ${total} 题 · 用时 \\d+ 秒$`));
  assert.equal(await page.locator('.inapp-detail').count(), total);
  assert.equal(await page.locator('.inapp-detail >> text=作答结果：未作答').count(), total - 1);
  assert.equal(await chip(page), null);

  // Another attempt is another anonymous student, never refused as a repeat.
  await page.click('.inapp-summary >> text=🔄 重新答题');
  await page.waitForSelector('.inapp-q-card');
  assert.equal(enters().length, 2);
  assert.notEqual(JSON.parse(enters()[1].body).student_key, body.student_key);
  assert.equal(await progress(page), `已答 0 / ${total} 题 · 第 1 题`);

  await page.evaluate(() => logoutDesktop());
  assert.equal(await page.isVisible('#inapp-test-modal'), false);
  assert.deepEqual(await page.evaluate(() => [inAppTestState.examId, inAppTestState.timerInterval, inAppTestState.questions.length]), [null, null, 0]);
  assert.equal(await page.textContent('#inapp-test-body'), '');
  assert.deepEqual(errors, []);
  await close();
});

const QUESTIONS = [
  { question_id: 31, question_type: '单选题', content: '**水**在常温下是？<img src=x onerror="window.__pwned=1">', options: '["A. 液体","B、固体","C. 气体"]', score: 2 },
  { question_id: 32, question_type: '多选题', content: '哪些是金属？', options: { A: '铁', B: '木', C: '铜' }, score: 3, image_url: 'data:image/gif;base64,R0lGODlhAQABAAAAACw=' },
  { question_id: 33, question_type: '判断题', content: '冰会融化。', options: null },
  { question_id: 34, content: '水结冰时的温度是多少？' },
  { question_id: 35, question_type: '单选题', content: '位置取字母', options: ['甲', '乙'] },
];
const ENTER = { json: { submission_id: 77, questions: QUESTIONS, remaining_seconds: null } };
const RESULT = {
  json: {
    total_score: 5, max_score: 7, correct_count: 2, total_questions: 4, time_spent: 42, show_answer: true,
    details: [
      { is_correct: true, score: 2, content: '**水**', student_answer: 'A', correct_answer: 'A', explanation: '<b>常识</b>' },
      { is_correct: false, score: 0, content: '金属', student_answer: '', correct_answer: 'A,C' },
      { score: 0, content: '简答', student_answer: '0 度', correct_answer: '' },
    ],
  },
};

async function scriptedPage({ quiz, enter = ENTER, submit = RESULT, clock = false }) {
  const seen = {};
  const opened = await h.openPage({
    storage: { user_token: 'tok', user_info: { full_name: '宋老师' } },
    clock,
    beforeLoad: async ({ page }) => {
      await fakeEndpoint(page, base, '/api/v1/wechat/web-me', { json: { full_name: '宋老师' } });
      await fakeEndpoint(page, base, '/api/v1/desktop/ppts', { json: [{ id: 5, title: '<b>水</b>的三态' }, { id: 6, title: '' }] });
      await fakeEndpoint(page, base, '/api/v1/desktop/ppts/5/quiz', { json: { paper_id: 8, paper_code: 'K8', online_exam_id: 88, questions: [], ...quiz } });
      await fakeEndpoint(page, base, '/api/v1/desktop/ppts/6/quiz', { json: { paper_id: 9, paper_code: 'K9', questions: [] } });
      await fakeEndpoint(page, base, '/api/v1/wechat/qrcode/8', { json: {} });
      await fakeEndpoint(page, base, '/api/v1/wechat/qrcode/9', { json: {} });
      seen.enter = await fakeEndpoint(page, base, '/api/v1/online-exams/88/enter', enter);
      seen.submit = await fakeEndpoint(page, base, '/api/v1/online-exams/88/submit', submit);
    },
  });
  await opened.page.waitForFunction(() => myPpts.length === 2);
  return { ...opened, seen };
}

async function startFor(page, pptId) {
  await page.evaluate((id) => openQuizModal(id), pptId);
  await page.waitForSelector('#quiz-content', { state: 'visible' });
  await page.evaluate(() => openInAppQuizModal());
}

test('answering: choices in option order, true/false, typed text, map and progress, result screen', async () => {
  const { page, seen, errors, close } = await scriptedPage({});
  // A quiz without an online exam opens no test.
  await page.evaluate(() => openQuizModal(6));
  await page.waitForSelector('#quiz-content', { state: 'visible' });
  await page.click('text=🎓测试');
  await toastIs(page, '该随堂练习尚未关联在线测试');
  assert.equal(await page.isVisible('#inapp-test-modal'), false);

  await startFor(page, 5);
  await page.waitForSelector('.inapp-q-card');
  assert.equal(await page.textContent('#inapp-test-title'), '<b>水</b>的三态 · 现场测试');
  assert.equal(await chip(page), null, 'untimed: no chip');
  assert.equal(await page.textContent('.inapp-q-head'), '第 1 / 5 题 单选题2 分');
  assert.equal(await page.locator('.inapp-q-stem strong').textContent(), '水');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(await page.$$eval('.inapp-choice', (rows) => rows.map((r) => [r.textContent, r.querySelector('input').type, r.querySelector('input').value])),
    [['A. 液体', 'radio', 'A'], ['B. 固体', 'radio', 'B'], ['C. 气体', 'radio', 'C']]);
  assert.equal(await page.isDisabled('text=⬅️ 上一题'), true);
  await page.locator('.inapp-choice >> text=B. 固体').click();
  assert.equal(await page.locator('.inapp-choice-on').textContent(), 'B. 固体');
  assert.equal(await progress(page), '已答 1 / 5 题 · 第 1 题');

  await page.click('text=下一题 ➡️');
  assert.equal(await page.$eval('.inapp-q-image', (i) => i.alt), '题目图片');
  assert.equal(await page.$eval('.inapp-map-btn', (b) => b.className), 'inapp-map-btn inapp-map-done');
  await page.locator('.inapp-choice >> text=C. 铜').click();
  await page.locator('.inapp-choice >> text=A. 铁').click();
  assert.deepEqual(await page.$$eval('.inapp-choice input', (is) => is.map((i) => [i.type, i.checked])), [['checkbox', true], ['checkbox', false], ['checkbox', true]]);

  await page.click('text=下一题 ➡️');
  assert.deepEqual(await page.$$eval('.inapp-choice', (rows) => rows.map((r) => r.textContent)), ['对', '错']);
  await page.locator('.inapp-choice >> text=错').click();

  await page.click('text=下一题 ➡️');
  assert.equal(await page.textContent('.inapp-q-head .dt-badge'), '练习题');
  assert.equal(await page.getAttribute('#inapp-text-answer', 'placeholder'), '请输入答案...');
  await page.fill('#inapp-text-answer', '  0 度 ');
  assert.equal(await progress(page), '已答 4 / 5 题 · 第 4 题');
  await page.fill('#inapp-text-answer', '   ');
  assert.equal(await progress(page), '已答 3 / 5 题 · 第 4 题');
  await page.fill('#inapp-text-answer', '  0 度 ');

  // Options without letter prefixes take their position's letter.
  await page.click('.inapp-map-btn >> nth=4');
  assert.deepEqual(await page.$$eval('.inapp-choice input', (is) => is.map((i) => i.value)), ['A', 'B']);
  assert.equal(await page.locator('text=✅ 提交并查看结果').count(), 1);
  assert.equal(await page.locator('text=下一题 ➡️').count(), 0);
  await page.evaluate(() => { goInAppQuestion(9); goInAppQuestion(-1); });
  assert.equal(await page.evaluate(() => inAppTestState.currentIdx), 4);
  await page.click('.inapp-map-btn >> nth=3');
  assert.equal(await page.inputValue('#inapp-text-answer'), '  0 度 ');
  assert.deepEqual(await page.$$eval('.inapp-map-btn', (bs) => bs.map((b) => b.className.replace('inapp-map-btn', '').trim())),
    ['inapp-map-done', 'inapp-map-done', 'inapp-map-done', 'inapp-map-current', '']);

  // Hand-in without confirmation, unanswered questions included.
  await page.click('text=✅ 交卷出分');
  await page.waitForSelector('.inapp-summary');
  assert.deepEqual(JSON.parse(seen.submit[0].body), { submission_id: 77, answers: { 31: 'B', 32: 'A,C', 33: '错', 34: '  0 度 ' } });
  assert.equal(await progress(page), '已完成 · 得分 5 / 7');
  assert.equal(await page.textContent('.inapp-summary-line'), '答对 2 / 4 题 · 用时 42 秒');
  assert.deepEqual(await page.$$eval('.inapp-detail-head', (hs) => hs.map((x) => x.textContent)), ['第 1 题 正确 +2分', '第 2 题 错误 0分', '第 3 题 参考作答']);
  assert.deepEqual(await page.$$eval('.inapp-detail', (ds) => ds.map((d) => Array.from(d.querySelectorAll('.inapp-detail-line')).map((l) => l.textContent))), [
    ['作答结果：A', '参考答案：A', '解析：<b>常识</b>'],
    ['作答结果：未作答', '参考答案：A,C'],
    ['作答结果：0 度', '参考答案：无'],
  ]);
  assert.equal(await page.locator('.inapp-detail .qb-md strong').first().textContent(), '水');

  // Results without feedback, and with missing numbers.
  for (const data of [{ ...RESULT.json, show_answer: false }, { details: RESULT.json.details }, { show_answer: true, details: [] }]) {
    await page.evaluate((d) => renderInAppTestResult(d), data);
    assert.equal(await page.locator('.inapp-detail').count(), 0);
    assert.equal(await page.textContent('#inapp-test-body .dt-empty'), '已完成提交。');
  }
  assert.equal(await progress(page), '已完成 · 得分 0 / 0');
  assert.equal(await page.textContent('.inapp-summary-line'), '答对 0 / 0 题 · 用时 0 秒');
  assert.deepEqual(errors, []);
  await close();
});

test('entry failures, no questions, and a closed dialog ignores a late entry', async () => {
  const { page, seen, close } = await scriptedPage({
    enter: [
      { status: 403, json: { detail: '考试已结束' } },
      { status: 500, raw: 'oops' },
      'abort',
      { json: { submission_id: 1 } },
      { ...ENTER, json: { ...ENTER.json, remaining_seconds: 600 }, delayMs: 3000 },
    ],
  });
  const bodyText = () => page.textContent('#inapp-test-body');
  await startFor(page, 5);
  await page.waitForSelector('.inapp-error');
  assert.equal(await bodyText(), '❌ 考试已结束');
  assert.equal(await page.$eval('.inapp-error', (e) => getComputedStyle(e).color), 'rgb(220, 38, 38)');
  for (const want of ['❌ 进入现场测试失败', /^❌ .+/]) {
    await page.click('#inapp-test-modal .inapp-head >> text=🔄 重新答题');
    await page.waitForFunction(() => !document.getElementById('inapp-test-body').textContent.includes('⏳'));
    if (typeof want === 'string') assert.equal(await bodyText(), want); else assert.match(await bodyText(), want);
  }
  await page.click('#inapp-test-modal .inapp-head >> text=🔄 重新答题');
  await page.waitForSelector('#inapp-test-body .dt-empty');
  assert.equal(await bodyText(), '暂无测试题目');
  assert.equal(await chip(page), null);

  await page.click('#inapp-test-modal .inapp-head >> text=🔄 重新答题');
  assert.equal(await bodyText(), '⏳ 正在进入答题界面...');
  assert.equal(await progress(page), '正在准备题目...');
  await page.click('text=关闭测试');
  await sleep(3500);
  assert.equal(seen.enter.length, 5);
  assert.deepEqual(await page.evaluate(() => inAppTestState.timerInterval), null);
  assert.equal(await chip(page), null, 'no countdown in a closed dialog');
  await close();
});

test('countdown: shown at once, hand-in at zero, a failed hand-in leaves the questions without a countdown', async () => {
  const { page, seen, close } = await scriptedPage({
    clock: true,
    enter: [{ json: { ...ENTER.json, remaining_seconds: 60 } }, { json: { ...ENTER.json, remaining_seconds: 7500 } }, { json: { ...ENTER.json, remaining_seconds: 0 } }],
    submit: [{ status: 500, json: { detail: '服务繁忙' } }, { status: 502, raw: '' }, RESULT],
  });
  await page.clock.pauseAt(new Date(Date.now() + 5000));
  await startFor(page, 5);
  await page.waitForSelector('.inapp-q-card');
  assert.equal(await chip(page), '⏱️ 01:00');
  await page.locator('.inapp-choice >> text=A. 液体').click();
  await page.clock.runFor(59000);
  assert.equal(await chip(page), '⏱️ 00:01');
  assert.equal(seen.submit.length, 0);
  await page.clock.runFor(1000);
  await toastIs(page, '❌ 服务繁忙');
  assert.equal(await chip(page), '⏱️ 00:00');
  assert.deepEqual(JSON.parse(seen.submit[0].body).answers, { 31: 'A' });
  await page.clock.runFor(5000);
  assert.equal(seen.submit.length, 1, 'no second hand-in by itself');
  assert.equal(await page.evaluate(() => inAppTestState.timerInterval), null);
  assert.equal(await page.locator('.inapp-q-card').count(), 1);
  assert.equal(await progress(page), '已答 1 / 5 题 · 第 1 题');
  // The teacher hands in again by hand.
  await page.click('text=✅ 交卷出分');
  await toastIs(page, '❌ 交卷失败');

  // Minutes are not capped at 59; closing stops the countdown.
  await page.click('#inapp-test-modal .inapp-head >> text=🔄 重新答题');
  await page.waitForSelector('.inapp-q-card');
  assert.equal(await chip(page), '⏱️ 125:00');
  await page.clock.runFor(2000);
  assert.equal(await chip(page), '⏱️ 124:58');
  await page.click('text=关闭测试');
  await page.clock.runFor(3000);
  assert.equal(await chip(page), '⏱️ 124:58');
  assert.equal(await page.evaluate(() => inAppTestState.timerInterval), null);

  // A zero-second test is handed in at once.
  await page.evaluate(() => openInAppQuizModal());
  await page.waitForSelector('.inapp-summary');
  assert.equal(seen.submit.length, 3);
  await close();
});
