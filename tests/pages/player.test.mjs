// Slide player: host calls and the page cache, both render modes, paging and
// keys, late answers, the open action, logout.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, fakeEndpoint, bridgeState, sleep } from './support/harness.mjs';

let h;
let base;
before(async () => { h = await startHarness(); base = h.backend.base; });
after(async () => { await h?.close(); });

const PPTS = [
  { id: 1, title: '水的三态', filename: 'water.pptx', download_url: '/files/ppts/a.pptx' },
  { id: 2, title: '<i>磁铁</i>', filename: 'magnet.pptx', download_url: 'https://cdn.example.com/m.pptx' },
  { id: 3, title: '声音', filename: 'sound.pptx' },
];
const png = (n) => `data:image/png;base64,${Buffer.from(`slide-${n}`).toString('base64')}`;
const IMAGES = { value: { mode: 'images', images: [png(1), png(2), png(3)], slide_details: [] } };
const PARSED = {
  value: {
    mode: 'parsed',
    images: [],
    slide_details: [
      { index: 1, paragraphs: ['<b>水</b>的变化', '冰 & 水', '水蒸气'], images: [png('a'), png('b')] },
      { index: 2, paragraphs: [] },
      { index: 3 },
      { index: 4, paragraphs: ['  ', '只有正文'] },
    ],
  },
};

async function openPlayerPage(answers, extra = {}) {
  const opened = await h.openPage({
    storage: { user_token: 'tok', user_info: { full_name: '周老师' } },
    bridge: { answers },
    ...extra,
    beforeLoad: async ({ page }) => {
      await fakeEndpoint(page, base, '/api/v1/wechat/web-me', { json: { full_name: '周老师' } });
      await fakeEndpoint(page, base, '/api/v1/desktop/ppts', { json: PPTS });
    },
  });
  await opened.page.waitForFunction(() => myPpts.length === 3);
  return opened;
}

const renderCalls = async (page) => (await bridgeState(page)).calls.filter((c) => c.cmd === 'render_cloud_ppt_slides');
const counter = (page) => page.evaluate(() => [document.getElementById('ppt-play-current').textContent, document.getElementById('ppt-play-total').textContent]);
const slideSrc = (page) => page.$eval('#ppt-play-slide img', (i) => i.getAttribute('src'));
const loadingText = (page) => page.evaluate(() => {
  const l = document.getElementById('ppt-play-loading');
  return l.style.display === 'none' ? null : l.textContent;
});

