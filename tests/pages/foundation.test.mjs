// How the workbench's sources are joined and the page-wide safety rules:
// scoped files with declared page globals, sanitised Markdown, timed fetches
// that cover the body, overlapping loads, logout and the login widget.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { parsePageGlobals, handlerCalls, checkPageGlobals } from '../../src/page-globals.mjs';
import { startHarness, fakeEndpoint, loginDirect, sleep } from './support/harness.mjs';

let h;
let base;
before(async () => { h = await startHarness(); base = h.backend.base; });
after(async () => { await h?.close(); });

test('build rules: declared globals, duplicates, handlers naming nothing', () => {
  assert.deepEqual(parsePageGlobals("let a = 1;\nexport const PAGE_GLOBALS = [\n  'a', \"b\",\n];\n"), ['a', 'b']);
  assert.deepEqual(parsePageGlobals('export function x() {}'), []);
  for (const bad of ["export const PAGE_GLOBALS = [a];", "export const PAGE_GLOBALS = ['a', 'a'];", "export const PAGE_GLOBALS = ['1x'];",
    "export const PAGE_GLOBALS = ['a'];\nexport const PAGE_GLOBALS = ['b'];"]) {
    assert.throws(() => parsePageGlobals(bad), undefined, bad);
  }
  const calls = handlerCalls(`<button onclick="switchTab('ppt', document.getElementById('nav-ppt'))">x</button>
    <input onkeydown="if (event.key === 'Enter') searchStandardForModal(false)">
    '<button onclick="playCloudPpt(' + id + ')">'
    <a onclick="document.getElementById('f').click(); event.stopPropagation()">`);
  assert.deepEqual([...calls].sort(), ['playCloudPpt', 'searchStandardForModal', 'switchTab']);
  const problems = checkPageGlobals({
    files: [{ file: 'index/js/a.js', globals: ['shown', 'twice'] }, { file: 'index/js/b.js', globals: ['twice'] }],
    handlerTexts: ['<div onclick="shown()"></div><div onchange="nowhere(event)"></div>'],
  });
  assert.equal(problems.length, 2);
  assert.match(problems[0], /"twice" is a page global of both index\/js\/a\.js and index\/js\/b\.js/);
  assert.match(problems[1], /handler calls "nowhere"/);
});

test('each file has its own scope: only declared names are page globals', async () => {
  const { page, errors, close } = await h.openPage({});
  const kinds = await page.evaluate(() => ['apiRequest', 'idArg', 'runLogoutResets', 'registerTabLoader', 'showToast', 'myPpts', 'loadMyPpts', 'closeModal', 'switchTab']
    .map((n) => typeof window[n]));
  assert.deepEqual(kinds, ['undefined', 'undefined', 'undefined', 'undefined', 'function', 'object', 'function', 'function', 'function']);
  assert.deepEqual(errors, []);
  await close();
});

test('Markdown cannot restyle, replace or navigate the workbench', async () => {
  const { page, close } = await h.openPage({});
  await page.waitForFunction(() => window.marked && window.DOMPurify);
  const html = await page.evaluate(() => renderMarkdownToHtml([
    '<style>#app-shell{filter:blur(4px)}</style>',
    '<form action="https://evil.example/"><input name="q"><button>go</button><select></select><textarea></textarea></form>',
    '<iframe src="https://evil.example/"></iframe><object data="x"></object><embed src="x">',
    '<p style="position:fixed;inset:0" onclick="alert(1)">看这里</p>',
    '[报告原文](https://example.com/report) 与 <a href="https://example.com/b" target="_top">b</a>',
  ].join('\n\n')));
  for (const banned of ['<style', '<form', '<input', '<button', '<select', '<textarea', '<iframe', '<object', '<embed', 'style=', 'onclick', '_top']) {
    assert.ok(!html.includes(banned), `${banned} in ${html}`);
  }
  assert.match(html, /看这里/);
  const links = await page.evaluate((h) => {
    const box = document.createElement('div');
    box.innerHTML = h;
    return Array.from(box.querySelectorAll('a')).map((a) => [a.getAttribute('href'), a.getAttribute('target'), a.getAttribute('rel')]);
  }, html);
  assert.deepEqual(links, [
    ['https://example.com/report', '_blank', 'noopener noreferrer'],
    ['https://example.com/b', '_blank', 'noopener noreferrer'],
  ]);
  await close();
});

