// Login gate: session check at start, the WeChat QR login with its poll and
// callback message, entering the workbench and logging out.

import { API_BASE, showToast, getToken, escapeHtml, runLogoutResets } from './shell.js';
import { apiRequest } from './service.js';
import { loadMyPpts } from './drive.js';

export const PAGE_GLOBALS = ['initAuthGate', 'showLoginGate', 'ensureWxLoginLoaded', 'logoutDesktop'];

const WX_LOGIN_SCRIPT = 'https://res.wx.qq.com/connect/zh_CN/htmledition/js/wxLogin.js';
const WX_CALLBACK_PATH = '/static/wechat-callback.html';

let loginPollTimer = null;
// Each showing of the gate gets a new number; a showing that finishes loading
// after a newer one started (or after the app was entered) starts nothing.
let gateShowSeq = 0;

// A link from the service's login page may hand the token over in the address.
(function takeWxTokenFromAddress() {
  try {
    const params = new URLSearchParams(window.location.search);
    if (!params.has('wx_token')) return;
    const token = params.get('wx_token') || '';
    if (token) localStorage.setItem('user_token', token);
    history.replaceState(null, '', '/');
  } catch (_) {
    // an unreadable address leaves the stored session as it is
  }
})();

function apiOrigin() {
  try {
    return new URL(API_BASE).origin;
  } catch (_) {
    return '';
  }
}

export function readStoredProfile() {
  try {
    const raw = localStorage.getItem('user_info');
    if (!raw) return null;
    const user = JSON.parse(raw);
    return user && typeof user === 'object' && !Array.isArray(user) ? user : null;
  } catch (_) {
    return null;
  }
}

function storeSession(token, user) {
  localStorage.setItem('user_token', token);
  if (user && typeof user === 'object') localStorage.setItem('user_info', JSON.stringify(user));
}

function stopLoginPoll() {
  if (loginPollTimer !== null) clearInterval(loginPollTimer);
  loginPollTimer = null;
}

function makeLoginTicket() {
  // 16 base-36 characters; bytes of 252 and above are dropped so that every
  // character is equally likely.
  let rand = '';
  while (rand.length < 16) {
    const bytes = new Uint8Array(24);
    crypto.getRandomValues(bytes);
    for (const b of bytes) if (b < 252 && rand.length < 16) rand += (b % 36).toString(36);
  }
  return 'dt_' + rand + Date.now().toString(36);
}

export async function initAuthGate() {
  const token = getToken();
  if (!token) {
    showLoginGate();
    return;
  }
  let reply = null;
  try {
    reply = await apiRequest('/api/v1/wechat/web-me', { timeoutMs: 8000 });
  } catch (_) {
    reply = null;
  }
  if (reply && (reply.status === 401 || reply.status === 403)) {
    localStorage.removeItem('user_token');
    localStorage.removeItem('user_info');
    showLoginGate();
    return;
  }
  if (reply && reply.ok && reply.readable && !Array.isArray(reply.data)) {
    localStorage.setItem('user_info', JSON.stringify(reply.data));
    enterMainApp(reply.data);
    return;
  }
  // Network trouble never ends a valid session: use the stored profile.
  const stored = readStoredProfile();
  if (stored) {
    enterMainApp(stored);
    showToast('⚠️ 网络连接较慢，已使用本地登录态进入');
  } else {
    showLoginGate();
  }
}

export function ensureWxLoginLoaded(timeoutMs = 6000) {
  return new Promise((resolve) => {
    const ready = () => typeof window.WxLogin === 'function';
    if (ready()) {
      resolve(true);
      return;
    }
    let settled = false;
    let retryTimer = null;
    const settle = (value) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      clearTimeout(retryTimer);
      resolve(value);
    };
    const timer = setTimeout(() => settle(ready()), timeoutMs);
    const addScript = (src) => {
      const s = document.createElement('script');
      s.src = src;
      s.async = true;
      s.addEventListener('load', () => settle(ready()));
      s.addEventListener('error', () => settle(false));
      document.head.appendChild(s);
    };
    const existing = Array.from(document.scripts).find((s) => (s.src || '').includes('wxLogin.js'));
    if (existing) {
      existing.addEventListener('load', () => settle(ready()));
      existing.addEventListener('error', () => settle(false));
      // The head script may have finished or failed before we listened.
      retryTimer = setTimeout(() => {
        if (!settled && !ready()) addScript(WX_LOGIN_SCRIPT + '?t=' + Date.now());
      }, 1200);
    } else {
      addScript(WX_LOGIN_SCRIPT);
    }
  });
}

