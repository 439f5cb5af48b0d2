// The login gate: session check at start, QR login configuration, the poll,
// the callback message, logout.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, fakeEndpoint, localStore, sleep, WX_SCRIPT } from './support/harness.mjs';

let h;
let base;
before(async () => { h = await startHarness(); base = h.backend.base; });
after(async () => { await h?.close(); });

const PROFILE = { id: 11, username: 'zhang', full_name: '张老师' };
const ME = '/api/v1/wechat/web-me';
const LOGIN_URL = '/api/v1/wechat/web-login-url';
const POLL = '/api/v1/wechat/web-login-poll';

const gateShown = async (page) => (await page.isVisible('#login-gate')) && !(await page.isVisible('#app-shell'));
const appShown = async (page) => (await page.isVisible('#app-shell')) && !(await page.isVisible('#login-gate'));

function loginConfig(extra = {}) {
  return { json: { app_id: 'wx_app', scope: 'snsapi_login', redirect_uri: 'https://svc.example/cb?a=1&b=2', state: 'st_1', auth_url: base + '/dev-login?x=1', ...extra } };
}

test('start: no token shows the gate with a fresh ticket; no session check', async () => {
  let cfg;
  let polls;
  let me;
  const { page, close } = await h.openPage({
    beforeLoad: async ({ page }) => {
      me = await fakeEndpoint(page, base, ME, { json: PROFILE });
      cfg = await fakeEndpoint(page, base, LOGIN_URL, loginConfig({ auth_url: base + '/dev-login?a="1"&b=<2>' }));
      polls = await fakeEndpoint(page, base, POLL, { json: { logged_in: false } });
    },
  });
  assert.equal(await gateShown(page), true);
  await page.waitForSelector('#desktop-wx-qr iframe', { timeout: 10000 });
  assert.equal(me.length, 0);
  assert.equal(cfg.length, 1);
  const u = new URL(cfg[0].url);
  assert.equal(u.searchParams.get('next'), '/static/wechat-callback.html');
  assert.match(cfg[0].url, /next=%2Fstatic%2Fwechat-callback\.html/);
  const ticket = u.searchParams.get('ticket');
  assert.match(ticket, /^dt_[0-9a-z]{10,}$/);
  assert.equal(cfg[0].headers.authorization, undefined);
  // The fallback frame shows the login page address, escaped into the attribute.
  const frame = await page.$eval('#desktop-wx-qr iframe', (f) => ({ src: f.getAttribute('src'), w: f.width, h: f.height, b: getComputedStyle(f).borderTopWidth }));
  assert.deepEqual(frame, { src: base + '/dev-login?a="1"&b=<2>', w: '300', h: '360', b: '0px' });
  await sleep(3300);
  assert.ok(polls.length >= 1 && polls.length <= 3, `polls: ${polls.length}`);
  for (const p of polls) assert.equal(new URL(p.url).searchParams.get('ticket'), ticket);
  await close();
});

