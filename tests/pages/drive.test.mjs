// The courseware drive: list and grid views, filter, home list, upload and
// delete, against scripted replies and against the teaching service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, fakeEndpoint, loginDirect, bridgeState, sleep } from './support/harness.mjs';
import { makePptx } from './support/pptx.mjs';

let h;
let base;
before(async () => { h = await startHarness(); base = h.backend.base; });
after(async () => { await h?.close(); });

const LIST = '/api/v1/desktop/ppts';
const PROFILE = { id: 1, full_name: '陈老师' };

const RECORDS = [
  { id: 15, title: `<b>"It's"</b> 水的三态`, filename: 'a.pptx', slide_count: 12, file_size: 1536, created_at: '2024-05-01 10:00', download_url: '/f/15' },
  { id: 14, title: 'Magnet 磁铁的性质', filename: 'b.pptx', slide_count: 8, file_size: 511, created_at: '2024-04-30 09:00', download_url: '/f/14' },
  { id: 13, title: '植物的生长', filename: 'c.pptx', slide_count: 20, file_size: 2048000, created_at: '2024-04-29', download_url: '/f/13' },
  { id: 12, title: '声音的传播', filename: 'd.pptx', slide_count: 6, file_size: 0, created_at: '2024-04-28', download_url: '/f/12' },
  { id: 11, title: '空气占据空间', filename: 'e.pptx', slide_count: 9, file_size: 10240, created_at: '2024-04-27', download_url: '/f/11' },
];

async function openWithList(listReplies, extra = {}) {
  let seen;
  const opened = await h.openPage({
    storage: { user_token: 'tok', user_info: PROFILE },
    ...extra,
    beforeLoad: async (ctx) => {
      await fakeEndpoint(ctx.page, base, '/api/v1/wechat/web-me', { json: PROFILE });
      seen = await fakeEndpoint(ctx.page, base, LIST, listReplies);
      if (extra.beforeLoad) await extra.beforeLoad(ctx);
    },
  });
  await opened.page.waitForSelector('#app-shell', { state: 'visible' });
  return { ...opened, listCalls: () => seen };
}

const rowTexts = (page) => page.$$eval('#drive-box tbody tr', (rows) => rows.map((r) => Array.from(r.cells).slice(0, 4).map((c) => c.textContent.trim())));

test('list view, sizes in KB, escaping, filter and home list', async () => {
  const { page, errors, close, listCalls } = await openWithList({ json: RECORDS });
  await page.click('#nav-ppt');
  await page.waitForSelector('#drive-box table');
  assert.equal(listCalls()[0].headers.authorization, 'Bearer tok');
  assert.deepEqual(await page.$$eval('#drive-box th', (ths) => ths.map((t) => t.textContent)), ['课件名称', '页数', '大小', '上传时间', '操作']);
  assert.deepEqual(await rowTexts(page), [
    [`📊 <b>"It's"</b> 水的三态`, '12 页', '2 KB', '2024-05-01 10:00'],
    ['📊 Magnet 磁铁的性质', '8 页', '0 KB', '2024-04-30 09:00'],
    ['📊 植物的生长', '20 页', '2000 KB', '2024-04-29'],
    ['📊 声音的传播', '6 页', '0 KB', '2024-04-28'],
    ['📊 空气占据空间', '9 页', '10 KB', '2024-04-27'],
  ]);
  assert.deepEqual(await page.$$eval('#drive-box tbody tr:first-child button', (bs) => bs.map((b) => b.textContent)),
    ['▶️ 本机打开', '👁️ 查看', '📖 查看课标', '📝 随堂习题', '删除']);
  assert.equal(await page.locator('#drive-box b b').count(), 0, 'no markup from the title');

  // Filter ignores case, runs on every keystroke, survives a view switch.
  await page.fill('#ppt-search', ' MAGNET ');
  assert.deepEqual((await rowTexts(page)).map((r) => r[0]), ['📊 Magnet 磁铁的性质']);
  await page.click('#drive-view-grid');
  assert.deepEqual(await page.$$eval('.drive-tile-title', (ts) => ts.map((t) => t.textContent)), ['Magnet 磁铁的性质']);
  await page.click('#drive-view-list');
  assert.deepEqual((await rowTexts(page)).map((r) => r[0]), ['📊 Magnet 磁铁的性质']);
  await page.fill('#ppt-search', '没有这个');
  assert.equal(await page.textContent('#drive-box'), '暂无匹配的课件');
  await page.fill('#ppt-search', '');
  assert.equal((await rowTexts(page)).length, 5);

  // Home list: the first four in the service's order, no delete button.
  await page.click('#nav-home');
  const home = await page.$$eval('.home-recent-row', (rows) => rows.map((r) => [r.querySelector('.home-recent-name').textContent, Array.from(r.querySelectorAll('button')).map((b) => b.textContent)]));
  assert.deepEqual(home.map((r) => r[0]), [`📊 <b>"It's"</b> 水的三态12 页`, '📊 Magnet 磁铁的性质8 页', '📊 植物的生长20 页', '📊 声音的传播6 页']);
  for (const r of home) assert.deepEqual(r[1], ['▶️ 本机打开', '👁️ 查看', '📖 查看课标', '📝 随堂习题']);
  assert.deepEqual(errors, []);
  await close();
});