test('fetchWithTimeout: the limit covers a body that stalls after the headers', async () => {
  const sockets = new Set();
  const server = createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
    res.write('{"partial":');
  });
  server.on('connection', (s) => sockets.add(s));
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${server.address().port}/stall`;
  const { page, close } = await h.openPage({});
  const outcome = await page.evaluate(async (url) => {
    const t0 = performance.now();
    try {
      const res = await fetchWithTimeout(url, {}, 400);
      await res.text();
      return { ok: true, ms: performance.now() - t0 };
    } catch (e) {
      return { ok: false, name: e.name, ms: performance.now() - t0 };
    }
  }, url);
  assert.equal(outcome.ok, false);
  assert.equal(outcome.name, 'AbortError');
  // A whole answer still arrives whole.
  const whole = await page.evaluate(async (u) => {
    const res = await fetchWithTimeout(u, {}, 5000);
    return [res.status, (await res.json()).app_id !== undefined];
  }, `${base}/api/v1/wechat/web-login-url?ticket=dt_x`);
  assert.deepEqual(whole, [200, true]);
  await close();
  for (const s of sockets) s.destroy();
  server.close();
});

test('overlapping drive loads: the newest reply wins', async () => {
  const { token } = await loginDirect(base);
  let n = 0;
  const { page, close } = await h.openPage({
    storage: { user_token: token, user_info: { full_name: '周老师' } },
    beforeLoad: async ({ page }) => {
      await fakeEndpoint(page, base, '/api/v1/desktop/ppts', () => {
        n += 1;
        // The first (entry) load answers last.
        return n === 1 ? { delayMs: 900, json: [{ id: 1, title: '旧的列表.pptx' }] } : { json: [{ id: 2, title: '新的列表.pptx' }] };
      });
    },
  });
  await page.waitForSelector('#app-shell', { state: 'visible' });
  await page.click('#nav-ppt');
  await page.evaluate(() => loadMyPpts());
  await page.waitForSelector('#drive-box >> text=新的列表.pptx');
  await sleep(1100);
  assert.equal(await page.isVisible('#drive-box >> text=旧的列表.pptx'), false);
  assert.deepEqual(await page.evaluate(() => myPpts.map((p) => p.id)), [2]);
  await close();
});

test('logout forgets the previous teacher: lists, caches and open dialogs', async () => {
  const { token } = await loginDirect(base);
  let fail = false;
  const { page, requests, close } = await h.openPage({
    storage: { user_token: token, user_info: { full_name: '张老师' } },
    beforeLoad: async ({ page }) => {
      await fakeEndpoint(page, base, '/api/v1/desktop/ppts', () => (fail ? { status: 500, json: {} } : { json: [{ id: 7, title: '张老师的课.pptx', slide_count: 2 }] }));
      await fakeEndpoint(page, base, '/api/v1/textbook-documents/search-lesson', { delayMs: 600, json: { found: true, results: [{ title: '张老师的课标', content: 'x' }] } });
    },
  });
  await page.waitForSelector('#home-recent-list >> text=张老师的课.pptx');
  await page.evaluate(() => openStandardModal(7));
  // The dialog covers the sidebar; logging out here is what an expired
  // session or a script does.
  await page.evaluate(() => logoutDesktop());
  await page.waitForSelector('#login-gate', { state: 'visible' });
  assert.equal(await page.isVisible('#standard-modal'), false);
  // The next teacher signs in on the gate and the list fails to load:
  // nothing of the previous teacher shows.
  fail = true;
  let ticket = '';
  for (let i = 0; i < 50 && !ticket; i++) {
    const req = requests.filter((r) => r.url.includes('/web-login-url')).pop();
    if (req) ticket = new URL(req.url).searchParams.get('ticket');
    else await sleep(100);
  }
  const confirmed = await fetch(`${base}/api/v1/wechat/dev-confirm`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ ticket, full_name: '李老师' }),
  });
  assert.equal(confirmed.ok, true);
  await page.waitForSelector('#app-shell', { state: 'visible', timeout: 8000 });
  await sleep(800);
  const text = await page.evaluate(() => document.body.innerText);
  assert.ok(!text.includes('张老师的课'), 'the previous teacher\'s presentations stay on screen');
  assert.deepEqual(await page.evaluate(() => myPpts), []);
  assert.equal(await page.evaluate(() => activeStandardPptId), null);
  await close();
});

test('login widget only with a usable app id; else the service\'s login page', async () => {
  for (const [appId, widget] of [['', false], ['   ', false], ['wx123', true]]) {
    const { page, close } = await h.openPage({
      wx: 'fake',
      beforeLoad: async ({ page }) => {
        await fakeEndpoint(page, base, '/api/v1/wechat/web-login-url', {
          json: { app_id: appId, scope: 'snsapi_login', redirect_uri: `${base}/cb`, state: 's', auth_url: `${base}/static/dev-login.html` },
        });
      },
    });
    if (widget) {
      await page.waitForSelector('#desktop-wx-qr .fake-wx-qr');
    } else {
      await page.waitForSelector('#desktop-wx-qr iframe');
      assert.equal(await page.evaluate(() => window.__wxLoginCalls), undefined, JSON.stringify(appId));
    }
    await close();
  }
});

test('the drive fits the main window\'s minimum size: no sideways scrolling, no cut-off actions, readable titles', async () => {
  const ppts = ['一天的食物.pptx', '磁铁的性质与应用——探究课 "找一找哪些物体能被磁铁吸引"', '水的三态变化（四年级上册）']
    .map((title, i) => ({ id: i + 1, title, slide_count: 20, file_size: 5263360, created_at: '2024-09-10 17:02' }));
  const { page, close } = await h.openPage({
    storage: { user_token: 'tok', user_info: { full_name: '周老师' } },
    beforeLoad: async ({ page }) => {
      await fakeEndpoint(page, base, '/api/v1/wechat/web-me', { json: { full_name: '周老师' } });
      await fakeEndpoint(page, base, '/api/v1/desktop/ppts', { json: ppts });
    },
  });
  await page.setViewportSize({ width: 1024, height: 670 });
  await page.click('#nav-ppt');
  await page.waitForSelector('#drive-box tbody tr');
  for (const view of ['list', 'grid']) {
    await page.click(`#drive-view-${view}`);
    const m = await page.evaluate(() => {
      const content = document.getElementById('content');
      const box = content.getBoundingClientRect();
      const buttons = Array.from(document.querySelectorAll('#drive-box button')).map((b) => b.getBoundingClientRect());
      const titles = Array.from(document.querySelectorAll('#drive-box .drive-title')).map((t) => t.getBoundingClientRect().width);
      return {
        sideways: content.scrollWidth - content.clientWidth,
        page: document.documentElement.scrollWidth - document.documentElement.clientWidth,
        cut: buttons.filter((r) => r.right > box.right || r.left < box.left).length,
        narrowest: Math.min(...titles),
      };
    });
    assert.equal(m.sideways, 0, `${view}: ${JSON.stringify(m)}`);
    assert.equal(m.page, 0, view);
    assert.equal(m.cut, 0, view);
    if (view === 'list') assert.ok(m.narrowest >= 140, `title column ${m.narrowest}px`);
  }
  await close();
});