test('start: session check outcomes', async () => {
  const cases = [
    { name: '200 enters with the reply', reply: { json: PROFILE }, stored: null, expect: 'app', chip: '👤 张老师 · 已同步小程序', keep: true },
    { name: '401 forgets the session', reply: { status: 401, json: { detail: 'x' } }, stored: PROFILE, expect: 'gate', keep: false },
    { name: '403 forgets the session', reply: { status: 403, json: {} }, stored: PROFILE, expect: 'gate', keep: false },
    { name: '500 with a stored profile enters offline', reply: { status: 500, json: { detail: 'boom' } }, stored: { username: 'li' }, expect: 'offline', chip: '👤 li · 已同步小程序', keep: true },
    { name: '500 without a stored profile shows the gate', reply: { status: 500, raw: 'oops' }, stored: null, expect: 'gate', keep: true },
    { name: 'unreachable service with a stored profile enters offline', reply: 'abort', stored: PROFILE, expect: 'offline', chip: '👤 张老师 · 已同步小程序', keep: true },
    { name: 'unreadable reply without a profile shows the gate', reply: { status: 200, raw: '<html>' }, stored: null, expect: 'gate', keep: true },
    { name: 'unreadable stored profile counts as none', reply: 'abort', stored: '{not json', expect: 'gate', keep: true },
  ];
  const opened = await h.openPage({ path: '/__blank' });
  const { page } = opened;
  for (const c of cases) {
    let seen;
    const storage = { user_token: 'tok-1' };
    if (c.stored) storage.user_info = c.stored;
    await opened.reload({
      storage,
      beforeLoad: async ({ page }) => {
        seen = await fakeEndpoint(page, base, ME, c.reply);
        await fakeEndpoint(page, base, LOGIN_URL, { status: 500, json: {} });
        await fakeEndpoint(page, base, '/api/v1/desktop/ppts', { json: [] });
      },
    });
    await page.waitForFunction(() => document.getElementById('app-shell').style.display === 'flex'
      || document.querySelector('.gate-qr-error'), null, { timeout: 10000 });
    assert.equal(seen.length, 1, c.name);
    assert.equal(seen[0].headers.authorization, 'Bearer tok-1', c.name);
    const store = await localStore(page);
    if (c.expect === 'gate') {
      assert.equal(await gateShown(page), true, c.name);
    } else {
      assert.equal(await appShown(page), true, c.name);
      assert.equal(await page.textContent('#user-chip'), c.chip, c.name);
      const toast = (await page.isVisible('#toast')) ? await page.textContent('#toast') : '';
      assert.equal(toast === '⚠️ 网络连接较慢，已使用本地登录态进入', c.expect === 'offline', c.name);
    }
    assert.equal(store.user_token === 'tok-1', c.keep, c.name);
    if (!c.keep) assert.equal(store.user_info, undefined, c.name);
    if (c.name.startsWith('200')) assert.deepEqual(JSON.parse(store.user_info), PROFILE);
  }
  await opened.close();
});

test('start: wx_token in the address is stored, dropped from the address and checked', async () => {
  let seen;
  const { page, close } = await h.openPage({
    path: '/index.html?wx_token=abc%2B1',
    beforeLoad: async ({ page }) => {
      seen = await fakeEndpoint(page, base, ME, { json: { username: 'wang' } });
      await fakeEndpoint(page, base, '/api/v1/desktop/ppts', { json: [] });
    },
  });
  await page.waitForSelector('#app-shell', { state: 'visible' });
  assert.equal(seen[0].headers.authorization, 'Bearer abc+1');
  assert.equal((await localStore(page)).user_token, 'abc+1');
  assert.equal(new URL(page.url()).pathname + new URL(page.url()).search, '/');
  assert.equal(await page.textContent('#home-greeting'), 'wang 老师，欢迎回到科学授课工作台');
  await close();
});

test('gate: configuration failures show the red message and start no poll', async () => {
  const opened = await h.openPage({ path: '/__blank' });
  const { page } = opened;
  for (const reply of [{ status: 500, json: { detail: 'x' } }, { raw: 'not json' }, 'abort']) {
    let polls;
    await opened.reload({
      beforeLoad: async ({ page }) => {
        await fakeEndpoint(page, base, LOGIN_URL, reply);
        polls = await fakeEndpoint(page, base, POLL, { json: { logged_in: false } });
      },
    });
    await page.waitForSelector('.gate-qr-error');
    assert.equal(await page.innerText('#desktop-wx-qr'), '加载微信二维码超时或失败\n请检查网络后点击下方「刷新二维码」');
    await sleep(1700);
    assert.equal(polls.length, 0);
  }
  await opened.close();
});

test('gate: with the WeChat widget it is created with the login configuration', async () => {
  const { page, close } = await h.openPage({
    wx: 'fake',
    beforeLoad: async ({ page }) => { await fakeEndpoint(page, base, LOGIN_URL, loginConfig()); },
  });
  await page.waitForSelector('.fake-wx-qr');
  const calls = await page.evaluate(() => window.__wxLoginCalls);
  assert.deepEqual(calls, [{
    self_redirect: true, id: 'desktop-wx-qr', appid: 'wx_app', scope: 'snsapi_login',
    redirect_uri: encodeURIComponent('https://svc.example/cb?a=1&b=2'), state: 'st_1', style: 'black',
  }]);
  assert.equal(await page.locator('#desktop-wx-qr iframe').count(), 0);
  await close();
});

