// Curriculum standards dialog: lesson names, the local cache and its limit,
// per-presentation links, found and not-found replies.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, fakeEndpoint, localStore, sleep } from './support/harness.mjs';

let h;
let base;
before(async () => { h = await startHarness(); base = h.backend.base; });
after(async () => { await h?.close(); });

const SEARCH = '/api/v1/textbook-documents/search-lesson';
const CACHE = 'lumora_standard_cache_v1';
const LINK = 'lumora_ppt_standard_link_v1';
const PPTS = [
  { id: 1, title: '一天的食物.pptx', slide_count: 3, file_size: 1 },
  { id: 2, title: 'Magnet Force.PptX', slide_count: 3, file_size: 1 },
  { id: 3, title: '声音.PPT', slide_count: 3, file_size: 1 },
  { id: 4, title: '  ', slide_count: 3, file_size: 1 },
];
const FOUND = {
  found: true,
  results: [
    { title: '一天的食物', subject: '科学', version: '2022版', is_ai_extracted: true, content: '## 内容要求\n- 知道食物<img src=x onerror="window.__pwned=1">' },
    { title: '', content: '' },
  ],
};

// Opens the workbench with the drive list above and a scripted search reply;
// `reuse` loads it again in an already open tab.
async function openDialogPage({ search = { json: FOUND }, storage = {}, reuse = null, ...rest } = {}) {
  let calls;
  const options = {
    storage: { user_token: 'tok', user_info: { full_name: '周老师' }, ...storage },
    ...rest,
    beforeLoad: async ({ page }) => {
      await fakeEndpoint(page, base, '/api/v1/wechat/web-me', { json: { full_name: '周老师' } });
      await fakeEndpoint(page, base, '/api/v1/desktop/ppts', { json: PPTS });
      calls = await fakeEndpoint(page, base, SEARCH, search);
    },
  };
  let opened = reuse;
  if (opened) await opened.reload(options); else opened = await h.openPage(options);
  await opened.page.waitForSelector('#app-shell', { state: 'visible' });
  await opened.page.waitForFunction(() => myPpts.length === 4);
  return { ...opened, calls: () => calls };
}

const idle = (page) => page.waitForFunction(() => document.getElementById('standard-loading').style.display === 'none'
  && !document.getElementById('standard-search-btn').disabled);

async function openFor(page, id) {
  await page.evaluate((id) => openStandardModal(id), id);
  await idle(page);
}

test('open: default lesson name, search, cards, cache entry and link', async () => {
  const { page, errors, calls, close } = await openDialogPage();
  await page.click('#nav-ppt');
  await page.locator('#drive-box tbody tr:first-child >> text=📖 查看课标').click();
  await idle(page);
  assert.equal(await page.isVisible('#standard-modal'), true);
  assert.equal(await page.textContent('#standard-subtitle'), '当前课件：一天的食物.pptx');
  assert.equal(await page.inputValue('#standard-lesson-input'), '一天的食物');
  assert.equal(calls().length, 1);
  assert.deepEqual(JSON.parse(calls()[0].body), { lesson_title: '一天的食物' });
  assert.equal(calls()[0].headers['content-type'], 'application/json');
  assert.equal(calls()[0].headers.authorization, 'Bearer tok');
  assert.equal(await page.isVisible('#standard-cache-hint'), false);
  const cards = await page.$$eval('.standard-card', (cs) => cs.map((c) => ({
    title: c.querySelector('.standard-card-title').textContent,
    badges: Array.from(c.querySelectorAll('.dt-badge')).map((b) => b.textContent),
    body: c.querySelector('.eval-panel-body').innerHTML,
  })));
  assert.equal(cards.length, 2);
  assert.equal(cards[0].title, '一天的食物');
  assert.deepEqual(cards[0].badges, ['科学', '2022版', '🤖 AI智能提取']);
  assert.match(cards[0].body, /<h2[^>]*>内容要求<\/h2>/);
  assert.doesNotMatch(cards[0].body, /onerror/);
  assert.deepEqual(cards[1], { title: '课程标准要求', badges: [], body: '<p class="md-empty">暂无内容</p>' });
  const store = await localStore(page);
  const cache = JSON.parse(store[CACHE]);
  assert.deepEqual(Object.keys(cache), ['一天的食物']);
  assert.equal(cache['一天的食物'].lessonTitle, '一天的食物');
  assert.deepEqual(cache['一天的食物'].results, FOUND.results);
  assert.ok(Math.abs(cache['一天的食物'].cachedAt - Date.now()) < 60000);
  assert.deepEqual(JSON.parse(store[LINK]), { 1: '一天的食物' });
  await sleep(200);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(errors, []);
  await close();
});

