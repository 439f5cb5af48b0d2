// The question bank: filters, the list read in full, tabs, cards, the SOLO
// rating and AI generation, against the teaching service and scripted replies.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, fakeEndpoint, loginDirect, sleep } from './support/harness.mjs';

let h;
let base;
let session;
before(async () => {
  h = await startHarness();
  base = h.backend.base;
  session = await loginDirect(base, '题库老师');
});
after(async () => { await h?.close(); });

async function openBank(extra = {}) {
  const opened = await h.openPage({ storage: { user_token: session.token, user_info: session.user }, ...extra });
  await opened.page.waitForSelector('#app-shell', { state: 'visible' });
  await opened.page.click('#nav-bank');
  await opened.page.waitForFunction(() => document.getElementById('qb-textbook').options.length > 1);
  return opened;
}

const selectState = (page, id) => page.$eval('#' + id, (s) => ({ disabled: s.disabled, options: Array.from(s.options).map((o) => o.text) }));
const hint = (page) => page.textContent('#qb-status-hint');
const waitHint = (page, text) => page.waitForFunction((t) => document.getElementById('qb-status-hint').textContent === t, text);
const headings = (page) => page.$$eval('.qb-q-title', (els) => els.map((e) => e.textContent));
const toastText = (page) => page.textContent('#toast');
const waitToast = (page, text) => page.waitForFunction((t) => document.getElementById('toast').textContent === t, text);

function queryOf(url) {
  return Array.from(new URL(url).searchParams.entries());
}

test('selects reset and enable; a lesson sends the four query values in order; textbooks load once', async () => {
  const { page, requests, errors, close } = await openBank();
  assert.deepEqual(await selectState(page, 'qb-textbook'), { disabled: false, options: ['-- 请选择教材 --', '科学 三年级上册', '科学 四年级上册'] });
  assert.deepEqual(await selectState(page, 'qb-unit'), { disabled: true, options: ['全部单元'] });
  assert.equal(await hint(page), '请选择教材开始浏览');

  await page.selectOption('#qb-textbook', { label: '科学 三年级上册' });
  await page.waitForFunction(() => /^共 \d+ 道题$/.test(document.getElementById('qb-status-hint').textContent));
  assert.deepEqual(await selectState(page, 'qb-unit'), { disabled: false, options: ['全部单元', '第一单元 水', '第二单元 空气'] });
  assert.deepEqual(await selectState(page, 'qb-lesson'), { disabled: true, options: ['全部课时'] });

  await page.selectOption('#qb-unit', { label: '第一单元 水' });
  await page.waitForFunction(() => !document.getElementById('qb-lesson').disabled);
  assert.deepEqual((await selectState(page, 'qb-lesson')).options, ['全部课时', '水到哪里去了', '水结冰了', '冰融化了']);
  await page.waitForFunction(() => /^共 \d+ 道题$/.test(document.getElementById('qb-status-hint').textContent));

  requests.length = 0;
  await page.selectOption('#qb-lesson', { label: '水到哪里去了' });
  await waitHint(page, '共 5 道题');
  const list = requests.filter((r) => new URL(r.url).pathname === '/api/v1/question/');
  assert.equal(list.length, 1);
  assert.deepEqual(queryOf(list[0].url), [['textbook_id', '1'], ['limit', '200'], ['unit_id', '1'], ['lesson_id', '1']]);
  assert.equal(list[0].headers.authorization, undefined, 'the bank sends no token');
  // One detail request per listed question; the list keeps its order.
  const details = requests.filter((r) => /^\/api\/v1\/question\/\d+$/.test(new URL(r.url).pathname));
  assert.equal(details.length, 5);
  assert.deepEqual(await headings(page), ['#1 水到哪里去了 · 选择题', '#2 水到哪里去了 · 选择题', '#3 水到哪里去了 · 判断题', '#4 水到哪里去了 · 填空题', '#5 水到哪里去了 · 实验题']);
  assert.equal(await page.textContent('#qb-bank-count'), '5');

  requests.length = 0;
  await page.selectOption('#qb-lesson', { label: '全部课时' });
  await page.waitForFunction(() => document.getElementById('qb-bank-count').textContent !== '5');
  const all = requests.find((r) => new URL(r.url).pathname === '/api/v1/question/');
  assert.deepEqual(queryOf(all.url), [['textbook_id', '1'], ['limit', '200'], ['unit_id', '1']]);

  // Back to no textbook: empty list, both lower selects reset.
  await page.selectOption('#qb-textbook', '');
  assert.equal(await page.textContent('#qb-questions-list'), '暂无题目');
  assert.deepEqual(await selectState(page, 'qb-unit'), { disabled: true, options: ['全部单元'] });
  assert.deepEqual(await selectState(page, 'qb-lesson'), { disabled: true, options: ['全部课时'] });
  assert.equal(await page.textContent('#qb-bank-count'), '0');

  // The tab loader runs on every switch; the textbooks are asked for once.
  requests.length = 0;
  await page.click('#nav-home');
  await page.click('#nav-bank');
  await page.click('#nav-home');
  await page.click('#nav-bank');
  const textbookCalls = requests.filter((r) => new URL(r.url).pathname === '/api/v1/basic/textbooks');
  assert.equal(textbookCalls.length, 0);
  assert.equal(await page.evaluate(() => qbInitialized), true);
  assert.deepEqual(errors, []);
  await close();
});

