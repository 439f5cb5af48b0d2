// The question cart: kept in local storage in order, the Word paper saved
// through the host (or downloaded by the browser), publishing as a paper, and
// the page-wide clipboard and file helpers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, fakeEndpoint, loginDirect, bridgeState, localStore, sleep } from './support/harness.mjs';

let h;
let base;
let session;
before(async () => {
  h = await startHarness();
  base = h.backend.base;
  session = await loginDirect(base, '组卷老师');
});
after(async () => { await h?.close(); });

const CART = [
  { id: 3, title: '水到哪里去了 · 判断题', type: '判断题' },
  { id: 1, title: '水到哪里去了 · 选择题', type: '选择题' },
  { id: 5, title: '水到哪里去了 · 实验题', type: '实验题' },
];

async function openBank(extra = {}) {
  const { storage = {}, ...rest } = extra;
  const opened = await h.openPage({ storage: { user_token: session.token, user_info: session.user, ...storage }, ...rest });
  await opened.page.waitForSelector('#app-shell', { state: 'visible' });
  await opened.page.click('#nav-bank');
  await opened.page.waitForFunction(() => document.getElementById('qb-textbook').options.length > 1);
  return opened;
}

const cartRows = (page) => page.$$eval('.qb-cart-item', (rows) => rows.map((r) => [r.querySelector('.qb-cart-title').textContent, r.querySelector('.qb-cart-type').textContent]));
const storedCart = async (page) => JSON.parse((await localStore(page)).desktop_qb_cart || 'null');
const waitToast = (page, text) => page.waitForFunction((t) => document.getElementById('toast').textContent === t, text);

async function chooseLesson(page, { unit = 1, lesson = 1 } = {}) {
  await page.selectOption('#qb-textbook', { index: 1 });
  await page.waitForFunction(() => !document.getElementById('qb-unit').disabled);
  if (unit) {
    await page.selectOption('#qb-unit', { index: unit });
    await page.waitForFunction(() => !document.getElementById('qb-lesson').disabled);
  }
  if (lesson) await page.selectOption('#qb-lesson', { index: lesson });
  await page.waitForFunction(() => /^共 \d+ 道题$/.test(document.getElementById('qb-status-hint').textContent));
}

test('toggle, order, remove, clear; the cart survives a reload in its order', async () => {
  const { page, reload, errors, close } = await openBank();
  assert.equal(await page.textContent('#qb-cart-list'), '点击试题右上角「+ 加入试卷篮」即可组卷');
  await chooseLesson(page);
  const add = (i) => page.locator('.qb-q-card').nth(i).locator('.qb-q-actions button').last().click();
  await add(2);
  await add(0);
  await add(4);
  await add(1);
  await add(1); // a second press takes it out again
  assert.deepEqual(await cartRows(page), [['1. 水到哪里去了 · 判断题', '判断题'], ['2. 水到哪里去了 · 选择题', '选择题'], ['3. 水到哪里去了 · 实验题', '实验题']]);
  assert.equal(await page.textContent('#qb-cart-count'), '3');
  assert.deepEqual(await storedCart(page), CART);

  await reload({ storage: { user_token: session.token, user_info: session.user, desktop_qb_cart: await storedCart(page) } });
  await page.waitForSelector('#app-shell', { state: 'visible' });
  assert.deepEqual(await page.evaluate(() => qbCart), CART);
  await page.click('#nav-bank');
  assert.deepEqual((await cartRows(page)).map((r) => r[0]), ['1. 水到哪里去了 · 判断题', '2. 水到哪里去了 · 选择题', '3. 水到哪里去了 · 实验题']);

  // The row's "×" removes its entry and the card's button follows.
  await chooseLesson(page);
  await page.locator('.qb-cart-item').nth(1).locator('.qb-cart-remove').click();
  assert.deepEqual((await storedCart(page)).map((e) => e.id), [3, 5]);
  assert.equal(await page.locator('.qb-q-card').nth(0).locator('.qb-q-actions button').last().textContent(), '+ 加入试卷篮');
  assert.equal(await page.locator('.qb-q-card').nth(2).locator('.qb-q-actions button').last().textContent(), '✓ 已加入');

  await page.click('#panel-bank >> text=清空');
  assert.equal(await page.textContent('#qb-cart-count'), '0');
  assert.equal((await localStore(page)).desktop_qb_cart, '[]');
  assert.equal(await page.locator('text=✓ 已加入').count(), 0);
  assert.deepEqual(errors, []);
  await close();
});

test('a damaged stored cart starts empty; repeated ids are kept once', async () => {
  for (const [stored, want] of [
    ['{not json', []],
    ['{"id":1}', []],
    [[{ id: 2, title: 'a', type: 't' }, { id: 2, title: 'b', type: 't' }, null, { title: 'no id' }], [{ id: 2, title: 'a', type: 't' }]],
  ]) {
    const { page, close } = await openBank({ storage: { desktop_qb_cart: stored } });
    assert.deepEqual(await page.evaluate(() => qbCart), want);
    await close();
  }
});

