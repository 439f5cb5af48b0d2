// Lesson videos: cards per status, the self-refresh of the teacher's list,
// the player and its report, upload with progress, deletion; and the lesson
// recording with its evaluation. Against scripted replies and the stand-in.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startHarness, fakeEndpoint, loginDirect, bridgeState, sleep } from './support/harness.mjs';
import { repoRoot } from './support/build.mjs';
import { videoPreview, videoBadge, videoAddress, uploadProgress, uploadTitle, clockText } from '../../src/index/js/video_format.js';

let h;
let base;
before(async () => { h = await startHarness(); base = h.backend.base; });
after(async () => { await h?.close(); });

const MINE = '/api/v1/video-lesson/my-list';
const DONE = '/api/v1/video-lesson/done-list';
const UPLOAD = '/api/v1/video-lesson/upload';
const AUDIO = '/api/v1/desktop/audio-eval';
const PROFILE = { id: 42, full_name: '陈老师' };
const LONG_EVAL = '## 总评\n' + '**亮点**：`实验` > 观察 - 记录 | 表格。'.repeat(12);

const RECORDS = [
  { task_id: 't/1', status: 'done', filename: '<i>光的传播</i>.mp4', title: 'x', created_at: '2024-05-01 10:00', evaluation: LONG_EVAL, video_path: '/files/videos/a.mp4' },
  { task_id: 't2', status: 'error', title: '水的蒸发', error: '<b>格式无法识别</b>', video_url: 'files/videos/b.mp4' },
  { task_id: 't3', status: 'processing', step: '识别课堂教学环节' },
  { task_id: 't4', status: 'queued', created_at: '2024-05-03' },
  { task_id: 't5', status: 'done', filename: '短评.mp4', evaluation: '# 好' },
];

async function openVideos(replies = {}, extra = {}) {
  const seen = {};
  const opened = await h.openPage({
    storage: { user_token: 'tok', user_info: PROFILE },
    ...extra,
    beforeLoad: async (ctx) => {
      await fakeEndpoint(ctx.page, base, '/api/v1/wechat/web-me', { json: PROFILE });
      await fakeEndpoint(ctx.page, base, '/api/v1/desktop/ppts', { json: [] });
      for (const [path, r] of Object.entries(replies)) seen[path] = await fakeEndpoint(ctx.page, base, path, r);
      if (extra.beforeLoad) await extra.beforeLoad(ctx);
    },
  });
  await opened.page.waitForSelector('#app-shell', { state: 'visible' });
  return { ...opened, seen };
}

const cardTexts = (page) => page.$$eval('.video-card', (cards) => cards.map((c) => ({
  badge: c.querySelector('.video-badge').textContent,
  badgeKind: c.querySelector('.video-badge').className.replace('video-badge ', ''),
  name: c.querySelector('.video-card-title').textContent,
  time: c.querySelector('.video-card-time').textContent,
  preview: c.querySelector('.video-card-preview').textContent,
  previewKind: c.querySelector('.video-card-preview').className.replace('video-card-preview ', ''),
  buttons: Array.from(c.querySelectorAll('button')).map((b) => b.textContent + (b.title ? '|' + b.title : '')),
})));


