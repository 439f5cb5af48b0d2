// The tool ball's presentation companion: a quiz from the presentation open
// in the office suite, and the classroom recording with its evaluation.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, fakeEndpoint, loginDirect, bridgeState, sleep } from './support/harness.mjs';

let h;
let base;
let session;
before(async () => {
  h = await startHarness();
  base = h.backend.base;
  session = await loginDirect(base, '李老师');
});
after(async () => { await h?.close(); });

const WINDOW = { width: 490, height: 420 };
const DECK = {
  path: '/home/t/浮力.pptx',
  title: '浮力',
  slides: ['浮力 物体在水中受到向上的力', '实验：把木块和铁块放入水中，观察沉浮', '总结 浮力的大小与排开水的多少有关'],
  slide_details: [],
};
const detected = (data = DECK) => ({ value: { found: true, message: '已识别当前打开的课件', data } });
const NOT_OPEN = '未检测到正在打开的 PowerPoint 或 WPS 演示文稿，请先打开 .pptx 课件或点击「打开本地PPT」。';

// Opens the tool ball with the teacher's token (unless `token` is false) and
// the given host answers.
async function openCompanion({ token = true, answers = {}, bridge, beforeLoad } = {}) {
  const opened = await h.openPage({
    path: '/floating.html',
    viewport: WINDOW,
    storage: token ? { user_token: session.token } : {},
    bridge: bridge === false ? false : { answers },
    beforeLoad,
  });
  const { page } = opened;
  // Without the bridge the page's alert is the browser's own dialog.
  opened.dialogs = [];
  page.on('dialog', (d) => { opened.dialogs.push(d.message()); d.dismiss().catch(() => {}); });
  await page.click('#float-ball');
  await page.click('#btn-tab-ppt');
  return opened;
}
const alerts = async (page) => (await bridgeState(page)).alerts;
const serviceCalls = (requests) => requests.filter((r) => r.url.startsWith(base + '/api/'));
const result = (page) => page.evaluate(() => ({
  shown: document.getElementById('float-ppt-result').style.display !== 'none',
  topic: document.getElementById('float-ppt-topic').textContent,
  code: document.getElementById('float-ppt-code').textContent,
  qr: document.getElementById('float-ppt-qr').getAttribute('src'),
  button: [document.getElementById('btn-float-ppt').textContent, document.getElementById('btn-float-ppt').disabled],
}));
const IDLE_BUTTON = ['✨ 一键识别当前PPT并出题', false];

test('quiz: a full run against the service shows the topic, the paper code and the QR code', async () => {
  const { page, requests, close } = await openCompanion({ answers: { detect_active_ppt: { ...detected(), delayMs: 300 } } });
  assert.equal(await page.textContent('#drawer-ppt .ppt-hint'), '自动读取当前打开的 PowerPoint / WPS 课件内容，生成 5 道随堂练习与学生扫码二维码。');
  assert.equal((await result(page)).shown, false);
  await page.click('#btn-float-ppt');
  assert.deepEqual((await result(page)).button, ['正在识别PPT并出题...', true]);
  await page.waitForFunction(() => document.getElementById('float-ppt-result').style.display !== 'none');
  await page.waitForFunction(() => document.getElementById('float-ppt-qr').naturalWidth > 0);
  const shown = await result(page);
  assert.deepEqual(shown.button, IDLE_BUTTON);
  assert.equal(await page.evaluate(() => document.querySelector('#float-ppt-qr').alt), '小程序码');

  const [quizCall, qrCall] = serviceCalls(requests).filter((r) => r.method !== 'OPTIONS');
  assert.equal(quizCall.url, base + '/api/v1/desktop/ppt-auto-quiz');
  assert.equal(quizCall.headers.authorization, 'Bearer ' + session.token);
  assert.match(quizCall.headers['content-type'], /^application\/json/);
  assert.deepEqual(JSON.parse(quizCall.body), { ppt_title: '浮力', slide_texts: DECK.slides, question_count: 5 });
  assert.match(qrCall.url, /\/api\/v1\/wechat\/qrcode\/\d+$/);
  assert.equal(qrCall.headers.authorization, undefined);

  // What the page shows is what the service holds for that paper.
  const paperId = qrCall.url.split('/').pop();
  const qr = await (await fetch(`${base}/api/v1/wechat/qrcode/${paperId}`)).json();
  assert.equal(shown.code, qr.paper_code);
  assert.equal(shown.qr, qr.qrcode_url);
  assert.ok(shown.topic.includes('浮力'), shown.topic);
  assert.deepEqual((await bridgeState(page)).calls.filter((c) => c.cmd === 'detect_active_ppt'), [{ cmd: 'detect_active_ppt', args: null }]);
  assert.deepEqual(await alerts(page), []);
  await close();
});

