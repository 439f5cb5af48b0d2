// The workbench frame: toast, escaping, Markdown, tabs, floating mode,
// service address, modals and stacking.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, bridgeState } from './support/harness.mjs';

let h;
before(async () => { h = await startHarness({ service: false }); });
after(async () => { await h?.close(); });

const PROFILE = { id: 3, username: 'liu', full_name: '刘老师' };

// Enters the workbench offline: a stored session whose check cannot reach the
// service (nothing listens on port 9) opens with the stored profile.
async function openEntered(options = {}) {
  const opened = await h.openPage({ storage: { user_token: 'tok', user_info: PROFILE }, ...options });
  await opened.page.waitForSelector('#app-shell', { state: 'visible' });
  return opened;
}

test('toast: one box, newest replaces older and gets its own 2800 ms', async () => {
  const { page, close } = await h.openPage({});
  await page.clock.install();
  await page.reload();
  const toast = page.locator('#toast');
  await page.evaluate(() => showToast('✅ 第一条'));
  await page.clock.runFor(2000);
  await page.evaluate(() => showToast('❌ 第二条'));
  await page.clock.runFor(2000); // 4000 ms after the first: its timer must not hide the second
  assert.equal(await toast.isVisible(), true);
  assert.equal(await toast.textContent(), '❌ 第二条');
  assert.equal(await page.locator('.toast').count(), 1);
  await page.clock.runFor(900);
  assert.equal(await toast.isVisible(), false);
  // Plain text, never markup.
  await page.evaluate(() => showToast('<b>x</b>'));
  assert.equal(await toast.textContent(), '<b>x</b>');
  assert.equal(await page.locator('#toast b').count(), 0);
  await close();
});

test('escapeHtml', async () => {
  const { page, close } = await h.openPage({});
  const got = await page.evaluate(() => [0, null, undefined, '', false, '<', `a&b<c>d"e'f`, 42].map((v) => escapeHtml(v)));
  assert.deepEqual(got, ['', '', '', '', '', '&lt;', 'a&amp;b&lt;c&gt;d&quot;e&#39;f', '42']);
  await close();
});

test('Markdown: rendered with marked, sanitised, empty gives the placeholder', async () => {
  const { page, errors, close } = await h.openPage({});
  await page.waitForFunction(() => window.marked && window.DOMPurify);
  const r = await page.evaluate(() => {
    const out = {};
    out.empty = [renderMarkdownToHtml(''), renderMarkdownToHtml(null), renderMarkdownToHtml(undefined)];
    out.heading = renderMarkdownToHtml('## 目标\n- 观察');
    const box = document.createElement('div');
    document.body.appendChild(box);
    box.innerHTML = renderMarkdownToHtml('报告<script>window.__pwned = 1</script>\n\n<img src="x" onerror="window.__pwned = 2">\n\n[链接](javascript:window.__pwned=3)');
    out.hostile = box.innerHTML;
    box.querySelector('a')?.click();
    return out;
  });
  for (const e of r.empty) assert.match(e, /<p[^>]*>暂无内容<\/p>/);
  assert.match(r.heading, /<h2[^>]*>目标<\/h2>/);
  assert.match(r.heading, /<li>观察<\/li>/);
  assert.doesNotMatch(r.hostile, /<script|onerror|javascript:/i);
  await page.waitForTimeout(200);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(errors, []);
  await close();
});

test('Markdown without marked: escaped text with line breaks; still inert', async () => {
  const { page, close } = await h.openPage({});
  await page.waitForFunction(() => window.marked);
  const r = await page.evaluate(() => {
    window.marked = undefined;
    return [renderMarkdownToHtml(''), renderMarkdownToHtml('a <img src=x onerror=alert(1)>\nb')];
  });
  assert.match(r[0], />暂无内容</);
  assert.equal(r[1], 'a &lt;img src=x onerror=alert(1)&gt;<br>b');
  await close();
});

// Each panel's own tests check that its loader runs on every switch.
test('switchTab: titles, highlight, panels', async () => {
  const { page, close } = await openEntered();
  const cases = [
    ['home', '今日工作台'],
    ['ppt', 'PPT 课件云盘'],
    ['bank', 'AI 科学题库'],
    ['papers', '我的试卷管理'],
    ['exams', '在线考试管理'],
    ['videos', '观课视频与AI评课'],
    ['record', '课堂录音AI评课'],
    ['home', '今日工作台'],
  ];
  for (const [tab, title] of cases) {
    await page.click(`#nav-${tab}`);
    assert.equal(await page.textContent('#topbar-title'), title, tab);
    assert.deepEqual(await page.$$eval('.panel.active', (els) => els.map((e) => e.id)), [`panel-${tab}`]);
    assert.deepEqual(await page.$$eval('.nav-item.active', (els) => els.map((e) => e.id)), [`nav-${tab}`]);
    assert.equal(await page.isVisible(`#panel-${tab}`), true);
  }
  // The button label of videos differs from its title.
  assert.equal((await page.textContent('#nav-videos')).trim(), '观课视频与评课');
  // Home cards and buttons move the sidebar highlight too.
  await page.click('#nav-home');
  await page.click('.home-card:has-text("在线考试管理")');
  assert.deepEqual(await page.$$eval('.nav-item.active', (els) => els.map((e) => e.id)), ['nav-exams']);
  await page.click('#nav-home');
  await page.click('text=进入 PPT 云盘 →');
  assert.deepEqual(await page.$$eval('.nav-item.active', (els) => els.map((e) => e.id)), ['nav-ppt']);
  await close();
});