test('view: one host call per presentation, full address, cache, forced re-render, paging', async () => {
  const { page, errors, close } = await openPlayerPage({ render_cloud_ppt_slides: [{ ...IMAGES, delayMs: 1500 }] });
  await page.click('#nav-ppt');
  await page.locator('#drive-box tbody tr:first-child >> text=👁️ 查看').click();
  assert.equal(await page.isVisible('#ppt-play-modal'), true);
  assert.equal(await page.textContent('#ppt-play-title'), '水的三态');
  assert.equal(await loadingText(page), '⏳ 正在加载课件页面，请稍候...');
  assert.equal(await page.isVisible('#ppt-play-stage'), false);
  await page.waitForSelector('#ppt-play-stage', { state: 'visible' });
  assert.equal(await loadingText(page), null);
  assert.deepEqual(await counter(page), ['1', '3']);
  assert.equal(await slideSrc(page), png(1));
  assert.equal(await page.$eval('#ppt-play-slide img', (i) => i.alt), '幻灯片');
  assert.match(await page.textContent('.player-counter'), /^第 1 \/ 3 页（支持键盘 ← → 翻页）$/);

  // Paging stops at both ends; the one picture element is reused.
  await page.evaluate(() => { window.__img = document.querySelector('#ppt-play-slide img'); });
  await page.click('text=⬅️ 上一页');
  assert.deepEqual(await counter(page), ['1', '3']);
  for (let i = 0; i < 3; i++) await page.click('text=下一页 ➡️');
  assert.deepEqual(await counter(page), ['3', '3']);
  assert.equal(await slideSrc(page), png(3));
  assert.equal(await page.evaluate(() => playerIdx), 2);
  assert.equal(await page.evaluate(() => window.__img === document.querySelector('#ppt-play-slide img')), true);

  // Viewing again: from the page cache, first slide, no host call.
  await page.click('#ppt-play-modal >> text=关闭');
  await page.locator('#drive-box tbody tr:first-child >> text=👁️ 查看').click();
  assert.deepEqual(await counter(page), ['1', '3']);
  assert.equal(await loadingText(page), null);
  let calls = await renderCalls(page);
  assert.deepEqual(calls.map((c) => c.args), [{ url: base + '/files/ppts/a.pptx', pptId: 1, filename: 'water.pptx', forceRefresh: false }]);

  // Re-rendering always asks the host, forced, and replaces the cache entry.
  await page.evaluate(() => { window.__bridge.answers.render_cloud_ppt_slides = [{ value: { mode: 'images', images: ['data:image/png;base64,QQ=='] }, delayMs: 1500 }]; });
  await page.click('text=🔄 重新渲染');
  assert.equal(await loadingText(page), '⏳ 正在重新下载并渲染课件页面，请稍候...');
  await page.waitForSelector('#ppt-play-stage', { state: 'visible' });
  assert.deepEqual(await counter(page), ['1', '1']);
  calls = await renderCalls(page);
  assert.equal(calls.length, 2);
  assert.equal(calls[1].args.forceRefresh, true);
  assert.deepEqual(await page.evaluate(() => pptRenderCache[1].images), ['data:image/png;base64,QQ==']);

  // An address beginning with "http" goes unchanged; a missing one counts as empty.
  await page.evaluate(() => playCloudPpt(2));
  await page.evaluate(() => playCloudPpt(3));
  await page.waitForFunction(() => Object.keys(pptRenderCache).length === 3);
  calls = await renderCalls(page);
  assert.deepEqual(calls.slice(2).map((c) => c.args.url), ['https://cdn.example.com/m.pptx', base]);
  assert.deepEqual(errors, []);
  await close();
});

test('parsed slides: heading rule, escaped texts, pictures; no slides; failures', async () => {
  const { page, close } = await openPlayerPage({
    render_cloud_ppt_slides: [PARSED, { value: { mode: 'parsed', images: [], slide_details: [] } }, { error: '下载云盘PPT超时或失败: timeout' }],
  });
  await page.evaluate(() => playCloudPpt(1));
  await page.waitForSelector('.player-parsed');
  assert.equal(await page.textContent('.player-parsed-title'), '<b>水</b>的变化');
  assert.deepEqual(await page.$$eval('.player-parsed p', (ps) => ps.map((p) => p.textContent)), ['冰 & 水', '水蒸气']);
  assert.deepEqual(await page.$$eval('.player-parsed-images img', (is) => is.map((i) => i.getAttribute('src'))), [png('a'), png('b')]);
  assert.equal(await page.$eval('.player-parsed-title', (e) => getComputedStyle(e).color), 'rgb(13, 148, 136)');
  const headings = [];
  for (let i = 0; i < 3; i++) {
    await page.keyboard.press('ArrowRight');
    headings.push([await page.textContent('.player-parsed-title'), await page.$$eval('.player-parsed p', (ps) => ps.map((p) => p.textContent))]);
  }
  assert.deepEqual(headings, [['第 2 页', []], ['第 3 页', []], ['第 4 页', ['只有正文']]]);
  assert.deepEqual(await counter(page), ['4', '4']);

  // A result without slides: the white box, counter as it was.
  await page.evaluate(() => playCloudPpt(2));
  await page.waitForSelector('.player-empty');
  assert.equal(await page.textContent('#ppt-play-slide'), '暂无页面');

  await page.evaluate(() => playCloudPpt(3));
  await page.waitForFunction(() => document.getElementById('ppt-play-loading').textContent.startsWith('❌'));
  assert.equal(await loadingText(page), '❌ 播放失败：下载云盘PPT超时或失败: timeout');
  assert.equal(await page.isVisible('#ppt-play-stage'), false);
  assert.equal(await page.evaluate(() => 3 in pptRenderCache), false);
  await close();
});