test('quiz: a deck without slide texts sends an empty list; a QR answer without an address leaves the image empty', async () => {
  const { page, close } = await openCompanion({
    answers: { detect_active_ppt: detected({ path: '/t/新建.pptx', title: '新建' }) },
    beforeLoad: async ({ page }) => {
      page.seen = await fakeEndpoint(page, base, '/api/v1/desktop/ppt-auto-quiz', { json: { paper_id: 77, paper_code: 'AB12CD', lesson_topic: '新建' } });
      await fakeEndpoint(page, base, '/api/v1/wechat/qrcode/77', { raw: 'not json' });
    },
  });
  await page.click('#btn-float-ppt');
  await page.waitForFunction(() => document.getElementById('float-ppt-result').style.display !== 'none');
  assert.deepEqual(JSON.parse(page.seen[0].body), { ppt_title: '新建', slide_texts: [], question_count: 5 });
  assert.deepEqual(await result(page), { shown: true, topic: '新建', code: 'AB12CD', qr: '', button: IDLE_BUTTON });
  await close();
});

test('quiz failures: each shows its alert, restores the button and keeps the earlier result', async () => {
  const cases = [
    { detect: { value: { found: false, message: NOT_OPEN, data: null } }, alert: NOT_OPEN, service: false },
    { detect: { value: { found: false, message: '', data: null } }, alert: '未检测到打开的PPT', service: false },
    { detect: { value: { found: true, message: '已识别当前打开的课件', data: null } }, alert: '已识别当前打开的课件', service: false },
    { detect: { error: '检测失败: 执行系统命令失败' }, alert: '操作失败', service: false },
    { detect: detected(), quiz: { status: 422, json: { detail: '幻灯片数量过多' } }, alert: '幻灯片数量过多', service: true },
    { detect: detected(), quiz: { status: 500, raw: 'Internal Server Error' }, alert: '出题失败', service: true },
    { detect: detected(), quiz: 'abort', alert: 'Failed to fetch', service: true },
  ];
  for (const c of cases) {
    const { page, requests, close } = await openCompanion({
      answers: { detect_active_ppt: [detected(), c.detect] },
      beforeLoad: async ({ page }) => {
        await fakeEndpoint(page, base, '/api/v1/desktop/ppt-auto-quiz', [{ json: { paper_id: 5, paper_code: 'FIRST1', lesson_topic: '第一次' } }, c.quiz || {}]);
        await fakeEndpoint(page, base, '/api/v1/wechat/qrcode/5', { json: { qrcode_url: base + '/static/qr/5.png' } });
      },
    });
    await page.click('#btn-float-ppt');
    await page.waitForFunction(() => document.getElementById('float-ppt-code').textContent === 'FIRST1');
    const before = serviceCalls(requests).length;
    await page.click('#btn-float-ppt');
    await page.waitForFunction(() => window.__bridge.alerts.length > 0);
    assert.deepEqual(await alerts(page), [c.alert], c.alert);
    const after = await result(page);
    assert.deepEqual([after.shown, after.code, after.topic, after.button], [true, 'FIRST1', '第一次', IDLE_BUTTON], c.alert);
    assert.equal(serviceCalls(requests).length > before, c.service, `service called: ${c.alert}`);
    await close();
  }
});

test('quiz and recording need the workbench login; the quiz needs the desktop host', async () => {
  const noToken = await openCompanion({ token: false, answers: { detect_active_ppt: detected() } });
  await noToken.page.click('#btn-float-ppt');
  await noToken.page.click('#btn-tab-rec');
  assert.deepEqual(await alerts(noToken.page), ['请先在主界面完成微信扫码登录', '请先在主界面完成微信扫码登录']);
  assert.deepEqual((await bridgeState(noToken.page)).calls.filter((c) => c.cmd !== 'resize_floating_window'), []);
  assert.equal(await noToken.page.textContent('#pill-rec-label'), '录音');
  assert.deepEqual(serviceCalls(noToken.requests), []);
  await noToken.close();

  const outside = await openCompanion({ bridge: false });
  await outside.page.click('#btn-float-ppt');
  await outside.page.waitForTimeout(100);
  assert.deepEqual(outside.dialogs, ['需在桌面端运行']);
  assert.deepEqual(serviceCalls(outside.requests), []);
  assert.deepEqual((await result(outside.page)).button, IDLE_BUTTON);
  await outside.close();
});