function showQrError() {
  const box = document.getElementById('desktop-wx-qr');
  box.innerHTML = '<div class="gate-qr-error">加载微信二维码超时或失败<br>请检查网络后点击下方「刷新二维码」</div>';
}

function isWebAddress(url) {
  try {
    const u = new URL(url);
    return u.protocol === 'https:' || u.protocol === 'http:';
  } catch (_) {
    return false;
  }
}

export async function showLoginGate() {
  const seq = ++gateShowSeq;
  document.getElementById('app-shell').style.display = 'none';
  document.getElementById('login-gate').style.display = 'flex';
  stopLoginPoll();
  const box = document.getElementById('desktop-wx-qr');
  box.innerHTML = '<div class="gate-qr-text">正在加载微信登录二维码...</div>';

  const ticket = makeLoginTicket();
  let config;
  try {
    const reply = await apiRequest('/api/v1/wechat/web-login-url', {
      auth: false,
      query: { next: WX_CALLBACK_PATH, ticket },
      timeoutMs: 10000,
    });
    if (!reply.ok || !reply.readable || Array.isArray(reply.data)) throw new Error('login configuration');
    config = reply.data;
    const hasWx = await ensureWxLoginLoaded(6000);
    if (seq !== gateShowSeq) return;
    box.innerHTML = '';
    // WeChat answers an unknown app id with an error page of its own, which
    // would leave the teacher no way in: without one use the service's page.
    if (hasWx && typeof config.app_id === 'string' && config.app_id.trim()) {
      new window.WxLogin({
        self_redirect: true,
        id: 'desktop-wx-qr',
        appid: config.app_id,
        scope: config.scope,
        redirect_uri: encodeURIComponent(config.redirect_uri || ''),
        state: config.state,
        style: 'black',
      });
    } else if (config.auth_url && isWebAddress(config.auth_url)) {
      box.innerHTML = '<iframe src="' + escapeHtml(config.auth_url) + '" width="300" height="360" frameborder="0" style="border:0"></iframe>';
    } else {
      box.innerHTML = '<div class="gate-qr-error">微信二维码组件加载失败，请点击下方「刷新二维码」重试</div>';
    }
  } catch (_) {
    if (seq !== gateShowSeq) return;
    showQrError();
    return;
  }
  if (seq !== gateShowSeq) return;
  startLoginPoll(ticket, seq);
}

function startLoginPoll(ticket, seq) {
  stopLoginPoll();
  const timer = setInterval(async () => {
    let reply;
    try {
      reply = await apiRequest('/api/v1/wechat/web-login-poll', { auth: false, query: { ticket }, timeoutMs: 5000 });
    } catch (_) {
      return;
    }
    // A tick still in flight when the gate was shown again or left belongs to
    // an old ticket.
    if (loginPollTimer !== timer || seq !== gateShowSeq) return;
    if (!reply.ok || !reply.data) return;
    const { logged_in: loggedIn, token, user } = reply.data;
    if (loggedIn === true && typeof token === 'string' && token) {
      storeSession(token, user);
      enterMainApp(user);
    }
  }, 1500);
  loginPollTimer = timer;
}

window.addEventListener('message', (event) => {
  const data = event.data;
  if (!data || typeof data !== 'object') return;
  if (data.type !== 'lumora_wx_login') return;
  if (typeof data.token !== 'string' || !data.token) return;
  const origin = apiOrigin();
  if (!origin || event.origin !== origin) return;
  storeSession(data.token, data.user);
  enterMainApp(data.user);
});

function displayName(user) {
  if (user && typeof user === 'object') {
    if (user.full_name) return String(user.full_name);
    if (user.username) return String(user.username);
  }
  return '教师';
}

function enterMainApp(user) {
  stopLoginPoll();
  gateShowSeq++;
  document.getElementById('login-gate').style.display = 'none';
  document.getElementById('app-shell').style.display = 'flex';
  const name = displayName(user);
  document.getElementById('user-chip').textContent = '👤 ' + name + ' · 已同步小程序';
  document.getElementById('home-greeting').textContent = name + ' 老师，欢迎回到科学授课工作台';
  loadMyPpts();
}

export function logoutDesktop() {
  stopLoginPoll();
  localStorage.removeItem('user_token');
  localStorage.removeItem('user_info');
  runLogoutResets();
  document.getElementById('user-chip').textContent = '加载中...';
  document.getElementById('home-greeting').textContent = '老师您好，欢迎回到科学授课工作台';
  showLoginGate();
}