test('gate: WeChat script retried once with ?t=, then without auth_url the red hint, and polling still runs', async () => {
  let polls;
  const { page, requests, close } = await h.openPage({
    beforeLoad: async ({ page }) => {
      // Answered only once the head's script has failed, so the page starts
      // waiting for a script that will never report again.
      const headFailed = page.waitForEvent('requestfailed', { predicate: (r) => r.url() === WX_SCRIPT, timeout: 20000 });
      await fakeEndpoint(page, base, LOGIN_URL, async () => {
        await headFailed;
        await sleep(300);
        return loginConfig({ auth_url: '' });
      });
      polls = await fakeEndpoint(page, base, POLL, { json: { logged_in: false } });
    },
  });
  await page.waitForSelector('.gate-qr-error');
  assert.equal(await page.innerText('#desktop-wx-qr'), '微信二维码组件加载失败，请点击下方「刷新二维码」重试');
  const wx = requests.filter((r) => r.url.startsWith(WX_SCRIPT)).map((r) => r.url);
  assert.equal(wx[0], WX_SCRIPT);
  assert.equal(wx.length, 2);
  assert.match(wx[1], /wxLogin\.js\?t=\d{13}$/);
  await sleep(1700);
  assert.ok(polls.length >= 1);
  await close();
});