test('texts: previews without Markdown marks, badges, addresses, progress, clock', () => {
  const preview = videoPreview({ status: 'done', evaluation: LONG_EVAL });
  assert.equal(preview.kind, 'text');
  assert.equal(preview.text, Array.from(LONG_EVAL.replace(/[#*`>\-|]/g, '')).slice(0, 75).join('') + '...');
  assert.equal(Array.from(preview.text).length, 78);
  assert.equal(videoPreview({ status: 'done', evaluation: '## 好\n- 很好' }).text, ' 好\n 很好...');
  // Characters, not UTF-16 halves: an emoji counts once.
  assert.equal(videoPreview({ evaluation: '🔬'.repeat(80) }).text, '🔬'.repeat(75) + '...');
  assert.deepEqual(videoPreview({ status: 'error' }), { kind: 'error', text: '失败原因：处理异常' });
  assert.deepEqual(videoPreview({ status: 'queued' }), { kind: 'working', text: '⏳ 正在后台生成评课报告（处理中）...' });
  assert.deepEqual(videoPreview({ status: 'done' }), { kind: 'empty', text: '暂无评课内容' });
  assert.deepEqual(videoBadge({ status: 'processing' }), { state: 'working', text: '⏳ 分析中' });

  for (const [record, want] of [
    [{ video_path: '/files/a.mp4' }, 'http://svc:1/files/a.mp4'],
    [{ video_path: 'files/a.mp4' }, 'http://svc:1/files/a.mp4'],
    [{ video_url: 'https://cdn/x.m3u8' }, 'https://cdn/x.m3u8'],
    [{ video_path: '', video_url: '/u.mp4' }, 'http://svc:1/u.mp4'],
    [{}, ''],
  ]) assert.equal(videoAddress(record, 'http://svc:1'), want, JSON.stringify(record));

  assert.deepEqual(uploadProgress('课.mp4', 5 * 1048576, 20 * 1048576), { percent: 25, text: '⏳ 正在上传「课.mp4」(5.0 MB / 20.0 MB)' });
  assert.deepEqual(uploadProgress('课.mp4', 1048575, 1048576), { percent: 100, text: '⏳ 上传完成，正在等待服务器接收并启动 AI 评课...' });
  assert.equal(uploadProgress('a', 30, 20).percent, 100);
  assert.deepEqual(['光.的.mp4', 'noext', '.mp4'].map(uploadTitle), ['光.的', 'noext', '']);
  assert.deepEqual([0, 9, 61, 3600].map(clockText), ['00:00', '00:09', '01:01', '60:00']);
});

test('cards per status, empty and failed lists, tab loader on every switch', async () => {
  const { page, seen, errors, close } = await openVideos({
    [DONE]: [{ json: { items: RECORDS.slice(0, 1) } }, { json: { list: [] } }, { raw: '<html>bad gateway</html>', status: 502 }],
    [MINE]: { json: { list: RECORDS } },
  });
  await page.click('#nav-videos');
  await page.waitForSelector('.video-card');
  assert.equal(await page.textContent('#topbar-title'), '观课视频与AI评课');
  assert.equal(seen[DONE][0].headers.authorization, undefined, 'published videos go without the token');
  const pub = await cardTexts(page);
  assert.deepEqual(pub[0].buttons, ['▶️ 观看视频与评课报告'], 'no delete on the published list');

  await page.click('#nav-home');
  await page.click('#nav-videos');
  await page.waitForFunction(() => document.getElementById('video-grid').textContent === '暂无系统公布的视频');
  await page.click('#nav-home');
  await page.click('#nav-videos');
  await page.waitForFunction(() => document.getElementById('video-grid').textContent === '加载视频失败');
  assert.equal(seen[DONE].length, 3);

  await page.click('#video-tab-mine');
  await page.waitForSelector('.video-card');
  assert.deepEqual(await page.$$eval('.video-tab-toggle .active-view', (b) => b.map((x) => x.id)), ['video-tab-mine']);
  assert.equal(seen[MINE][0].headers.authorization, 'Bearer tok');
  const cards = await cardTexts(page);
  const del = '🗑️ 删除|删除该视频';
  assert.deepEqual(cards, [
    { badge: '✅ 评课完成', badgeKind: 'video-badge-done', name: '<i>光的传播</i>.mp4', time: '时间：2024-05-01 10:00', preview: videoPreview(RECORDS[0]).text, previewKind: 'video-preview-text', buttons: ['▶️ 观看视频与评课报告', del] },
    { badge: '❌ 生成失败', badgeKind: 'video-badge-error', name: '水的蒸发', time: '时间：未知', preview: '失败原因：<b>格式无法识别</b>', previewKind: 'video-preview-error', buttons: ['▶️ 观看视频与评课报告', del] },
    { badge: '⏳ 识别课堂教学环节', badgeKind: 'video-badge-working', name: '科学课视频', time: '时间：未知', preview: '⏳ 正在后台生成评课报告（识别课堂教学环节）...', previewKind: 'video-preview-working', buttons: ['▶️ 观看视频与评课报告', del] },
    { badge: '⏳ 分析中', badgeKind: 'video-badge-working', name: '科学课视频', time: '时间：2024-05-03', preview: '⏳ 正在后台生成评课报告（处理中）...', previewKind: 'video-preview-working', buttons: ['▶️ 观看视频与评课报告', del] },
    { badge: '✅ 评课完成', badgeKind: 'video-badge-done', name: '短评.mp4', time: '时间：未知', preview: ' 好...', previewKind: 'video-preview-text', buttons: ['▶️ 观看视频与评课报告', del] },
  ]);
  assert.equal(await page.locator('#video-grid i, #video-grid b').count(), 0, 'service text stays text');
  assert.deepEqual(errors, []);
  await close();
});

test('the teacher list refreshes every 5 s only while work remains, the tab is "mine" and the panel is shown', async () => {
  const working = { json: { list: [RECORDS[2], RECORDS[0]] } };
  const finished = { json: { list: [RECORDS[0]] } };
  const { page, seen, close } = await openVideos({
    [DONE]: { json: { list: [RECORDS[0]] } },
    [MINE]: [working, working, working, working, working, working, finished],
  }, { clock: true });
  const mineCalls = () => seen[MINE].length;
  await page.click('#nav-videos');
  await page.click('#video-tab-mine');
  await page.waitForSelector('.video-badge-working');
  assert.equal(mineCalls(), 1);
  await page.clock.runFor(4900);
  assert.equal(mineCalls(), 1);
  await page.clock.runFor(200);
  await page.waitForFunction(() => document.querySelectorAll('.video-card').length === 2);
  assert.equal(mineCalls(), 2, 'silent reload');

  // The refresh button cancels the pending reload: one timer at most.
  await page.click('#panel-videos >> text=🔄 刷新');
  await sleep(100);
  assert.equal(mineCalls(), 3);
  await page.clock.runFor(5100);
  await sleep(100);
  assert.equal(mineCalls(), 4);

  // "public" stops it.
  await page.click('#video-tab-public');
  await page.clock.runFor(15000);
  await sleep(100);
  assert.equal(mineCalls(), 4);

  // Leaving the panel stops it at the next tick; coming back restarts it.
  await page.click('#video-tab-mine');
  await page.waitForFunction(() => document.querySelectorAll('.video-badge-working').length === 1);
  assert.equal(mineCalls(), 5);
  await page.click('#nav-record');
  await page.clock.runFor(15000);
  await sleep(100);
  assert.equal(mineCalls(), 5);
  await page.click('#nav-videos');
  await sleep(100);
  assert.equal(mineCalls(), 6);
  // The last reply has no work left: the refreshing ends by itself.
  await page.clock.runFor(5100);
  await page.waitForFunction(() => document.querySelectorAll('.video-badge-working').length === 0);
  assert.equal(mineCalls(), 7);
  await page.clock.runFor(20000);
  await sleep(100);
  assert.equal(mineCalls(), 7);
  await close();
});

test('a failed silent reload keeps the cards and stops refreshing', async () => {
  const { page, seen, close } = await openVideos({
    [DONE]: { json: { list: [] } },
    [MINE]: [{ json: { list: [RECORDS[2]] } }, { raw: 'oops', status: 500 }, { json: { list: [] } }],
  }, { clock: true });
  await page.click('#nav-videos');
  await page.click('#video-tab-mine');
  await page.waitForSelector('.video-badge-working');
  await page.clock.runFor(5100);
  await sleep(100);
  assert.equal(seen[MINE].length, 2);
  assert.equal(await page.locator('.video-card').count(), 1);
  await page.clock.runFor(20000);
  await sleep(100);
  assert.equal(seen[MINE].length, 2);
  await close();
});

test('detail view: addresses, HLS or plain playback, report per status, copy, back', async () => {
  const records = [
    ...RECORDS,
    { task_id: 't6', status: 'done', filename: 'hls', video_path: 'streams/LESSON.M3U8', evaluation: '# 报告\n正文' },
  ];
  const { page, close } = await openVideos({ [DONE]: { json: { list: records } } });
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  await page.click('#nav-videos');
  await page.waitForSelector('.video-card');
  const detail = () => page.evaluate(() => ({
    list: getComputedStyle(document.getElementById('video-list-view')).display,
    title: document.getElementById('video-detail-title').textContent,
    time: document.getElementById('video-detail-time').textContent,
    src: document.getElementById('class-video-player').getAttribute('src'),
    videoShown: getComputedStyle(document.getElementById('class-video-player')).display !== 'none',
    hint: getComputedStyle(document.getElementById('video-no-file')).display !== 'none',
    hls: !!hlsPlayer,
    body: document.getElementById('video-eval-body').textContent,
  }));

  await page.locator('.video-card').nth(0).locator('text=▶️ 观看视频与评课报告').click();
  let d = await detail();
  assert.equal(d.list, 'none');
  assert.equal(d.title, '<i>光的传播</i>.mp4');
  assert.equal(d.time, '时间：2024-05-01 10:00');
  assert.equal(d.src, base + '/files/videos/a.mp4');
  assert.ok(d.videoShown && !d.hint && !d.hls);
  assert.equal(await page.$eval('#video-eval-body h2', (e) => e.textContent), '总评');
  assert.equal(await page.evaluate(() => currentEvalRawMd), LONG_EVAL);
  await page.click('text=📋 复制报告');
  await page.waitForFunction(() => document.getElementById('toast').textContent === '✅ 已复制评课报告全文');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), LONG_EVAL);

  await page.click('text=← 返回视频列表');
  d = await detail();
  assert.equal(d.list, 'block');
  assert.equal(d.src, null, 'the source is cleared');
  assert.equal(await page.evaluate(() => document.getElementById('class-video-player').paused), true);

  await page.evaluate(() => playClassVideo(1));
  d = await detail();
  assert.equal(d.src, base + '/files/videos/b.mp4', 'no leading slash: one is added');
  assert.equal(d.time, '', 'no time: nothing');
  assert.equal(d.body, '❌ AI 评课生成失败：<b>格式无法识别</b>');
  // Nothing to copy: no toast.
  await page.evaluate(() => { document.getElementById('toast').textContent = ''; return copyEvalReport(); });
  assert.equal(await page.textContent('#toast'), '');

  await page.evaluate(() => playClassVideo(2));
  d = await detail();
  assert.equal(d.time, '');
  assert.ok(!d.videoShown && d.hint, 'no address: the hint');
  assert.equal(d.body, '⏳ 正在后台生成 AI 评课报告（当前步骤：识别课堂教学环节），请稍候返回列表刷新查看。');
  await page.evaluate(() => playClassVideo(4));
  assert.equal((await detail()).body.trim(), '好');

  // A playlist written in capitals uses the HLS player when it is there...
  await page.evaluate(() => playClassVideo(5));
  d = await detail();
  assert.ok(d.hls, 'HLS player created');
  assert.equal(await page.evaluate(() => [hlsPlayer.config.maxBufferLength, hlsPlayer.config.maxMaxBufferLength, hlsPlayer.url]).then((x) => x.join()), [10, 30, base + '/streams/LESSON.M3U8'].join());
  await page.evaluate(() => destroyHls());
  assert.equal(await page.evaluate(() => hlsPlayer), null);
  // ...and the video element otherwise.
  await page.evaluate(() => { window.Hls = undefined; playClassVideo(5); });
  d = await detail();
  assert.ok(!d.hls);
  assert.equal(d.src, base + '/streams/LESSON.M3U8');
  await page.evaluate(() => playClassVideo(99));
  assert.equal((await detail()).src, base + '/streams/LESSON.M3U8', 'no such record: nothing changes');
  await close();
});

test('the seeded HLS lesson really plays in Chromium', async () => {
  const { token, user } = await loginDirect(base, '观课老师');
  const { page, errors, close } = await h.openPage({ storage: { user_token: token, user_info: user } });
  await page.click('#nav-videos');
  await page.waitForSelector('.video-card');
  const idx = await page.evaluate(() => cachedVideos.findIndex((v) => /\.m3u8/i.test(v.video_path || v.video_url)));
  assert.ok(idx >= 0, 'the stand-in publishes an HLS sample');
  await page.locator('.video-card').nth(idx).locator('text=▶️ 观看视频与评课报告').click();
  await page.waitForFunction(() => {
    const v = document.getElementById('class-video-player');
    return !!hlsPlayer && !v.paused && v.currentTime > 0.3;
  }, null, { timeout: 20000 });
  assert.ok(await page.evaluate(() => document.getElementById('class-video-player').readyState >= 2));
  await page.click('text=← 返回视频列表');
  assert.equal(await page.evaluate(() => hlsPlayer), null);
  assert.deepEqual(errors, []);
  await close();
});

test('reports cannot restyle or navigate the page', async () => {
  const evil = '# 报告\n<style>body{display:none}</style><div style="position:fixed;inset:0">x</div>\n\n[点我](https://example.invalid/steal) <a href="javascript:alert(1)">js</a> <form action="https://example.invalid"><button>提交</button></form>';
  const { page, close } = await openVideos({
    [DONE]: { json: { list: [{ task_id: 'e', status: 'done', evaluation: evil }] } },
  });
  await page.click('#nav-videos');
  await page.waitForSelector('.video-card');
  await page.evaluate(() => playClassVideo(0));
  for (const sel of ['#video-eval-body']) {
    assert.equal(await page.locator(`${sel} style, ${sel} form, ${sel} [style], ${sel} button`).count(), 0);
    const links = await page.$$eval(`${sel} a`, (as) => as.map((a) => [a.getAttribute('href'), a.target, a.rel]));
    for (const [href, target] of links) {
      assert.equal(target, '_blank');
      assert.ok(!/^javascript:/i.test(href || ''), href);
    }
  }
  const url = page.url();
  const popup = page.context().waitForEvent('page', { timeout: 1500 }).catch(() => null);
  await page.click('#video-eval-body >> text=点我');
  const p = await popup;
  if (p) await p.close();
  assert.equal(page.url(), url, 'the workbench did not navigate');
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).display), 'block');
  await close();
});