test('closing before the answer and viewing another shows only the other; the first is cached', async () => {
  const { page, close } = await openPlayerPage({
    render_cloud_ppt_slides: [{ ...IMAGES, delayMs: 700 }, PARSED],
  });
  await page.evaluate(() => playCloudPpt(1));
  await page.click('#ppt-play-modal >> text=关闭');
  await page.evaluate(() => playCloudPpt(2));
  await page.waitForSelector('.player-parsed');
  await page.waitForFunction(() => 1 in pptRenderCache);
  await sleep(100);
  assert.equal(await page.textContent('#ppt-play-title'), '<i>磁铁</i>');
  assert.equal(await page.locator('#ppt-play-slide img.player-slide-img').count(), 0);
  assert.equal(await page.textContent('.player-parsed-title'), '<b>水</b>的变化');
  assert.equal(await page.evaluate(() => playingPptId), 2);
  assert.equal(await page.evaluate(() => renderResult.mode), 'parsed');
  await close();
});

test('keys turn pages only while the dialog is open', async () => {
  const { page, close } = await openPlayerPage({ render_cloud_ppt_slides: [IMAGES] });
  await page.evaluate(() => playCloudPpt(1));
  await page.waitForSelector('#ppt-play-stage', { state: 'visible' });
  for (const [key, want] of [['ArrowRight', '2'], ['PageDown', '3'], ['PageDown', '3'], ['ArrowLeft', '2'], ['PageUp', '1'], ['ArrowLeft', '1']]) {
    await page.keyboard.press(key);
    assert.equal((await counter(page))[0], want, key);
  }
  await page.click('#ppt-play-modal >> text=关闭');
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('PageDown');
  assert.equal(await page.evaluate(() => playerIdx), 0);
  assert.deepEqual(await counter(page), ['1', '3']);
  await close();
});

test('open on this computer: completed address, host error in a toast, nothing without the bridge', async () => {
  const { page, close } = await openPlayerPage({
    download_and_open_ppt: [{ value: '/tmp/x.pptx' }, { error: '下载或打开本地PPT失败，请确认本机已安装 PowerPoint 或 WPS' }],
  });
  await page.click('#nav-ppt');
  await page.locator('#drive-box tbody tr:first-child >> text=▶️ 本机打开').click();
  await page.evaluate(() => openCloudPptWithSystem(2));
  await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('❌'));
  assert.equal(await page.textContent('#toast'), '❌ 下载或打开本地PPT失败，请确认本机已安装 PowerPoint 或 WPS');
  const calls = (await bridgeState(page)).calls.filter((c) => c.cmd === 'download_and_open_ppt');
  assert.deepEqual(calls.map((c) => c.args), [
    { url: base + '/files/ppts/a.pptx', filename: 'water.pptx' },
    { url: 'https://cdn.example.com/m.pptx', filename: 'magnet.pptx' },
  ]);
  await close();

  const bare = await openPlayerPage({}, { bridge: false });
  await bare.page.evaluate(() => { openCloudPptWithSystem(1); playCloudPpt(1); });
  await sleep(200);
  assert.equal(await bare.page.isVisible('#ppt-play-modal'), false);
  assert.deepEqual(bare.errors, []);
  await bare.close();
});

test('logout closes the player and forgets rendered slides, also those still coming', async () => {
  const { page, close } = await openPlayerPage({ render_cloud_ppt_slides: [IMAGES, { ...PARSED, delayMs: 500 }] });
  await page.evaluate(() => playCloudPpt(1));
  await page.waitForSelector('#ppt-play-stage', { state: 'visible' });
  await page.evaluate(() => playCloudPpt(2));
  await page.evaluate(() => logoutDesktop());
  await sleep(700);
  assert.equal(await page.isVisible('#ppt-play-modal'), false);
  assert.deepEqual(await page.evaluate(() => [Object.keys(pptRenderCache), playingPptId, renderResult]), [[], null, null]);
  assert.equal(await page.locator('#ppt-play-slide *').count(), 0);
  await close();
});