test('Word paper: ids in cart order, no token, the cleaned name, saved through the host', async () => {
  const { page, close } = await openBank({
    storage: { desktop_qb_cart: CART },
    bridge: { answers: { save_bytes_to_downloads: [{ value: '/home/t/Downloads/科学_实验_第1课_.docx' }, { error: '保存文件失败: 磁盘已满' }] } },
    beforeLoad: async ({ page }) => {
      await fakeEndpoint(page, base, '/api/v1/question/export-temp-word', [
        { delayMs: 1000, raw: 'PK-word-bytes' },
        { raw: 'PK-word-bytes' },
        { status: 422, json: { detail: '题目不存在' } },
      ]);
    },
  });
  await page.fill('#qb-paper-title', '  科学/实验:第1课?  ');
  await page.click('#qb-word-btn');
  assert.deepEqual(await page.$eval('#qb-word-btn', (b) => [b.disabled, b.textContent]), [true, '正在导出 Word...']);
  await waitToast(page, '✅ Word 试卷已保存并打开：/home/t/Downloads/科学_实验_第1课_.docx');
  const call = (await bridgeState(page)).calls.find((c) => c.cmd === 'save_bytes_to_downloads');
  assert.deepEqual(call.args, { filename: '科学_实验_第1课_.docx', base64Data: Buffer.from('PK-word-bytes').toString('base64') });
  assert.deepEqual(await page.$eval('#qb-word-btn', (b) => [b.disabled, b.textContent]), [false, '📥 下载 Word 试卷']);

  // A failed save and a refused export.
  await page.click('#qb-word-btn');
  await waitToast(page, '❌ 导出失败');
  await page.click('#qb-word-btn');
  await waitToast(page, '❌ 导出 Word 失败');
  assert.deepEqual(await page.$eval('#qb-word-btn', (b) => [b.disabled, b.textContent]), [false, '📥 下载 Word 试卷']);
  await close();
});

test('Word paper from the service, downloaded by the browser outside the host; an empty cart sends nothing', async () => {
  const { page, requests, close } = await openBank({ storage: { desktop_qb_cart: CART }, bridge: false });
  const download = page.waitForEvent('download');
  await page.click('#qb-word-btn');
  const file = await download;
  assert.equal(file.suggestedFilename(), '科学课智能组卷.docx');
  const bytes = await (await file.createReadStream()).toArray();
  assert.equal(Buffer.concat(bytes).subarray(0, 2).toString(), 'PK');
  await waitToast(page, '✅ 已开始下载：科学课智能组卷.docx');
  const sent = requests.find((r) => r.url.endsWith('/api/v1/question/export-temp-word'));
  assert.deepEqual(JSON.parse(sent.body), { question_ids: [3, 1, 5] });
  assert.equal(sent.headers.authorization, undefined);
  assert.equal(sent.headers['content-type'], 'application/json');

  await page.click('#panel-bank >> text=清空');
  requests.length = 0;
  for (const id of ['#qb-word-btn', '#qb-push-btn']) {
    await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
    await page.click(id);
    assert.equal(await page.textContent('#toast'), '请先添加题目到试卷篮');
  }
  await sleep(100);
  assert.equal(requests.filter((r) => r.method === 'POST').length, 0);
  await close();
});