test('delete: asks with the name, acts only on OK, reports refusals', async () => {
  let dels;
  const { page, seen, close } = await openVideos({
    [DONE]: { json: { list: [] } },
    [MINE]: { json: { list: [RECORDS[0], RECORDS[1]] } },
  }, {
    bridge: { confirm: [false, true, true] },
    beforeLoad: async ({ page }) => {
      dels = await fakeEndpoint(page, base, '/api/v1/video-lesson/task/t%2F1', [{ json: { message: 'ok' } }, { status: 404, json: { detail: '视频记录不存在' } }]);
    },
  });
  await page.click('#nav-videos');
  await page.click('#video-tab-mine');
  await page.waitForSelector('.video-card');
  const delBtn = page.locator('.video-card').first().locator('text=🗑️ 删除');
  await delBtn.click();
  await sleep(300);
  assert.deepEqual((await bridgeState(page)).confirms, ['确定要删除「<i>光的传播</i>.mp4」及其评课记录吗？删除后不可恢复。']);
  assert.equal(dels.length, 0, 'cancelled');
  const before = seen[MINE].length;
  await delBtn.click();
  await page.waitForFunction(() => document.getElementById('toast').textContent === '✅ 视频已删除');
  assert.equal(dels[0].method, 'DELETE');
  assert.equal(dels[0].headers.authorization, 'Bearer tok');
  await sleep(200);
  assert.equal(seen[MINE].length, before + 1, 'reloaded after the deletion');
  await delBtn.click();
  await page.waitForFunction(() => document.getElementById('toast').textContent === '❌ 视频记录不存在');
  await close();
});

