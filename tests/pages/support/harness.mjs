// Page test harness: Debian's Chromium driven by playwright-core, the built
// pages served over HTTP, the fake host bridge installed before load, and the
// stand-in teaching service as the backend.
import { chromium } from 'playwright-core';
import { buildPages } from './build.mjs';
import { serveDir } from './static-server.mjs';
import { fakeBridgeInit } from './fake-bridge.mjs';
import { startService } from './service.mjs';

export const CHROMIUM = process.env.LUMORA_CHROMIUM || '/usr/bin/chromium';
export const VIEWPORT = { width: 1360, height: 880 };
export const WX_SCRIPT = 'https://res.wx.qq.com/connect/zh_CN/htmledition/js/wxLogin.js';

const FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  // A generated microphone, granted without asking, for the recording tests.
  '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
];

// A WxLogin that draws a fake QR box and records how it was created.
const FAKE_WX_SCRIPT = `window.WxLogin = function (opts) {
  (window.__wxLoginCalls = window.__wxLoginCalls || []).push(opts);
  var box = document.getElementById(opts.id);
  if (box) box.innerHTML = '<div class="fake-wx-qr" style="width:200px;height:200px;background:#222"></div>';
};`;

export async function startHarness({ service = true } = {}) {
  const dir = buildPages();
  const pages = await serveDir(dir);
  const backend = service ? await startService({ allowOrigins: [pages.origin] }) : null;
  // Playwright gives the browser a new empty --user-data-dir of its own.
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: FLAGS, headless: true });
  const contexts = new Set();

  async function openPage(options = {}) {
    const {
      storage = {},
      bridge = {},
      wx = 'fail',
      apiBase = backend ? backend.base : 'http://127.0.0.1:9',
      path = '/index.html',
      beforeLoad = null,
      clock = false,
    } = options;
    const context = await browser.newContext({ viewport: VIEWPORT, locale: 'zh-CN', timezoneId: 'Asia/Shanghai' });
    contexts.add(context);
    await context.addInitScript(fakeBridgeInit, bridge === false ? { bridge: false } : bridge);
    // Nothing leaves the machine: WeChat's script is answered here, every
    // other outside address is refused.
    await context.route((url) => !['127.0.0.1', 'localhost'].includes(url.hostname), (route) => {
      const url = route.request().url();
      if (url.startsWith(WX_SCRIPT) && wx === 'fake') {
        return route.fulfill({ status: 200, contentType: 'text/javascript', body: FAKE_WX_SCRIPT });
      }
      return route.abort('internetdisconnected');
    });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e));
    const requests = [];
    page.on('request', (r) => requests.push({ method: r.method(), url: r.url(), headers: r.headers(), body: r.postData() }));
    if (clock) await page.clock.install();
    await load(page, { storage, apiBase, path, beforeLoad });
    return {
      page,
      context,
      errors,
      requests,
      // Loads the page again in the same tab (a new tab is slow to make) with
      // other storage and other scripted endpoints; the bridge stays.
      async reload(again = {}) {
        await page.unrouteAll({ behavior: 'ignoreErrors' });
        errors.length = 0;
        requests.length = 0;
        await load(page, { storage: {}, apiBase: backend ? backend.base : 'http://127.0.0.1:9', path: '/index.html', beforeLoad: null, ...again });
      },
      close: () => { contexts.delete(context); return context.close(); },
    };
  }

  async function load(page, { storage, apiBase, path, beforeLoad }) {
    await page.goto(pages.url('/__blank'));
    await page.evaluate(({ storage, apiBase }) => {
      localStorage.clear();
      if (apiBase !== null) localStorage.setItem('lumora_api_base', apiBase);
      for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, typeof v === 'string' ? v : JSON.stringify(v));
    }, { storage, apiBase });
    if (beforeLoad) await beforeLoad({ page, context: page.context() });
    await page.goto(pages.url(path));
  }

  return {
    pages,
    backend,
    browser,
    openPage,
    async close() {
      for (const c of contexts) await c.close().catch(() => {});
      await browser.close().catch(() => {});
      await pages.close();
      if (backend) await backend.stop();
    },
  };
}

// Calls recorded by the fake bridge.
export function bridgeState(page) {
  return page.evaluate(() => JSON.parse(JSON.stringify(window.__bridge)));
}

export function localStore(page) {
  return page.evaluate(() => Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)])));
}

// Logs a teacher in through the backend's development login (what the
// login page's confirm button does) and returns the session, without a page.
export async function loginDirect(base, fullName = '测试老师') {
  const ticket = 'dt_test' + Date.now().toString(36) + Math.random().toString(36).slice(2);
  const cfg = await fetch(`${base}/api/v1/wechat/web-login-url?next=%2Fstatic%2Fwechat-callback.html&ticket=${ticket}`);
  if (!cfg.ok) throw new Error(`web-login-url answered ${cfg.status}`);
  const confirm = await fetch(`${base}/api/v1/wechat/dev-confirm`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ ticket, full_name: fullName }),
  });
  if (!confirm.ok) throw new Error(`dev-confirm answered ${confirm.status}`);
  const poll = await (await fetch(`${base}/api/v1/wechat/web-login-poll?ticket=${ticket}`)).json();
  if (!poll.logged_in || !poll.token) throw new Error('login through the backend did not complete');
  return { token: poll.token, user: poll.user };
}

// Answers one service path with a scripted reply (or a list used in order,
// the last one repeating); records the requests in the returned array.
export async function fakeEndpoint(page, base, path, replies) {
  const seen = [];
  const list = Array.isArray(replies) ? replies.slice() : [replies];
  await page.route((url) => url.href.startsWith(base + path) && (url.pathname === path), async (route) => {
    const req = route.request();
    if (req.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: corsHeaders(req) });
    seen.push({ url: req.url(), method: req.method(), headers: req.headers(), body: req.postData() });
    const r = list.length > 1 ? list.shift() : list[0];
    const reply = typeof r === 'function' ? await r(req) : r;
    if (reply === 'abort') return route.abort('connectionrefused');
    if (reply && reply.delayMs) await sleep(reply.delayMs);
    return route.fulfill({
      status: reply.status || 200,
      headers: { ...corsHeaders(req), 'Content-Type': reply.raw !== undefined ? 'text/plain' : 'application/json' },
      body: reply.raw !== undefined ? reply.raw : JSON.stringify(reply.json === undefined ? {} : reply.json),
    });
  });
  return seen;
}

function corsHeaders(req) {
  return {
    'Access-Control-Allow-Origin': req.headers().origin || '*',
    'Access-Control-Allow-Headers': 'Authorization, Content-Type',
    'Access-Control-Allow-Methods': 'GET, POST, PUT, DELETE, OPTIONS',
  };
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