test('tab loader redraws the cart on every opening', async () => {
  const { page, close } = await openBank();
  await page.evaluate(() => localStorage.setItem('desktop_qb_cart', '[]'));
  await page.evaluate(() => { document.getElementById('qb-cart-count').textContent = 'x'; });
  await page.click('#nav-home');
  await page.click('#nav-bank');
  assert.equal(await page.textContent('#qb-cart-count'), '0');
  await close();
});

test('details in parallel: the list order stays, a failed detail keeps its listed record; failures and late replies', async () => {
  const { page, close } = await openBank({
    beforeLoad: async ({ page }) => {
      await fakeEndpoint(page, base, '/api/v1/question/', [
        { json: { questions: [{ id: 901, title: '列表一' }, { id: 902, title: '列表二' }, { id: 903, title: '列表三' }] } },
        { status: 500, json: { detail: '坏了' } },
        { raw: 'not json' },
        // An old load that answers late must not replace a newer one.
        { delayMs: 600, json: { questions: [{ id: 904, title: '迟到的旧列表' }] } },
        { json: { questions: [{ id: 905, title: '新列表' }] } },
      ]);
      await fakeEndpoint(page, base, '/api/v1/question/901', { delayMs: 150, json: { id: 901, title: '完整一', content: '慢' } });
      await fakeEndpoint(page, base, '/api/v1/question/902', { status: 404, json: { detail: '无' } });
      await fakeEndpoint(page, base, '/api/v1/question/903', 'abort');
      await fakeEndpoint(page, base, '/api/v1/question/904', { json: { id: 904, title: '迟到的旧列表' } });
      await fakeEndpoint(page, base, '/api/v1/question/905', { json: { id: 905, title: '新列表' } });
    },
  });
  await page.selectOption('#qb-textbook', { index: 1 });
  await waitHint(page, '共 3 道题');
  assert.deepEqual(await headings(page), ['#1 完整一', '#2 列表二', '#3 列表三']);
  for (let i = 0; i < 2; i++) {
    await page.evaluate(() => loadQbQuestions());
    await waitHint(page, '加载失败');
    assert.deepEqual(await headings(page), ['#1 完整一', '#2 列表二', '#3 列表三']);
  }
  // Showing the AI tab; a load switches back to the bank tab.
  await page.click('#qb-tab-ai');
  const old = page.evaluate(() => loadQbQuestions());
  await sleep(50);
  await page.evaluate(() => loadQbQuestions());
  await old;
  await sleep(700);
  assert.deepEqual(await headings(page), ['#1 新列表']);
  assert.equal(await page.evaluate(() => qbActiveTab), 'bank');
  assert.equal(await hint(page), '共 1 道题');
  await close();
});