// Fires one synthetic upload progress report per pair before the real send.
function scriptUploadProgress(page, pairs) {
  return page.evaluate((pairs) => {
    const send = XMLHttpRequest.prototype.send;
    XMLHttpRequest.prototype.send = function (body) {
      send.call(this, body);
      for (const [loaded, total] of pairs) {
        this.upload.dispatchEvent(new ProgressEvent('progress', { lengthComputable: true, loaded, total }));
      }
    };
  }, pairs);
}

const statusBar = (page) => page.evaluate(() => ({
  text: document.getElementById('video-upload-status').textContent,
  shown: getComputedStyle(document.getElementById('video-upload-status')).display !== 'none',
  width: (document.getElementById('video-upload-bar') || {}).style?.width,
}));

test('upload: progress below and at 100 %, refusal without JSON, network failure', async () => {
  let release;
  const held = new Promise((r) => { release = r; });
  const { page, seen, close } = await openVideos({
    [DONE]: { json: { list: [] } },
    [UPLOAD]: [async () => { await held; return { status: 413, raw: '<html>Request Entity Too Large</html>' }; }, { status: 400, json: { detail: '<b>不支持</b>' } }, 'abort'],
  });
  await page.click('#nav-videos');
  await scriptUploadProgress(page, [[5 * 1048576, 20 * 1048576]]);
  await page.setInputFiles('#video-upload-input', { name: '光的传播.第一课时.mp4', mimeType: 'video/mp4', buffer: Buffer.from('not really a video') });
  await page.waitForFunction(() => document.getElementById('video-upload-percent')?.textContent === '25%');
  assert.deepEqual(await statusBar(page), { text: '⏳ 正在上传「光的传播.第一课时.mp4」(5.0 MB / 20.0 MB)25%', shown: true, width: '25%' });
  assert.equal(await page.inputValue('#video-upload-input'), '', 'the chooser is cleared');
  const req = seen[UPLOAD][0];
  assert.match(req.url, /\/api\/v1\/video-lesson\/upload\?source=guest$/);
  assert.equal(req.headers.authorization, 'Bearer tok');
  assert.match(req.body, /name="title"\r\n\r\n光的传播\.第一课时\r\n/);
  assert.match(req.body, /name="uploader_id"\r\n\r\n42\r\n/);
  assert.match(req.body, /name="file"; filename="光的传播\.第一课时\.mp4"/);
  release();
  await page.waitForFunction(() => document.getElementById('video-upload-status').textContent.startsWith('❌'));
  assert.equal((await statusBar(page)).text, '❌ 上传失败：HTTP 413');

  await page.setInputFiles('#video-upload-input', { name: 'b.mp4', mimeType: 'video/mp4', buffer: Buffer.from('x') });
  await page.waitForFunction(() => document.getElementById('video-upload-status').textContent.includes('不支持'));
  assert.equal((await statusBar(page)).text, '❌ 上传失败：<b>不支持</b>');
  await page.setInputFiles('#video-upload-input', { name: 'c.mp4', mimeType: 'video/mp4', buffer: Buffer.from('x') });
  await page.waitForFunction(() => document.getElementById('video-upload-status').textContent.includes('网络'));
  assert.equal((await statusBar(page)).text, '❌ 上传失败：网络连接中断或超时');
  await close();
});