test('tabs whose panels are not there yet switch without errors', async () => {
  const { page, errors, close } = await openEntered();
  for (const tab of ['bank', 'papers', 'exams', 'videos', 'record', 'home']) await page.click(`#nav-${tab}`);
  assert.deepEqual(errors, []);
  await close();
});

test('floating mode: three entry points call the host; a failure and a missing bridge are silent', async () => {
  const { page, errors, close } = await openEntered({ bridge: { answers: { toggle_floating_mode: [{ error: '切换失败: x' }, { value: null }] } } });
  await page.click('.sidebar-foot >> text=📌 开启课堂悬浮条');
  await page.click('.topbar >> text=📌 悬浮工具条（计时/评价）');
  await page.click('.home-card:has-text("课堂悬浮工具条")');
  const calls = (await bridgeState(page)).calls.filter((c) => c.cmd === 'toggle_floating_mode');
  assert.deepEqual(calls.map((c) => c.args), [{ showFloating: true }, { showFloating: true }, { showFloating: true }]);
  assert.equal(await page.isVisible('#app-shell'), true);
  await close();
  assert.deepEqual(errors, []);

  const bare = await openEntered({ bridge: false });
  assert.equal(await bare.page.evaluate(() => typeof invoke), 'undefined');
  await bare.page.click('.sidebar-foot >> text=📌 开启课堂悬浮条');
  await bare.page.click('.home-card:has-text("课堂悬浮工具条")');
  await bare.page.waitForTimeout(100);
  assert.deepEqual(bare.errors, []);
  await bare.close();
});

test('API_BASE: stored address, else the built-in default (also for an empty value)', async () => {
  const cases = [
    [null, 'http://127.0.0.1:9'],
    ['', 'http://127.0.0.1:9'],
    ['   ', 'http://127.0.0.1:9'],
    ['http://127.0.0.1:1234', 'http://127.0.0.1:1234'],
    ['http://127.0.0.1:1234/', 'http://127.0.0.1:1234'],
  ];
  const opened = await h.openPage({ path: '/__blank' });
  for (const [stored, expected] of cases) {
    await opened.reload({ apiBase: stored });
    assert.equal(await opened.page.evaluate(() => API_BASE), expected, JSON.stringify(stored));
  }
  await opened.close();
});

test('modals close only through their own buttons; stacking order', async () => {
  const { page, close } = await openEntered();
  await page.evaluate(() => { document.getElementById('standard-modal').style.display = 'flex'; });
  await page.mouse.click(8, 8); // on the mask, outside the box
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#standard-modal'), true);
  await page.click('#standard-modal >> text=关闭');
  assert.equal(await page.isVisible('#standard-modal'), false);
  const z = await page.evaluate(() => ['standard-modal', 'login-gate', 'toast'].map((id) => getComputedStyle(document.getElementById(id)).zIndex));
  assert.deepEqual(z, ['999', '2000', '3000']);
  await close();
});

test('document: title, language, outside scripts, vendor libraries served locally', async () => {
  const { page, close } = await h.openPage({});
  await page.waitForFunction(() => window.marked && window.DOMPurify && window.Hls);
  const info = await page.evaluate(() => ({
    title: document.title,
    lang: document.documentElement.lang,
    scripts: Array.from(document.head.querySelectorAll('script[src]')).map((s) => [s.getAttribute('src'), s.async, s.defer]),
    styles: document.querySelectorAll('link[rel=stylesheet]').length,
    hls: typeof Hls.isSupported,
    root: getComputedStyle(document.documentElement).getPropertyValue('--teal').trim(),
    bodyOverflow: getComputedStyle(document.body).overflow,
  }));
  assert.equal(info.title, 'Tavessa');
  assert.equal(info.lang, 'zh-CN');
  assert.deepEqual(info.scripts.slice(0, 4), [
    ['https://res.wx.qq.com/connect/zh_CN/htmledition/js/wxLogin.js', true, false],
    ['vendor/marked.min.js', false, true],
    ['vendor/purify.min.js', false, true],
    ['vendor/hls.min.js', false, true],
  ]);
  assert.equal(info.styles, 0, 'styles are inlined');
  assert.equal(info.hls, 'function');
  assert.equal(info.root, '#0d9488');
  assert.equal(info.bodyOverflow, 'hidden');
  await close();
});