test('the result stays on show until the next success, whatever the workbench does', async () => {
  const { page, context, close } = await openCompanion({ answers: { detect_active_ppt: detected() } });
  await page.click('#btn-float-ppt');
  await page.waitForFunction(() => document.getElementById('float-ppt-result').style.display !== 'none');
  const before = await result(page);
  const workbench = await context.newPage();
  await workbench.goto(page.url().replace('/floating.html', '/__blank'));
  await workbench.evaluate(() => localStorage.removeItem('user_token'));
  await sleep(300);
  assert.deepEqual(await result(page), before);
  await close();
});

// Recording ---------------------------------------------------------------

const recTab = (page) => page.evaluate(() => ({
  label: document.getElementById('pill-rec-label').textContent,
  red: document.getElementById('btn-tab-rec').classList.contains('recording'),
  ball: document.getElementById('ball-main').textContent + ' ' + document.getElementById('ball-sub').textContent,
  redBall: document.getElementById('float-ball').classList.contains('recording'),
}));

// Records multipart uploads (Playwright gives no text body for them).
async function captureUploads(page, path, reply) {
  const seen = [];
  const list = Array.isArray(reply) ? reply.slice() : [reply];
  await page.route(base + path, async (route) => {
    const req = route.request();
    const cors = { 'Access-Control-Allow-Origin': req.headers().origin || '*', 'Access-Control-Allow-Headers': 'Authorization, Content-Type' };
    if (req.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: cors });
    seen.push({ headers: req.headers(), body: req.postDataBuffer() || Buffer.alloc(0) });
    const r = list.length > 1 ? list.shift() : list[0];
    if (r === 'abort') return route.abort('connectionrefused');
    if (r.delayMs) await sleep(r.delayMs);
    return route.fulfill({ status: r.status || 200, headers: { ...cors, 'Content-Type': 'application/json' }, body: r.raw !== undefined ? r.raw : JSON.stringify(r.json) });
  });
  return seen;
}

test('recording against the service: the tab and the ball while recording, then the start of the report', async () => {
  const { page, close } = await openCompanion({ answers: {} });
  await page.click('#btn-tab-rec');
  await page.waitForFunction(() => document.getElementById('pill-rec-label').textContent === '停止');
  assert.equal(await page.evaluate(() => floatRec.state), 'recording');
  await page.click('text=● 收起');
  assert.deepEqual(await recTab(page), { label: '停止', red: true, ball: '🎙️ 录音中', redBall: true });
  await page.evaluate(() => { setTimer(300); toggleTimerRun(); });
  assert.deepEqual((await recTab(page)).ball, '🎙️ 05:00');
  await page.evaluate(() => { toggleTimerRun(); });
  await sleep(1300);
  await page.evaluate(() => toggleFloatRecording());
  const uploading = await recTab(page);
  assert.deepEqual(uploading, { label: '上传中', red: false, ball: '🧪 工具', redBall: false });
  await page.waitForFunction(() => window.__bridge.alerts.length > 0, null, { timeout: 20000 });
  const [message] = await alerts(page);
  assert.ok(message.startsWith('✅ AI评课已完成！\n\n# '), message);
  assert.ok(message.endsWith('...'));
  assert.ok(message.length <= '✅ AI评课已完成！\n\n'.length + 300 + 3);
  assert.equal((await recTab(page)).label, '录音');
  await close();
});