test('upload to the service: 100 %, success, the teacher list then refreshes itself', async () => {
  const { token, user } = await loginDirect(base, '上传老师');
  const { page, requests, close } = await h.openPage({ storage: { user_token: token, user_info: user } });
  await page.waitForSelector('#app-shell', { state: 'visible' });
  await page.click('#nav-videos');
  // Without a profile id nothing is sent for it.
  await page.evaluate(() => localStorage.setItem('user_info', JSON.stringify({ full_name: 'x' })));
  await scriptUploadProgress(page, [[4096, 4096]]);
  const mp4 = readFileSync(join(repoRoot, 'service', 'static', 'videos', 'evaporation.mp4'));
  await page.setInputFiles('#video-upload-input', { name: '水的蒸发.mp4', mimeType: 'video/mp4', buffer: mp4 });
  await page.waitForFunction(() => document.getElementById('video-upload-status').textContent.startsWith('✅'));
  assert.equal((await statusBar(page)).text, '✅ 上传成功！AI 正在后台分析生成评课报告（列表每 5 秒自动刷新进度）。');
  const up = requests.find((r) => r.url.includes('/video-lesson/upload'));
  assert.ok(!/uploader_id/.test(up.body || ''));
  await page.waitForSelector('.video-card');
  assert.equal(await page.evaluate(() => currentVideoTab), 'mine');
  assert.equal(await page.textContent('.video-card-title'), '水的蒸发.mp4');
  // The analysis advances; the list follows without a click.
  const first = await page.textContent('.video-badge');
  assert.match(first, /^(⏳|✅)/);
  if (first.startsWith('⏳')) {
    await page.waitForFunction((f) => document.querySelector('.video-badge').textContent !== f, first, { timeout: 15000 });
    assert.ok(requests.filter((r) => r.url.endsWith('/my-list')).length >= 2);
  }
  await close();
});