test('keyword filter: any letter case, in title or stem, on both tabs, renumbering "#"', async () => {
  const { page, close } = await openBank();
  await page.evaluate(() => {
    qbBankQuestions.push(
      { id: 1, title: 'Magnet 一', content: '磁铁能吸铁' },
      { id: 2, title: '水', content: '水会蒸发' },
      { id: 3, title: '三', content: 'A MAGNETIC field' },
    );
    qbAiQuestions.push({ id: 4, title: '生成的 magnet', content: '' }, { id: 5, title: '无关', content: '' });
    renderQbList();
  });
  assert.deepEqual(await headings(page), ['#1 Magnet 一', '#2 水', '#3 三']);
  await page.fill('#qb-keyword', '  magNET ');
  assert.deepEqual(await headings(page), ['#1 Magnet 一', '#2 三']);
  await page.click('#qb-tab-ai');
  assert.deepEqual(await headings(page), ['#1 生成的 magnet']);
  assert.deepEqual(await page.$$eval('.qb-tabs .active-view', (b) => b.map((x) => x.id)), ['qb-tab-ai']);
  await page.fill('#qb-keyword', '没有');
  assert.equal(await page.textContent('#qb-questions-list'), '暂无题目');
  await close();
});

test('formatQbOptions shapes', async () => {
  const { page, close } = await openBank();
  const cases = [
    [undefined, []],
    ['', []],
    ['{"A":"水","B":"冰"}', ['A. 水', 'B. 冰']],
    [{ B: '<b>冰</b>', A: 0 }, ['B. <b>冰</b>', 'A. 0']],
    ['["甲", "乙"]', ['甲', '乙']],
    [['A. 水', 'B、冰'], ['A. 水', 'B、冰']],
    ['不是 JSON', []],
    ['null', []],
    ['42', []],
    [true, []],
  ];
  const got = await page.evaluate((inputs) => inputs.map((v) => {
    const box = document.createElement('div');
    box.innerHTML = formatQbOptions(v);
    return Array.from(box.children).map((c) => c.textContent);
  }), cases.map((c) => c[0]));
  cases.forEach(([input, want], i) => assert.deepEqual(got[i], want, JSON.stringify(input)));
  // Option text is escaped, never markup.
  assert.ok(!(await page.evaluate(() => formatQbOptions({ A: '<img src=x onerror=alert(1)>' }))).includes('<img'));
  await close();
});