test('publishing: default titles, chosen ids, the paper on the service; refusals', async () => {
  const { page, requests, close } = await openBank({ storage: { desktop_qb_cart: CART } });
  const pushes = () => requests.filter((r) => r.url.endsWith('/api/v1/exam/create-paper-from-questions'));
  const publish = async () => {
    const before = pushes().length;
    await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
    await page.click('#qb-push-btn');
    await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('✅'));
    const sent = pushes()[before];
    return { body: JSON.parse(sent.body), auth: sent.headers.authorization, toast: await page.textContent('#toast') };
  };

  let r = await publish();
  assert.deepEqual(r.body, { title: '科学课智能组卷', paper_type: 'practice', textbook_id: null, unit_id: null, lesson_id: null, question_ids: [3, 1, 5] });
  assert.equal(r.auth, 'Bearer ' + session.token);
  assert.match(r.toast, /^✅ 已推送至小程序与「我的试卷」！试卷码：[A-Za-z0-9]{6}$/);

  await chooseLesson(page, { unit: 1, lesson: 0 });
  r = await publish();
  assert.equal(r.body.title, '科学 三年级上册 测评卷');
  assert.deepEqual([r.body.textbook_id, r.body.unit_id, r.body.lesson_id], [1, 1, null]);

  await page.selectOption('#qb-lesson', { index: 1 });
  r = await publish();
  assert.equal(r.body.title, '水到哪里去了 练习卷');
  assert.equal(r.body.lesson_id, 1);

  await page.fill('#qb-paper-title', '  第一单元小测  ');
  r = await publish();
  assert.equal(r.body.title, '第一单元小测');
  assert.equal(await page.inputValue('#qb-paper-title'), '  第一单元小测  ');
  assert.equal(await page.evaluate(() => qbCart.length), 3);

  // The papers exist on the service, newest first, with the cart's questions.
  const papers = await (await fetch(base + '/api/v1/exam/my-papers', { headers: { Authorization: 'Bearer ' + session.token } })).json();
  assert.deepEqual(papers.slice(0, 4).map((p) => [p.title, p.question_count]),
    [['第一单元小测', 3], ['水到哪里去了 练习卷', 3], ['科学 三年级上册 测评卷', 3], ['科学课智能组卷', 3]]);
  const code = r.toast.split('试卷码：')[1];
  assert.equal(papers[0].paper_code, code);

  await fakeEndpoint(page, base, '/api/v1/exam/create-paper-from-questions', [
    { delayMs: 1000, status: 422, json: { detail: '请至少选择一道题目' } },
    { status: 500, raw: 'x' },
  ]);
  await page.click('#qb-push-btn');
  assert.deepEqual(await page.$eval('#qb-push-btn', (b) => [b.disabled, b.textContent]), [true, '推送中...']);
  await waitToast(page, '❌ 请至少选择一道题目');
  await page.click('#qb-push-btn');
  await waitToast(page, '❌ 推送失败');
  assert.deepEqual(await page.$eval('#qb-push-btn', (b) => [b.disabled, b.textContent]), [false, '🚀 推送到小程序 & 生成码']);
  assert.equal(await page.evaluate(() => qbCart.length), 3);
  await close();
});

test('logout empties the cart and the paper name', async () => {
  const { page, close } = await openBank({ storage: { desktop_qb_cart: CART } });
  await page.fill('#qb-paper-title', '期中');
  await page.evaluate(() => logoutDesktop());
  assert.deepEqual(await page.evaluate(() => qbCart), []);
  assert.equal((await localStore(page)).desktop_qb_cart, '[]');
  assert.equal(await page.inputValue('#qb-paper-title'), '');
  assert.equal(await page.textContent('#qb-cart-count'), '0');
  await close();
});

test('copyDesktopText and saveBlobToDesktop; file names lose the nine forbidden characters', async () => {
  const { page, context, close } = await openBank({
    bridge: { answers: { save_bytes_to_downloads: [{ value: '/d/a_b.txt' }, { error: '保存文件失败: 只读' }] } },
  });
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  assert.deepEqual(await page.evaluate(() => ['科学/实验:第1课?', 'a\\b*c"d<e>f|g', '  空格 .docx', '', null].map(cleanDesktopFileName)),
    ['科学_实验_第1课_', 'a_b_c_d_e_f_g', '  空格 .docx', '', '']);

  const toastAfter = (fn, arg) => page.evaluate(async ({ fn, arg }) => {
    document.getElementById('toast').textContent = '';
    await window[fn](...arg);
    return document.getElementById('toast').textContent;
  }, { fn, arg });
  assert.equal(await toastAfter('copyDesktopText', ['', '已复制试卷码']), '');
  assert.equal(await toastAfter('copyDesktopText', [undefined]), '');
  assert.equal(await toastAfter('copyDesktopText', ['123456', '已复制试卷码']), '已复制试卷码：123456');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '123456');
  assert.equal(await toastAfter('copyDesktopText', ['https://x/e?id=1']), '已复制：https://x/e?id=1');
  await page.evaluate(() => { navigator.clipboard.writeText = () => Promise.reject(new Error('denied')); });
  assert.equal(await toastAfter('copyDesktopText', ['abc', '标签']), '复制失败，请手动复制');

  // Through the host: the cleaned name and the bytes as Base64; a refusal reaches the caller.
  const saved = await page.evaluate(async () => {
    const path = await saveBlobToDesktop(new Blob(['hello']), 'a/b.txt');
    return [path, document.getElementById('toast').textContent];
  });
  assert.deepEqual(saved, ['/d/a_b.txt', '✅ 已保存到下载目录并打开：/d/a_b.txt']);
  const calls = (await bridgeState(page)).calls.filter((c) => c.cmd === 'save_bytes_to_downloads');
  assert.deepEqual(calls[0].args, { filename: 'a_b.txt', base64Data: Buffer.from('hello').toString('base64') });
  const refused = await page.evaluate(() => saveBlobToDesktop(new Blob(['x']), '').then(() => 'saved', (e) => e.message));
  assert.equal(refused, '保存文件失败: 只读');
  assert.equal((await bridgeState(page)).calls.at(-1).args.filename, 'download');
  await close();
});