test('recording in Chromium: pieces, clock, local copy and upload side by side, report', async () => {
  const { token, user } = await loginDirect(base, '录音老师');
  const { page, requests, errors, close } = await h.openPage({
    storage: { user_token: token, user_info: user },
    bridge: { answers: { save_local_recording: { value: '/data/recordings/x.webm', delayMs: 50 } } },
  });
  await page.waitForSelector('#app-shell', { state: 'visible' });
  await page.click('#nav-record');
  assert.equal(await page.textContent('#record-status'), '就绪');
  await page.click('#record-start-btn');
  await page.waitForSelector('#record-stop-btn', { state: 'visible' });
  assert.equal(await page.isVisible('#record-start-btn'), false);
  await page.waitForFunction(() => document.getElementById('record-status').textContent === '🔴 正在录音 00:02', null, { timeout: 5000 });
  assert.ok(await page.evaluate(() => audioChunks.length >= 1 && mediaRecorder.state === 'recording'));
  assert.deepEqual(await page.evaluate(() => {
    stopAndEvaluateRecording();
    return [document.getElementById('record-status').textContent, document.getElementById('record-stop-btn').disabled];
  }), ['⏳ 正在上传 AI 评课...', true]);
  await page.waitForFunction(() => document.getElementById('record-status').textContent === '✅ 评课完成', null, { timeout: 15000 });
  assert.equal(await page.isVisible('#record-report-panel'), true);
  assert.ok((await page.textContent('#record-report-body')).includes('小学科学课堂实录'));
  assert.ok(await page.isVisible('#record-start-btn'));
  assert.equal(await page.isVisible('#record-stop-btn'), false);
  assert.equal(await page.isDisabled('#record-stop-btn'), false);

  const up = requests.find((r) => r.url.endsWith(AUDIO));
  assert.match(up.body, /name="file"; filename="class_\d{13}\.webm"\r\nContent-Type: audio\/webm/);
  assert.match(up.body, /name="title"\r\n\r\n小学科学课堂实录\r\n/);
  const calls = (await bridgeState(page)).calls.filter((c) => c.cmd === 'save_local_recording');
  assert.equal(calls.length, 1);
  assert.match(calls[0].args.filename, /^lesson_\d{13}\.webm$/);
  const bytes = Buffer.from(calls[0].args.base64Data, 'base64');
  assert.ok(bytes.length > 1000);
  assert.equal(bytes.readUInt32BE(0), 0x1a45dfa3, 'Chromium records WebM');
  // The microphone is released.
  assert.equal(await page.evaluate(() => mediaRecorder), null);
  assert.deepEqual(errors, []);
  await close();
});