test('cards: type labels, sanitised Markdown, sub-questions, the fold-out answer and the cart button', async () => {
  const { page, close } = await openBank();
  await page.waitForFunction(() => window.marked && window.DOMPurify);
  const stem = '一二三四五六七八九十甲乙丙丁戊己庚辛壬癸子丑寅卯辰巳午未申酉戌亥天地玄黄宇宙洪荒';
  await page.evaluate((stem) => {
    qbBankQuestions.push(
      { id: 11, title: '有标题', content: '**加粗** <img src=x onerror="window.__xss=1">', question_type: { name: '选择题' }, options: '{"A":"对","B":"错"}', answer: 'A', analysis: '因为' },
      { id: 12, content: stem, question_type_name: '情境题', answer: '', sub_questions: [{ content: '小题一', options: { A: '是', B: '否' } }, { content: '小题二' }] },
      { id: 13, question_type: '判断题' },
      { id: 14, question_type: { name: '' } },
    );
    renderQbList();
  }, stem);
  const cards = await page.$$eval('.qb-q-card', (cs) => cs.map((c) => ({
    type: c.querySelector('.qb-type-pill').textContent,
    heading: c.querySelector('.qb-q-title').textContent,
    buttons: Array.from(c.querySelectorAll('.qb-q-actions button')).map((b) => b.textContent),
    stemHtml: c.querySelector('.qb-stem').innerHTML,
    options: Array.from(c.querySelectorAll(':scope > .qb-options .qb-opt')).map((o) => o.textContent),
    subs: Array.from(c.querySelectorAll('.qb-sub')).map((s) => s.textContent),
    open: c.querySelector('details').open,
    answer: c.querySelector('details').textContent,
    solo: c.querySelector('.qb-solo').id,
  })));
  assert.deepEqual(cards.map((c) => c.type), ['选择题', '情境题', '判断题', '练习题']);
  assert.deepEqual(cards.map((c) => c.heading), ['#1 有标题', '#2 ', '#3 ', '#4 ']);
  assert.deepEqual(cards[0].buttons, ['🧠 SOLO评级', '+ 加入试卷篮']);
  assert.match(cards[0].stemHtml, /<strong>加粗<\/strong>/);
  assert.ok(!cards[0].stemHtml.includes('onerror'));
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  assert.deepEqual(cards[0].options, ['A. 对', 'B. 错']);
  assert.deepEqual(cards[1].subs.map((s) => s.replace(/\s+/g, '')), ['(1)小题一A.是B.否', '(2)小题二']);
  assert.equal(cards[0].open, false);
  assert.equal(cards[0].answer.replace(/\s+/g, ''), '查看答案与解析答案：A解析：因为');
  assert.equal(cards[1].answer.replace(/\s+/g, ''), '查看答案与解析答案：略');
  assert.equal(cards[0].solo, 'qb-solo-11');

  // A title-less question enters the cart under its stem's first 18 code units.
  await page.locator('.qb-q-card').nth(1).locator('text=+ 加入试卷篮').click();
  await page.locator('.qb-q-card').nth(2).locator('text=+ 加入试卷篮').click();
  assert.deepEqual(await page.evaluate(() => qbCart), [
    { id: 12, title: stem.slice(0, 18), type: '情境题' },
    { id: 13, title: '题目', type: '判断题' },
  ]);
  assert.deepEqual(await page.$$eval('.qb-q-card', (cs) => cs.map((c) => c.querySelector('.qb-q-actions button:last-child').textContent)),
    ['+ 加入试卷篮', '✓ 已加入', '✓ 已加入', '+ 加入试卷篮']);
  assert.equal(await page.$eval('.qb-q-card:nth-child(2) .qb-q-actions button:last-child', (b) => b.className), 'btn btn-sm btn-secondary');
  await close();
});

test('SOLO rating: the service\'s level and reasoning, "已完成" without a level, a failure toast', async () => {
  const { page, close } = await openBank({
    beforeLoad: async ({ page }) => {
      await fakeEndpoint(page, base, '/api/v1/question-bank/questions/77/solo-difficulty', [
        { delayMs: 1000, json: { reasoning: '' } },
        { status: 500, json: { detail: 'x' } },
        { raw: 'oops' },
      ]);
    },
  });
  await page.selectOption('#qb-textbook', { index: 1 });
  await page.waitForFunction(() => /^共 \d+ 道题$/.test(document.getElementById('qb-status-hint').textContent));
  const first = page.locator('.qb-q-card').first();
  const id = await page.evaluate(() => qbBankQuestions[0].id);
  await first.locator('text=🧠 SOLO评级').click();
  await page.waitForFunction((id) => document.getElementById('qb-solo-' + id).textContent !== '', id);
  assert.match(await page.textContent('#qb-solo-' + id), /^SOLO 层级：单点结构 · .+（本地规则评估）$/);
  assert.equal(await first.locator('.qb-q-actions button').first().isEnabled(), true);

  await page.evaluate(() => { qbBankQuestions.splice(0, qbBankQuestions.length, { id: 77, title: 't' }); renderQbList(); });
  const btn = page.locator('#qb-solo-btn-77');
  await btn.click();
  assert.equal(await btn.textContent(), '评估中...');
  assert.equal(await btn.isDisabled(), true);
  await page.waitForFunction(() => document.getElementById('qb-solo-77').textContent !== '');
  assert.equal((await page.textContent('#qb-solo-77')).trim(), 'SOLO 层级：已完成');
  for (let i = 0; i < 2; i++) {
    await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
    await btn.click();
    await waitToast(page, '❌ SOLO 评级失败');
    assert.equal((await page.textContent('#qb-solo-77')).trim(), 'SOLO 层级：已完成');
    assert.equal(await btn.textContent(), '🧠 SOLO评级');
    assert.equal(await btn.isEnabled(), true);
  }
  await close();
});