test('default lesson names drop only an all-lower or all-upper extension; an empty name does not search', async () => {
  const { page, calls, close } = await openDialogPage();
  const names = [];
  for (const id of [2, 3, 4]) {
    await openFor(page, id);
    names.push(await page.inputValue('#standard-lesson-input'));
  }
  assert.deepEqual(names, ['Magnet Force.PptX', '声音', '']);
  assert.equal(calls().length, 2);
  await page.evaluate(() => searchStandardForModal());
  assert.equal(await page.textContent('#toast'), '请输入要查询的课文名称');
  assert.equal(calls().length, 2);
  await close();
});

test('cache: trimmed, case-insensitive hit without a call; forced search always calls and refreshes the time', async () => {
  const { page, calls, close } = await openDialogPage();
  await openFor(page, 2);
  await page.fill('#standard-lesson-input', '  Magnet FORCE  ');
  await page.click('#standard-search-btn');
  await idle(page);
  assert.equal(calls().length, 2);
  assert.deepEqual(JSON.parse(calls()[1].body), { lesson_title: 'Magnet FORCE' });
  const first = JSON.parse((await localStore(page))[CACHE])['magnet force'];
  assert.equal(first.lessonTitle, 'Magnet FORCE');

  await page.fill('#standard-lesson-input', 'magnet force');
  await page.press('#standard-lesson-input', 'Enter');
  await idle(page);
  assert.equal(calls().length, 2, 'served from the cache');
  const hint = await page.textContent('#standard-cache-hint');
  const when = new Date(first.cachedAt).toLocaleString('zh-CN', { hour12: false, timeZone: 'Asia/Shanghai' });
  assert.equal(hint, `⚡ 已命中本地缓存（${when}），无需重复检索；如需更新可点击右侧「重新检索」`);
  assert.match(hint, /\d{1,2}:\d{2}:\d{2}/);
  assert.doesNotMatch(hint, /上午|下午|AM|PM/);
  assert.equal(await page.isVisible('#standard-cache-hint'), true);
  assert.equal(await page.locator('.standard-card').count(), 2);
  assert.equal(JSON.parse((await localStore(page))[LINK])[2], 'magnet force');

  await sleep(20);
  await page.click('#standard-refresh-btn');
  await idle(page);
  assert.equal(calls().length, 3);
  assert.equal(await page.isVisible('#standard-cache-hint'), false);
  const second = JSON.parse((await localStore(page))[CACHE])['magnet force'];
  assert.ok(second.cachedAt > first.cachedAt);
  assert.equal(await page.getAttribute('#standard-refresh-btn', 'title'), '忽略本地缓存，重新联网检索');
  await close();
});

test('cache keeps the 100 newest entries; unreadable storage reads as empty', async () => {
  const seeded = {};
  for (let i = 1; i <= 100; i++) seeded[`课${i}`] = { lessonTitle: `课${i}`, results: [{ title: 't' }], cachedAt: i === 50 ? undefined : 1000 + i };
  const tab = await openDialogPage({ storage: { [CACHE]: seeded } });
  const { page, calls, close } = tab;
  await openFor(page, 1);
  assert.equal(calls().length, 1);
  const cache = JSON.parse((await localStore(page))[CACHE]);
  assert.equal(Object.keys(cache).length, 100);
  assert.equal(cache['课50'], undefined, 'a missing time counts as the oldest');
  assert.ok(cache['课1'] && cache['一天的食物']);
  // Another entry now drops the oldest dated one.
  await page.fill('#standard-lesson-input', '新课');
  await page.click('#standard-search-btn');
  await idle(page);
  const after = JSON.parse((await localStore(page))[CACHE]);
  assert.equal(Object.keys(after).length, 100);
  assert.equal(after['课1'], undefined);
  assert.ok(after['课2'] && after['新课']);

  for (const bad of ['[1,2]', 'null', '{oops', '"text"']) {
    const o = await openDialogPage({ storage: { [CACHE]: bad, [LINK]: bad }, reuse: tab });
    await openFor(o.page, 1);
    assert.equal(o.calls().length, 1, bad);
    assert.deepEqual(Object.keys(JSON.parse((await localStore(o.page))[CACHE])), ['一天的食物'], bad);
    assert.equal(await o.page.locator('.standard-card').count(), 2, bad);
  }
  await close();
});

test('links: an edited name is remembered per presentation', async () => {
  const { page, calls, close } = await openDialogPage();
  await openFor(page, 1);
  await page.fill('#standard-lesson-input', '食物');
  await page.click('#standard-search-btn');
  await idle(page);
  await page.click('#standard-modal >> text=关闭');
  await openFor(page, 3);
  assert.equal(await page.inputValue('#standard-lesson-input'), '声音');
  await openFor(page, 1);
  assert.equal(await page.inputValue('#standard-lesson-input'), '食物');
  assert.equal(calls().length, 3, 'the reopened name comes from the cache');
  assert.equal(await page.isVisible('#standard-cache-hint'), true);
  assert.deepEqual(JSON.parse((await localStore(page))[LINK]), { 1: '食物', 3: '声音' });
  await close();
});