test('recording: named lesson, no bridge, service refusal, microphone refused', async () => {
  const { page, seen, close } = await openVideos({ [AUDIO]: [{ json: { report_markdown: '' } }, { status: 500, json: { detail: '评课服务繁忙' } }, { raw: 'x', status: 502 }] }, { bridge: false });
  await page.click('#nav-record');
  await page.fill('#record-lesson-name', '  五年级《光的行进》 ');
  for (const want of ['✅ 评课完成', '❌ 上传失败', '❌ 上传失败']) {
    await page.click('#record-start-btn');
    await page.waitForSelector('#record-stop-btn', { state: 'visible' });
    await sleep(300);
    await page.click('#record-stop-btn');
    await page.waitForFunction((w) => document.getElementById('record-status').textContent === w, want);
    assert.ok(await page.isVisible('#record-start-btn'));
  }
  assert.match(seen[AUDIO][0].body, /name="title"\r\n\r\n五年级《光的行进》\r\n/);
  assert.ok(/filename="class_\d+\.webm"/.test(seen[AUDIO][0].body), 'uploaded without the bridge');
  assert.equal(await page.textContent('#toast'), '❌ AI评课失败');
  // An empty report shows the empty-content line; a failure keeps the last report.
  assert.equal(await page.textContent('#record-report-body'), '暂无内容');
  assert.ok(await page.isVisible('#record-report-panel'));

  await page.evaluate(() => {
    navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException('Permission denied', 'NotAllowedError'));
  });
  await page.click('#record-start-btn');
  await page.waitForFunction(() => document.getElementById('toast').textContent === '❌ 无法访问麦克风：Permission denied');
  assert.ok(await page.isVisible('#record-start-btn'));
  assert.equal(await page.textContent('#record-status'), '❌ 上传失败');
  await close();
});

