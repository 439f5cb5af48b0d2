// Small helpers shared by the papers and exams screens: values written into
// inline handlers, the host's asynchronous confirm, dialogs and file fetches.

import { escapeHtml } from './shell.js';
import { apiUrl, authHeaders } from './service.js';

// A value for an inline handler's argument list: written as JSON and escaped,
// it stays data whatever the service sent.
export function jsArg(value) {
  return escapeHtml(JSON.stringify(value === undefined ? null : value));
}

// The host's confirm answers with a promise, a browser's at once; only a
// plain OK counts.
export async function askConfirm(message) {
  try {
    return (await window.confirm(message)) === true;
  } catch (_) {
    return false;
  }
}

export function showModal(id) {
  const mask = document.getElementById(id);
  if (mask) mask.style.display = 'flex';
}

export function hideModal(id) {
  const mask = document.getElementById(id);
  if (mask) mask.style.display = 'none';
}

// Fetches a file from the service. Resolves the body as a Blob; a refused
// request rejects with `refusedText`, a network failure with its own error.
export async function fetchServiceFile(path, refusedText, { auth = true } = {}) {
  const res = await fetch(apiUrl(path), { headers: auth ? authHeaders() : {} });
  if (res.status < 200 || res.status > 299) throw new Error(refusedText);
  return res.blob();
}

// Numbers the service sends are shown as sent; a missing one as 0.
export function countText(v) {
  return v === undefined || v === null || v === '' ? '0' : String(v);
}

export function text(v) {
  return v === undefined || v === null ? '' : String(v);
}

export function sameId(a, b) {
  return a !== undefined && a !== null && String(a) === String(b);
}