test('AI generation: choice questions from the service, the experiment batch body, refusals and placeholders', async () => {
  const { page, requests, close } = await openBank();
  await page.click('#qb-gen-btn');
  assert.equal(await toastText(page), '请先在左侧选择教材');

  await page.selectOption('#qb-textbook', { index: 1 });
  await page.waitForFunction(() => !document.getElementById('qb-unit').disabled);
  await page.selectOption('#qb-unit', { index: 1 });
  await page.waitForFunction(() => !document.getElementById('qb-lesson').disabled);
  await page.selectOption('#qb-lesson', { index: 2 });
  await page.waitForFunction(() => /^共 \d+ 道题$/.test(document.getElementById('qb-status-hint').textContent));
  requests.length = 0;
  await page.click('#qb-gen-btn');
  await waitToast(page, '✅ 成功生成 3 道新题');
  const gen = requests.find((r) => r.url.endsWith('/api/v1/question/generate'));
  assert.deepEqual(JSON.parse(gen.body), { textbook_id: 1, unit_id: 1, lesson_id: 2, question_count: 3, question_type: '选择题' });
  assert.equal(gen.headers['content-type'], 'application/json');
  assert.equal(gen.headers.authorization, undefined);
  assert.equal(await page.textContent('#qb-ai-count'), '3');
  assert.equal(await page.evaluate(() => qbActiveTab), 'ai');
  assert.equal(await page.locator('.qb-q-card').count(), 3);
  assert.equal(await page.textContent('#qb-gen-btn'), '✨ AI 生成本节新题');
  assert.equal(await page.isEnabled('#qb-gen-btn'), true);
  const generated = await page.evaluate(() => qbAiQuestions.map((q) => q.id));

  // Batch endpoint for experiments; a detail that fails becomes a placeholder.
  const batch = await fakeEndpoint(page, base, '/api/v1/question/generate-scenario-batch', [
    { delayMs: 1000, json: { success: true, parent_question_ids: [5, 999999] } },
    { json: { success: false } },
    { status: 422, json: { detail: '教材不存在' } },
    { raw: '<html>' },
    { json: { success: true, parent_question_ids: [5] } },
  ]);
  await page.selectOption('#qb-gen-type', '实验题');
  await page.selectOption('#qb-lesson', '');
  await page.click('#qb-tab-bank');
  await page.click('#qb-gen-btn');
  assert.deepEqual(await page.$eval('#qb-gen-btn', (b) => [b.disabled, b.textContent]), [true, '⏳ AI 正在出题...']);
  assert.equal(await toastText(page), '⏳ 正在调用大模型生成科学练习题...');
  await waitToast(page, '✅ 成功生成 2 道新题');
  assert.deepEqual(JSON.parse(batch[0].body), {
    textbook_id: 1, unit_id: 1, lesson_id: null, question_count: 3, sub_question_count: 3, question_type: '实验题', sub_question_type: '选择题',
  });
  assert.deepEqual(await page.evaluate(() => qbAiQuestions.map((q) => [q.id, q.title, q.content === '' ? '' : 'full'])),
    [[5, '水到哪里去了 · 实验题', 'full'], [999999, 'AI生成题目', '']]);
  assert.equal(await page.evaluate(() => qbActiveTab), 'ai');

  // Refusals keep the generated list.
  for (const want of ['❌ AI 生成失败', '❌ 教材不存在', '❌ AI 生成失败']) {
    await page.click('#qb-gen-btn');
    await waitToast(page, want);
    assert.equal(await page.evaluate(() => qbAiQuestions.length), 2);
    assert.equal(await page.textContent('#qb-gen-btn'), '✨ AI 生成本节新题');
  }
  // A network failure of a detail fails the whole generation.
  await fakeEndpoint(page, base, '/api/v1/question/5', 'abort');
  await page.click('#qb-gen-btn');
  await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('❌ ') && document.getElementById('qb-gen-btn').textContent === '✨ AI 生成本节新题');
  assert.equal(await page.evaluate(() => qbAiQuestions.length), 2);
  assert.ok(generated.length === 3);
  await close();
});