test('logout forgets the lists, the player, the refresh, the recording and the report', async () => {
  const { page, seen, close } = await openVideos({
    [DONE]: { json: { list: [RECORDS[0]] } },
    [MINE]: { json: { list: [RECORDS[0], RECORDS[2]] } },
    [AUDIO]: { json: { report_markdown: '# 上一位老师的报告' } },
  }, { bridge: { answers: {} } });
  // The report of the previous teacher is on screen.
  await page.click('#nav-record');
  await page.click('#record-start-btn');
  await page.waitForSelector('#record-stop-btn', { state: 'visible' });
  await sleep(300);
  await page.click('#record-stop-btn');
  await page.waitForSelector('#record-report-panel', { state: 'visible' });
  // Recording again, with the teacher's list refreshing and a video open.
  await page.fill('#record-lesson-name', '光');
  await page.click('#record-start-btn');
  await page.waitForSelector('#record-stop-btn', { state: 'visible' });
  await page.click('#nav-videos');
  await page.click('#video-tab-mine');
  await page.waitForSelector('.video-badge-working');
  await page.evaluate(() => playClassVideo(0));
  const before = seen[MINE].length;

  await page.evaluate(() => logoutDesktop());
  await page.waitForSelector('#login-gate', { state: 'visible' });
  const state = await page.evaluate(() => ({
    cached: cachedVideos.length,
    md: currentEvalRawMd,
    tab: currentVideoTab,
    grid: document.getElementById('video-grid').innerHTML,
    detail: document.getElementById('video-detail-view').style.display,
    body: document.getElementById('video-eval-body').innerHTML,
    src: document.getElementById('class-video-player').getAttribute('src'),
    recorder: mediaRecorder,
    timer: recTimer,
    status: document.getElementById('record-status').textContent,
    name: document.getElementById('record-lesson-name').value,
    report: document.getElementById('record-report-body').innerHTML,
    reportShown: document.getElementById('record-report-panel').style.display,
    startShown: document.getElementById('record-start-btn').style.display,
  }));
  assert.deepEqual(state, {
    cached: 0, md: '', tab: 'public', grid: '', detail: 'none', body: '', src: null, recorder: null, timer: null,
    status: '就绪', name: '', report: '', reportShown: 'none', startShown: '',
  });
  await sleep(5500);
  assert.equal(seen[MINE].length, before, 'the refresh stopped');
  assert.equal(seen[AUDIO].length, 1, 'the interrupted recording is not sent');
  // The host keeps the interrupted lesson's recording.
  const saved = (await bridgeState(page)).calls.filter((c) => c.cmd === 'save_local_recording');
  assert.equal(saved.length, 2);
  await close();
});