test('grid view: tiles, tooltips, toggle marking', async () => {
  const { page, close } = await openWithList({ json: RECORDS });
  await page.click('#nav-ppt');
  await page.click('#drive-view-grid');
  assert.deepEqual(await page.$$eval('.view-toggle .active-view', (b) => b.map((x) => x.id)), ['drive-view-grid']);
  const tiles = await page.$$eval('.drive-tile', (ts) => ts.map((t) => ({
    icon: t.querySelector('.ppt-icon').textContent,
    title: t.querySelector('.drive-tile-title').textContent,
    tip: t.querySelector('.drive-tile-title').title,
    meta: t.querySelector('.drive-tile-meta').textContent,
    buttons: Array.from(t.querySelectorAll('button')).map((b) => [b.textContent, b.title]),
  })));
  assert.equal(tiles.length, 5);
  assert.deepEqual(tiles[0], {
    icon: 'PPT', title: `<b>"It's"</b> 水的三态`, tip: `<b>"It's"</b> 水的三态`, meta: '12 页 · 2 KB',
    buttons: [['▶️打开', '本机PowerPoint打开'], ['👁️查看', '软件内查看'], ['📖课标', '查看课程标准'], ['📝练习', '随堂练习'], ['🗑️删除', '删除课件']],
  });
  await page.click('#drive-view-list');
  assert.deepEqual(await page.$$eval('.view-toggle .active-view', (b) => b.map((x) => x.id)), ['drive-view-list']);
  await close();
});

test('empty drive and failed loads', async () => {
  const { page, close } = await openWithList([{ json: [] }, { json: RECORDS.slice(0, 2) }, { status: 500, json: { detail: 'x' } }, { raw: 'nope' }]);
  await page.waitForFunction(() => document.getElementById('home-recent-list').textContent.includes('云盘暂无课件'));
  assert.equal(await page.textContent('#home-recent-list'), '云盘暂无课件，去「PPT 课件云盘」上传您的第一份科学课件吧！');
  await page.click('#nav-ppt');
  assert.equal(await page.textContent('#drive-box'), '暂无匹配的课件');
  await page.click('#panel-ppt >> text=🔄 刷新');
  await page.waitForSelector('#drive-box table');
  for (let i = 0; i < 2; i++) {
    // The first failure's text must not pass for the second's.
    await page.evaluate(() => document.querySelector('#drive-box .center-error')?.setAttribute('data-seen', ''));
    await page.click('#panel-ppt >> text=🔄 刷新');
    await page.waitForFunction(() => {
      const e = document.querySelector('#drive-box .center-error');
      return e && !e.hasAttribute('data-seen') && document.getElementById('drive-box').textContent === '加载失败';
    });
    // The home list and the records in memory stay.
    assert.equal(await page.locator('.home-recent-row').count(), 2);
    assert.equal(await page.evaluate(() => myPpts.length), 2);
  }
  assert.equal(await page.$eval('#drive-box .center-error', (e) => getComputedStyle(e).color), 'rgb(220, 38, 38)');
  await close();
});