test('textbooks that cannot be loaded: a toast, no retry until reload', async () => {
  const opened = await h.openPage({
    storage: { user_token: session.token, user_info: session.user },
    beforeLoad: async ({ page }) => { await fakeEndpoint(page, base, '/api/v1/basic/textbooks', { json: { detail: 'not a list' } }); },
  });
  const { page, requests, close } = opened;
  await page.waitForSelector('#app-shell', { state: 'visible' });
  await page.click('#nav-bank');
  await waitToast(page, '❌ 加载教材列表失败');
  await page.click('#nav-home');
  await page.click('#nav-bank');
  await sleep(100);
  assert.equal(requests.filter((r) => r.url.includes('/api/v1/basic/textbooks')).length, 1);
  assert.deepEqual(await selectState(page, 'qb-textbook'), { disabled: false, options: ['加载中...'] });
  await close();
});

test('units and lessons: a non-list answer enables only "全部"; a network failure leaves the select disabled', async () => {
  const { page, requests, close } = await openBank({
    beforeLoad: async ({ page }) => {
      await fakeEndpoint(page, base, '/api/v1/basic/units', [{ raw: 'x' }, 'abort']);
    },
  });
  await page.selectOption('#qb-textbook', { index: 1 });
  await page.waitForFunction(() => !document.getElementById('qb-unit').disabled);
  assert.deepEqual((await selectState(page, 'qb-unit')).options, ['全部单元']);
  await page.waitForFunction(() => /^共 \d+ 道题$/.test(document.getElementById('qb-status-hint').textContent));
  requests.length = 0;
  await page.selectOption('#qb-textbook', { index: 2 });
  await sleep(200);
  assert.deepEqual(await selectState(page, 'qb-unit'), { disabled: true, options: ['全部单元'] });
  assert.equal(requests.filter((r) => new URL(r.url).pathname === '/api/v1/question/').length, 0);
  await close();
});

test('logout forgets the lists, the choices and the keyword; a late answer stays out', async () => {
  const { page, close } = await openBank({
    beforeLoad: async ({ page }) => {
      await fakeEndpoint(page, base, '/api/v1/question/generate', { delayMs: 400, json: { success: true, questions: [{ id: 1 }] } });
    },
  });
  await page.selectOption('#qb-textbook', { index: 1 });
  await page.waitForFunction(() => /^共 \d+ 道题$/.test(document.getElementById('qb-status-hint').textContent));
  await page.fill('#qb-keyword', '水');
  await page.click('#qb-gen-btn');
  await page.evaluate(() => logoutDesktop());
  await sleep(600);
  const state = await page.evaluate(() => ({
    bank: qbBankQuestions.length,
    ai: qbAiQuestions.length,
    tab: qbActiveTab,
    textbook: document.getElementById('qb-textbook').value,
    unit: document.getElementById('qb-unit').disabled,
    keyword: document.getElementById('qb-keyword').value,
    counts: [document.getElementById('qb-bank-count').textContent, document.getElementById('qb-ai-count').textContent],
    hint: document.getElementById('qb-status-hint').textContent,
    list: document.getElementById('qb-questions-list').textContent,
    button: [document.getElementById('qb-gen-btn').disabled, document.getElementById('qb-gen-btn').textContent],
  }));
  assert.deepEqual(state, {
    bank: 0, ai: 0, tab: 'bank', textbook: '', unit: true, keyword: '', counts: ['0', '0'],
    hint: '请选择教材开始浏览', list: '请在左侧选择教材章节查看习题，或直接点击「✨ AI 生成本节新题」', button: [false, '✨ AI 生成本节新题'],
  });
  await close();
});