test('recording: the upload carries the recording and the title; the report shows 300 code units and "..."', async () => {
  const long = '评'.repeat(999) + '尾';
  const { page, close } = await openCompanion({
    beforeLoad: async ({ page }) => {
      page.uploads = await captureUploads(page, '/api/v1/desktop/audio-eval', [{ json: { report_markdown: long } }, { json: { report_markdown: 'x'.repeat(50) } }]);
    },
  });
  for (const [i, expected] of ['评'.repeat(300), 'x'.repeat(50)].entries()) {
    await page.evaluate(() => toggleFloatRecording());
    await page.waitForFunction(() => document.getElementById('pill-rec-label').textContent === '停止');
    // Shorter than one time slice: what the recorder delivered on stopping is still sent.
    await sleep(300);
    await page.evaluate(() => toggleFloatRecording());
    await page.waitForFunction((n) => window.__bridge.alerts.length === n, i + 1);
    assert.equal((await alerts(page)).pop(), '✅ AI评课已完成！\n\n' + expected + '...');
  }
  const [upload] = page.uploads;
  assert.equal(upload.headers.authorization, 'Bearer ' + session.token);
  const text = upload.body.toString('latin1');
  assert.match(text, /name="file"; filename="float_rec_\d{13}\.webm"\r\nContent-Type: audio\/webm\r\n/);
  assert.match(Buffer.from(text, 'latin1').toString('utf8'), /name="title"\r\n\r\n科学课课堂实录\r\n/);
  const fileStart = text.indexOf('\r\n\r\n', text.indexOf('filename="float_rec_')) + 4;
  assert.ok(text.indexOf('\r\n--', fileStart) - fileStart > 100, 'the recording is not empty');
  assert.equal((await recTab(page)).label, '录音');
  assert.deepEqual(await page.evaluate(() => [floatRec, floatChunks.length]), [null, 0]);
  await close();
});

test('recording failures: the refusal detail, "评课失败", "上传评课失败"; a refused microphone starts nothing', async () => {
  const { page, close } = await openCompanion({
    beforeLoad: async ({ page }) => {
      await captureUploads(page, '/api/v1/desktop/audio-eval', [
        { status: 413, json: { detail: '录音文件过大' } }, { status: 500, json: {} }, { raw: '<html>' }, 'abort',
      ]);
    },
  });
  for (const expected of ['录音文件过大', '评课失败', '上传评课失败', '上传评课失败']) {
    await page.evaluate(() => toggleFloatRecording());
    await page.waitForFunction(() => document.getElementById('pill-rec-label').textContent === '停止');
    await page.evaluate(() => toggleFloatRecording());
    await page.waitForFunction(() => document.getElementById('pill-rec-label').textContent === '录音');
    assert.equal((await alerts(page)).pop(), expected);
  }
  await page.evaluate(() => {
    window.__tracksLeft = 0;
    navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException('Permission denied', 'NotAllowedError'));
  });
  await page.evaluate(() => toggleFloatRecording());
  assert.equal((await alerts(page)).pop(), '无法启动录音：Permission denied');
  // A recorder that cannot be made leaves no microphone open.
  await page.evaluate(() => {
    const tracks = [];
    navigator.mediaDevices.getUserMedia = () => Promise.resolve({ getTracks: () => tracks, _t: tracks.push({ stop() { window.__stopped = true; } }) });
  });
  await page.evaluate(() => toggleFloatRecording());
  assert.match((await alerts(page)).pop(), /^无法启动录音：/);
  assert.equal(await page.evaluate(() => window.__stopped), true);
  assert.deepEqual(await recTab(page), { label: '录音', red: false, ball: '🧪 工具', redBall: false });
  assert.equal(await page.evaluate(() => floatRec), null);
  await close();
});

test('a newer recording keeps "停止" when the older upload ends', async () => {
  const { page, close } = await openCompanion({
    beforeLoad: async ({ page }) => {
      page.uploads = await captureUploads(page, '/api/v1/desktop/audio-eval', [{ json: { report_markdown: '第一节' }, delayMs: 1200 }, { json: { report_markdown: '第二节' } }]);
    },
  });
  await page.evaluate(() => toggleFloatRecording());
  await page.waitForFunction(() => document.getElementById('pill-rec-label').textContent === '停止');
  await page.evaluate(() => toggleFloatRecording());
  assert.equal((await recTab(page)).label, '上传中');
  await page.evaluate(() => toggleFloatRecording());
  await page.waitForFunction(() => document.getElementById('pill-rec-label').textContent === '停止');
  await page.waitForFunction(() => window.__bridge.alerts.length === 1);
  assert.equal((await alerts(page))[0], '✅ AI评课已完成！\n\n第一节...');
  assert.deepEqual(await recTab(page), { label: '停止', red: true, ball: '🎙️ 录音中', redBall: true });
  await page.evaluate(() => toggleFloatRecording());
  await page.waitForFunction(() => window.__bridge.alerts.length === 2);
  assert.deepEqual(await recTab(page), { label: '录音', red: false, ball: '🧪 工具', redBall: false });
  await close();
});
