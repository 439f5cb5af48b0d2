// Teaching service client: every page feature reaches the service through
// apiRequest, so the bearer header, JSON bodies and error texts are handled
// the same way everywhere.

import { API_BASE, getToken, fetchWithTimeout } from './shell.js';

export function apiUrl(path, query) {
  let url = API_BASE + path;
  if (query) {
    const parts = [];
    for (const [k, v] of Object.entries(query)) {
      if (v === undefined || v === null) continue;
      parts.push(encodeURIComponent(k) + '=' + encodeURIComponent(String(v)));
    }
    if (parts.length) url += (url.includes('?') ? '&' : '?') + parts.join('&');
  }
  return url;
}

export function authHeaders(extra = {}) {
  const headers = { ...extra };
  const token = getToken();
  if (token) headers.Authorization = 'Bearer ' + token;
  return headers;
}

// Reads a reply body as JSON. `readable` is false when the body is not JSON;
// `data` is then an empty object so callers can look for fields safely.
export async function readJsonReply(res) {
  let text = '';
  try {
    text = await res.text();
  } catch (_) {
    return { data: {}, readable: false };
  }
  try {
    const data = JSON.parse(text);
    if (data === null || typeof data !== 'object') return { data: {}, readable: false };
    return { data, readable: true };
  } catch (_) {
    return { data: {}, readable: false };
  }
}

// options: method, json (body sent as JSON), form (FormData), auth (default
// true; false sends no bearer header), query, timeoutMs (uses
// fetchWithTimeout), headers.
// Resolves { ok, status, data, readable }; a network failure or an expired
// time limit rejects.
export async function apiRequest(path, options = {}) {
  const { method = 'GET', json, form, auth = true, query, timeoutMs, headers = {} } = options;
  const init = { method, headers: { ...headers } };
  if (auth) Object.assign(init.headers, authHeaders());
  if (json !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(json);
  } else if (form !== undefined) {
    init.body = form;
  }
  const url = apiUrl(path, query);
  const res = timeoutMs ? await fetchWithTimeout(url, init, timeoutMs) : await fetch(url, init);
  const { data, readable } = await readJsonReply(res);
  return { ok: res.status >= 200 && res.status <= 299, status: res.status, data, readable };
}

// The text after "❌ " for a refused request: the reply's detail, else the
// caller's fallback.
export function replyDetail(data, fallback) {
  if (data && typeof data.detail === 'string' && data.detail.trim()) return data.detail;
  // Validation refusals may carry a list of { msg } records.
  if (data && Array.isArray(data.detail)) {
    const msgs = data.detail.map((d) => (d && typeof d.msg === 'string' ? d.msg : '')).filter(Boolean);
    if (msgs.length) return msgs.join('；');
  }
  return fallback;
}

export function errorText(err, fallback) {
  const msg = err && (typeof err === 'string' ? err : err.message);
  return msg ? String(msg) : fallback;
}