test('gate: an auth_url that is not a web address is never framed', async () => {
  const { page, close } = await h.openPage({
    beforeLoad: async ({ page }) => { await fakeEndpoint(page, base, LOGIN_URL, loginConfig({ auth_url: 'javascript:parent.__pwned=1' })); },
  });
  await page.waitForSelector('.gate-qr-error');
  assert.equal(await page.locator('#desktop-wx-qr iframe').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await close();
});

test('poll: success enters, stores the session and stops polling; empty token ignored', async () => {
  let polls;
  const { page, close } = await h.openPage({
    beforeLoad: async ({ page }) => {
      await fakeEndpoint(page, base, LOGIN_URL, loginConfig());
      polls = await fakeEndpoint(page, base, POLL, [
        { json: { logged_in: false } },
        { status: 500, json: { detail: 'x' } },
        { json: { logged_in: true, token: '' } },
        { json: { logged_in: true, token: 'tok-new', user: PROFILE } },
      ]);
      await fakeEndpoint(page, base, '/api/v1/desktop/ppts', { json: [] });
    },
  });
  await page.waitForSelector('#app-shell', { state: 'visible', timeout: 15000 });
  assert.equal(polls.length, 4);
  const store = await localStore(page);
  assert.equal(store.user_token, 'tok-new');
  assert.deepEqual(JSON.parse(store.user_info), PROFILE);
  assert.equal(await page.textContent('#user-chip'), '👤 张老师 · 已同步小程序');
  assert.equal(await page.textContent('#home-greeting'), '张老师 老师，欢迎回到科学授课工作台');
  await sleep(3200);
  assert.equal(polls.length, 4, 'polling stopped');
  await close();
});

test('poll: a login without a user shows 教师 and keeps the stored profile', async () => {
  const { page, close } = await h.openPage({
    storage: { user_info: { username: 'old' } },
    beforeLoad: async ({ page }) => {
      await fakeEndpoint(page, base, LOGIN_URL, loginConfig());
      await fakeEndpoint(page, base, POLL, { json: { logged_in: true, token: 'tok-2' } });
      await fakeEndpoint(page, base, '/api/v1/desktop/ppts', { json: [] });
    },
  });
  await page.waitForSelector('#app-shell', { state: 'visible', timeout: 10000 });
  assert.equal(await page.textContent('#user-chip'), '👤 教师 · 已同步小程序');
  assert.equal((await localStore(page)).user_info, JSON.stringify({ username: 'old' }));
  await close();
});

test('refresh pressed twice quickly leaves one poll, for the newest ticket', async () => {
  let cfg;
  let polls;
  const { page, close } = await h.openPage({
    beforeLoad: async ({ page }) => {
      cfg = await fakeEndpoint(page, base, LOGIN_URL, { ...loginConfig(), delayMs: 300 });
      polls = await fakeEndpoint(page, base, POLL, { json: { logged_in: false } });
    },
  });
  await page.waitForSelector('#desktop-wx-qr iframe');
  await page.click('#gate-refresh-btn');
  await page.click('#gate-refresh-btn');
  await page.waitForFunction(() => document.querySelector('#desktop-wx-qr iframe'));
  await sleep(2000);
  assert.equal(cfg.length, 3);
  const newest = new URL(cfg[2].url).searchParams.get('ticket');
  const settled = polls.length;
  await sleep(4600);
  const later = polls.slice(settled);
  assert.ok(later.length >= 2 && later.length <= 4, `polls in 4.6 s: ${later.length}`);
  for (const p of later) assert.equal(new URL(p.url).searchParams.get('ticket'), newest);
  await close();
});

test('login message: only from the service origin, with the right type and a token', async () => {
  const { page, close } = await h.openPage({
    beforeLoad: async ({ page }) => {
      await fakeEndpoint(page, base, LOGIN_URL, loginConfig());
      await fakeEndpoint(page, base, POLL, { json: { logged_in: false } });
      await fakeEndpoint(page, base, '/api/v1/desktop/ppts', { json: [] });
      await page.route(base + '/__post.html*', (route) => {
        const msg = new URL(route.request().url()).searchParams.get('m');
        route.fulfill({ contentType: 'text/html; charset=utf-8', body: `<script>parent.postMessage(${msg}, '*')</script>` });
      });
    },
  });
  await page.waitForSelector('#desktop-wx-qr iframe');
  const postFrom = (src) => page.evaluate((src) => {
    const f = document.createElement('iframe');
    f.src = src;
    document.body.appendChild(f);
  }, src);
  // From the page's own origin (not the service's).
  await page.evaluate(() => window.postMessage({ type: 'lumora_wx_login', token: 'evil' }, '*'));
  // From the service's origin but malformed.
  await postFrom(base + '/__post.html?m=' + encodeURIComponent(JSON.stringify({ type: 'other', token: 'x' })));
  await postFrom(base + '/__post.html?m=' + encodeURIComponent(JSON.stringify({ type: 'lumora_wx_login', token: '' })));
  await postFrom(base + '/__post.html?m=' + encodeURIComponent(JSON.stringify('lumora_wx_login')));
  await sleep(800);
  assert.equal(await gateShown(page), true);
  assert.equal((await localStore(page)).user_token, undefined);
  await postFrom(base + '/__post.html?m=' + encodeURIComponent(JSON.stringify({ type: 'lumora_wx_login', token: 'tok-msg', user: { full_name: '赵老师' } })));
  await page.waitForSelector('#app-shell', { state: 'visible' });
  assert.equal((await localStore(page)).user_token, 'tok-msg');
  assert.equal(await page.textContent('#user-chip'), '👤 赵老师 · 已同步小程序');
  await close();
});

test('logout forgets the session and shows the gate with a new ticket', async () => {
  let cfg;
  const { page, close } = await h.openPage({
    storage: { user_token: 'tok', user_info: PROFILE },
    beforeLoad: async ({ page }) => {
      await fakeEndpoint(page, base, ME, { json: PROFILE });
      cfg = await fakeEndpoint(page, base, LOGIN_URL, loginConfig());
      await fakeEndpoint(page, base, '/api/v1/desktop/ppts', { json: [] });
    },
  });
  await page.waitForSelector('#app-shell', { state: 'visible' });
  await page.click('text=退出登录');
  await page.waitForSelector('#desktop-wx-qr iframe');
  const store = await localStore(page);
  assert.equal(store.user_token, undefined);
  assert.equal(store.user_info, undefined);
  assert.equal(await gateShown(page), true);
  assert.equal(cfg.length, 1);
  await close();
});

test('full login through the service login page', async () => {
  const { page, errors, close } = await h.openPage({});
  await page.waitForSelector('#desktop-wx-qr iframe', { timeout: 15000 });
  await page.frameLocator('#desktop-wx-qr iframe').getByText('在本机确认登录').click();
  await page.waitForSelector('#app-shell', { state: 'visible', timeout: 15000 });
  const store = await localStore(page);
  assert.ok(store.user_token);
  assert.match(await page.textContent('#user-chip'), /^👤 .+ · 已同步小程序$/);
  // The stored token is a live session.
  const me = await fetch(base + ME, { headers: { Authorization: 'Bearer ' + store.user_token } });
  assert.equal(me.status, 200);
  assert.deepEqual(errors, []);
  await close();
});