test('not found and refusals show the block and change neither cache nor link', async () => {
  const cases = [
    [{ json: { found: false, results: [], message: '暂未收录<该课>' } }, '暂未收录<该课>'],
    [{ json: { found: true, results: [] } }, '建议简化上方关键词（例如只保留课文核心名称）后重新查询'],
    [{ status: 500, json: { detail: 'x' } }, '建议简化上方关键词（例如只保留课文核心名称）后重新查询'],
    [{ raw: 'garbage' }, '建议简化上方关键词（例如只保留课文核心名称）后重新查询'],
  ];
  let tab = null;
  for (const [reply, line] of cases) {
    tab = await openDialogPage({ search: reply, storage: { [CACHE]: { '<b>x</b>': { lessonTitle: '<b>x</b>', results: [1], cachedAt: 5 } } }, reuse: tab });
    const { page } = tab;
    await openFor(page, 1);
    await page.fill('#standard-lesson-input', '<b>x</b>');
    await page.click('#standard-refresh-btn');
    await idle(page);
    assert.equal(await page.innerText('.standard-empty'), `🔍\n未找到「<b>x</b>」相关的课程标准\n${line}`);
    assert.equal(await page.locator('.standard-empty b').count(), 0);
    const store = await localStore(page);
    assert.deepEqual(JSON.parse(store[CACHE]), { '<b>x</b>': { lessonTitle: '<b>x</b>', results: [1], cachedAt: 5 } });
    assert.equal(store[LINK], undefined);
  }
  await tab.close();
});

test('network failure, busy state, and no bearer header without a token', async () => {
  const { page, close } = await openDialogPage({ search: [{ ...{ json: FOUND }, delayMs: 2500 }, 'abort'] });
  await page.evaluate(() => openStandardModal(1));
  await page.waitForSelector('#standard-loading', { state: 'visible' });
  assert.equal(await page.textContent('#standard-loading'), '⏳ 正在智能检索课程标准，请稍候...');
  assert.equal(await page.isDisabled('#standard-search-btn'), true);
  assert.equal(await page.isDisabled('#standard-refresh-btn'), true);
  await idle(page);
  await page.click('#standard-refresh-btn');
  await idle(page);
  assert.match(await page.textContent('.standard-error'), /^❌ 查询课标失败：.+/);
  await close();

  const o = await openDialogPage();
  await o.page.evaluate(() => localStorage.removeItem('user_token'));
  await openFor(o.page, 1);
  assert.equal(o.calls()[0].headers.authorization, undefined);
  await o.close();
});

test('a late reply for an earlier presentation changes neither dialog, busy state nor link; Enter respects the busy state', async () => {
  const B = { found: true, results: [{ title: 'B课标准', content: 'b' }] };
  // A's reply is held until presentation 2's dialog shows.
  let releaseA;
  const heldA = new Promise((r) => { releaseA = r; });
  const { page, calls, close } = await openDialogPage({
    search: async (req) => {
      if (JSON.parse(req.postData()).lesson_title !== '一天的食物') return { delayMs: 900, json: B };
      await heldA;
      return { json: { found: true, results: [{ title: 'A课标准', content: 'a' }] } };
    },
    storage: { [LINK]: { 2: 'B课' }, [CACHE]: { 'b课': { lessonTitle: 'B课', results: B.results, cachedAt: Date.now() } } },
  });
  await page.evaluate(() => openStandardModal(1));
  await page.click('#standard-modal >> text=关闭');
  await page.evaluate(() => openStandardModal(2));
  assert.equal(await page.inputValue('#standard-lesson-input'), 'B课');
  releaseA();
  await sleep(800);
  assert.equal(calls().length, 1);
  assert.equal(await page.inputValue('#standard-lesson-input'), 'B课');
  assert.deepEqual(await page.$$eval('.standard-card-title', (els) => els.map((e) => e.textContent)), ['B课标准']);
  assert.equal(await page.isVisible('#standard-loading'), false);
  assert.deepEqual(JSON.parse((await localStore(page))[LINK]), { 2: 'B课' });

  // While a search runs, Enter starts no second one.
  await page.fill('#standard-lesson-input', '磁铁');
  await page.click('#standard-search-btn');
  await page.press('#standard-lesson-input', 'Enter');
  await idle(page);
  assert.equal(calls().length, 2);
  await close();
});