test('delete: asks with the title, acts only on OK, reports refusals', async () => {
  let dels;
  const { page, close, listCalls } = await openWithList({ json: RECORDS }, {
    bridge: { confirm: [false, true, true] },
    beforeLoad: async ({ page }) => {
      dels = await fakeEndpoint(page, base, LIST + '/15', [{ json: { ok: true } }, { status: 404, json: { detail: '课件不存在' } }]);
    },
  });
  await page.click('#nav-ppt');
  await page.waitForSelector('#drive-box table');
  const del = page.locator('#drive-box tbody tr:first-child >> text=删除');
  await del.click();
  await sleep(300);
  assert.equal(dels.length, 0, 'cancelled');
  const before = listCalls().length;
  await del.click();
  await page.waitForFunction(() => document.getElementById('toast').textContent === '已删除课件');
  assert.equal(dels[0].method, 'DELETE');
  assert.equal(dels[0].headers.authorization, 'Bearer tok');
  await sleep(300);
  assert.equal(listCalls().length, before + 1, 'reloaded after the deletion');
  await del.click();
  await page.waitForFunction(() => document.getElementById('toast').textContent === '❌ 课件不存在');
  await sleep(300);
  assert.equal(listCalls().length, before + 1, 'no reload after a failure');
  const { confirms } = await bridgeState(page);
  assert.deepEqual(confirms, Array(3).fill(`确定删除云盘课件「<b>"It's"</b> 水的三态」吗？`));
  await close();
});

test('upload: refusals and network failure are reported, nothing reloaded', async () => {
  const { page, close, listCalls } = await openWithList({ json: [] }, {
    beforeLoad: async ({ page }) => {
      await fakeEndpoint(page, base, LIST + '/upload', [{ status: 413, json: { detail: '文件过大' } }, { status: 500, raw: 'x' }, 'abort']);
    },
  });
  await page.click('#nav-ppt');
  const calls = listCalls().length;
  const file = { name: 'a.pptx', mimeType: 'application/octet-stream', buffer: makePptx(['x']) };
  for (const expected of ['❌ 文件过大', '❌ 上传失败', /^❌ .+/]) {
    await page.setInputFiles('#ppt-upload-input', file);
    await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('❌'));
    const text = await page.textContent('#toast');
    if (typeof expected === 'string') assert.equal(text, expected); else assert.match(text, expected);
    await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
  }
  assert.equal(listCalls().length, calls);
  await close();
});

test('upload twice and delete against the teaching service', async (t) => {
  const { token, user } = await loginDirect(base);
  const probe = await fetch(base + LIST, { headers: { Authorization: 'Bearer ' + token } });
  if (probe.status === 404) {
    t.skip('the teaching service answers no drive yet');
    return;
  }
  const { page, errors, requests, close } = await h.openPage({ storage: { user_token: token, user_info: user || {} }, bridge: { confirm: true } });
  await page.waitForSelector('#app-shell', { state: 'visible' });
  await page.click('#nav-ppt');
  await page.waitForFunction(() => document.getElementById('drive-box').textContent === '暂无匹配的课件');
  const file = { name: '浮力 实验.pptx', mimeType: 'application/vnd.openxmlformats-officedocument.presentationml.presentation', buffer: makePptx(['浮力', '实验步骤', '总结']) };
  for (let n = 1; n <= 2; n++) {
    await page.setInputFiles('#ppt-upload-input', file);
    assert.equal(await page.inputValue('#ppt-upload-input'), '', 'chooser cleared');
    await page.waitForFunction((n) => document.querySelectorAll('#drive-box tbody tr').length === n, n, { timeout: 15000 });
  }
  const uploads = requests.filter((r) => r.method === 'POST' && r.url.endsWith('/api/v1/desktop/ppts/upload'));
  assert.equal(uploads.length, 2);
  assert.match(uploads[0].headers['content-type'], /^multipart\/form-data/);
  assert.match(uploads[0].body || '', /name="file"; filename="浮力 实验.pptx"/);
  const rows = await rowTexts(page);
  assert.match(rows[0][0], /^📊 浮力/);
  assert.equal(rows[0][1], '3 页');
  assert.match(rows[0][2], /^\d+ KB$/);
  await page.locator('#drive-box tbody tr:first-child >> text=删除').click();
  await page.waitForFunction(() => document.querySelectorAll('#drive-box tbody tr').length === 1);
  assert.equal(await page.locator('.home-recent-row').count(), 1);
  assert.deepEqual(errors, []);
  await close();
});
