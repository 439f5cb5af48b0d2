// Question cart: the questions picked in the bank, kept in local storage in the
// order they were added; exported as a Word paper or published as a paper
// with a code for the mini program.

import { showToast, escapeHtml, invoke, registerLogoutReset } from './shell.js';
import { apiRequest, apiUrl, replyDetail, errorText } from './service.js';
import { blobBase64, cleanDesktopFileName, saveBlobToDesktop } from './desktop_files.js';
import { chosenId, chosenName, renderQbList } from './bank.js';

export const PAGE_GLOBALS = [
  'qbCart', 'toggleQbCart', 'clearQbCart', 'renderQbCart', 'downloadQbWord', 'pushQbToMiniProgram',
];

const CART_KEY = 'desktop_qb_cart';
const DEFAULT_PAPER_NAME = '科学课智能组卷';
const WORD_BUTTON_TEXT = '📥 下载 Word 试卷';
const PUSH_BUTTON_TEXT = '🚀 推送到小程序 & 生成码';

// Entries { id, title, type }; a stored value that is not a list, or entries
// without an id or repeating one, are left out.
export function readStoredCart(text) {
  let value;
  try {
    value = JSON.parse(text || '[]');
  } catch (_) {
    return [];
  }
  if (!Array.isArray(value)) return [];
  const seen = new Set();
  const cart = [];
  for (const e of value) {
    if (!e || typeof e !== 'object' || e.id === undefined || e.id === null) continue;
    const key = String(e.id);
    if (seen.has(key)) continue;
    seen.add(key);
    cart.push({ id: e.id, title: e.title == null ? '' : String(e.title), type: e.type == null ? '' : String(e.type) });
  }
  return cart;
}

function loadCart() {
  try {
    return readStoredCart(localStorage.getItem(CART_KEY));
  } catch (_) {
    return [];
  }
}

export let qbCart = loadCart();
// A publish or export still running when the teacher logs out must not speak
// to the next teacher.
let cartSession = 0;

// The cart is kept across restarts and across a new login after an expired
// session; "退出登录" on a shared computer hands it over, so it is emptied.
registerLogoutReset(() => {
  cartSession++;
  qbCart = [];
  saveCart();
  el('qb-paper-title').value = '';
  restoreButton('qb-word-btn', WORD_BUTTON_TEXT);
  restoreButton('qb-push-btn', PUSH_BUTTON_TEXT);
  renderQbCart();
});

function el(id) {
  return document.getElementById(id);
}

function saveCart() {
  try {
    localStorage.setItem(CART_KEY, JSON.stringify(qbCart.map(({ id, title, type }) => ({ id, title, type }))));
  } catch (_) {
    // storage full or refused: the cart still works for this page life
  }
}

function jsArg(v) {
  return escapeHtml(JSON.stringify(v === undefined ? null : v));
}

export function toggleQbCart(id, title, type) {
  const at = qbCart.findIndex((e) => String(e.id) === String(id));
  if (at >= 0) qbCart.splice(at, 1);
  else qbCart.push({ id, title: title == null ? '' : String(title), type: type == null ? '' : String(type) });
  saveCart();
  renderQbCart();
  renderQbList();
}

export function clearQbCart() {
  qbCart = [];
  saveCart();
  renderQbCart();
  renderQbList();
}

export function renderQbCart() {
  el('qb-cart-count').textContent = String(qbCart.length);
  const box = el('qb-cart-list');
  if (!qbCart.length) {
    box.innerHTML = '<div class="qb-cart-empty">点击试题右上角「+ 加入试卷篮」即可组卷</div>';
    return;
  }
  box.innerHTML = qbCart.map((e, i) => {
    const line = (i + 1) + '. ' + e.title;
    const args = [e.id, e.title, e.type].map(jsArg).join(', ');
    return '<div class="qb-cart-item">'
      + '<div class="qb-cart-text"><div class="qb-cart-title" title="' + escapeHtml(line) + '">' + escapeHtml(line) + '</div>'
      + '<div class="qb-cart-type">' + escapeHtml(e.type) + '</div></div>'
      + '<button type="button" class="qb-cart-remove" title="移出试卷篮" onclick="toggleQbCart(' + args + ')">×</button>'
      + '</div>';
  }).join('');
}

function cartIds() {
  return qbCart.map((e) => e.id);
}

function paperName() {
  return el('qb-paper-title').value.trim();
}

function busyButton(id, text) {
  const b = el(id);
  b.disabled = true;
  b.textContent = text;
}

function restoreButton(id, text) {
  const b = el(id);
  b.disabled = false;
  b.textContent = text;
}

// A host command fails with a bare string, which is not shown on its own.
class HostSaveError extends Error {}

export async function downloadQbWord() {
  if (!qbCart.length) {
    showToast('请先添加题目到试卷篮');
    return;
  }
  busyButton('qb-word-btn', '正在导出 Word...');
  const session = cartSession;
  try {
    const res = await fetch(apiUrl('/api/v1/question/export-temp-word'), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ question_ids: cartIds() }),
    });
    if (res.status < 200 || res.status > 299) throw new Error('导出 Word 失败');
    const blob = await res.blob();
    const filename = cleanDesktopFileName(paperName() || DEFAULT_PAPER_NAME) + '.docx';
    if (session !== cartSession) return;
    if (invoke) {
      const base64Data = await blobBase64(blob);
      let path;
      try {
        path = await invoke('save_bytes_to_downloads', { filename, base64Data });
      } catch (_) {
        throw new HostSaveError();
      }
      showToast('✅ Word 试卷已保存并打开：' + path);
    } else {
      // Outside the host the browser downloads the file instead.
      await saveBlobToDesktop(blob, filename);
    }
  } catch (e) {
    if (session === cartSession) showToast('❌ ' + errorText(e, '导出失败'));
  } finally {
    if (session === cartSession) restoreButton('qb-word-btn', WORD_BUTTON_TEXT);
  }
}

// The paper's default title follows the bank's chosen lesson, else textbook.
export function defaultPaperTitle() {
  const lesson = chosenName(el('qb-lesson'));
  if (lesson) return lesson + ' 练习卷';
  const textbook = chosenName(el('qb-textbook'));
  if (textbook) return textbook + ' 测评卷';
  return DEFAULT_PAPER_NAME;
}

export async function pushQbToMiniProgram() {
  if (!qbCart.length) {
    showToast('请先添加题目到试卷篮');
    return;
  }
  busyButton('qb-push-btn', '推送中...');
  const session = cartSession;
  try {
    const json = {
      title: paperName() || defaultPaperTitle(),
      paper_type: 'practice',
      textbook_id: chosenId(el('qb-textbook')),
      unit_id: chosenId(el('qb-unit')),
      lesson_id: chosenId(el('qb-lesson')),
      question_ids: cartIds(),
    };
    const reply = await apiRequest('/api/v1/exam/create-paper-from-questions', { method: 'POST', json });
    if (session !== cartSession) return;
    if (!reply.ok) throw new Error(replyDetail(reply.data, '推送失败'));
    const code = reply.data.paper_code == null ? '' : String(reply.data.paper_code);
    showToast('✅ 已推送至小程序与「我的试卷」！试卷码：' + code);
  } catch (e) {
    if (session === cartSession) showToast('❌ ' + errorText(e, '推送失败'));
  } finally {
    if (session === cartSession) restoreButton('qb-push-btn', PUSH_BUTTON_TEXT);
  }
}
