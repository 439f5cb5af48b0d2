// Teaching service calls of the tool ball: its own address, the workbench's
// token, and reply bodies read leniently.

import { API_BASE } from './shell.js';

export function serviceUrl(path) {
  return API_BASE + path;
}

export const bearer = (token) => ({ Authorization: 'Bearer ' + token });

// The reply body as an object, or null when it is not a JSON object.
export async function readJsonObject(res) {
  let data;
  try {
    data = JSON.parse(await res.text());
  } catch (_) {
    return null;
  }
  return data && typeof data === 'object' && !Array.isArray(data) ? data : null;
}

// A refusal's detail text, else the caller's fallback.
export function detailText(data, fallback) {
  if (data && typeof data.detail === 'string' && data.detail.trim()) return data.detail;
  if (data && Array.isArray(data.detail)) {
    const msgs = data.detail.map((d) => (d && typeof d.msg === 'string' ? d.msg : '')).filter(Boolean);
    if (msgs.length) return msgs.join('；');
  }
  return fallback;
}
