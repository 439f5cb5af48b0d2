// Quiz from the presentation open in PowerPoint or WPS: the host reads the
// deck, the service writes five questions, and the paper code and its
// mini-program QR code are shown for the class to scan.

import { invoke, getToken } from './shell.js';
import { serviceUrl, bearer, readJsonObject, detailText } from './service.js';

export const PAGE_GLOBALS = ['floatDetectAndGenerate'];

const BUTTON_TEXT = '✨ 一键识别当前PPT并出题';
const BUTTON_BUSY = '正在识别PPT并出题...';
const QUESTION_COUNT = 5;

const $ = (id) => document.getElementById(id);

async function generateFromOpenDeck(token) {
  const found = await invoke('detect_active_ppt');
  if (!found || !found.found || !found.data) throw new Error((found && found.message) || '未检测到打开的PPT');
  const deck = found.data;
  const res = await fetch(serviceUrl('/api/v1/desktop/ppt-auto-quiz'), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...bearer(token) },
    body: JSON.stringify({
      ppt_title: deck.title == null ? '' : deck.title,
      slide_texts: Array.isArray(deck.slides) ? deck.slides : [],
      question_count: QUESTION_COUNT,
    }),
  });
  const quiz = (await readJsonObject(res)) || {};
  if (!res.ok) throw new Error(detailText(quiz, '出题失败'));
  // A success without a paper would show an empty code as if it worked.
  if (quiz.paper_id === undefined || quiz.paper_id === null || quiz.paper_id === '') throw new Error('出题失败');
  // The QR address is public: no token travels with it.
  const qrRes = await fetch(serviceUrl('/api/v1/wechat/qrcode/' + encodeURIComponent(String(quiz.paper_id))));
  const qr = (await readJsonObject(qrRes)) || {};
  return { quiz, qrUrl: typeof qr.qrcode_url === 'string' ? qr.qrcode_url : '' };
}

function showResult({ quiz, qrUrl }) {
  $('float-ppt-topic').textContent = quiz.lesson_topic == null ? '' : String(quiz.lesson_topic);
  $('float-ppt-code').textContent = quiz.paper_code == null ? '' : String(quiz.paper_code);
  $('float-ppt-qr').src = qrUrl;
  $('float-ppt-result').style.display = 'block';
}

export async function floatDetectAndGenerate() {
  const token = getToken();
  if (!token) {
    alert('请先在主界面完成微信扫码登录');
    return;
  }
  if (!invoke) {
    alert('需在桌面端运行');
    return;
  }
  const button = $('btn-float-ppt');
  if (button.disabled) return;
  button.disabled = true;
  button.textContent = BUTTON_BUSY;
  try {
    // An earlier result stays on show until this run succeeds.
    showResult(await generateFromOpenDeck(token));
  } catch (e) {
    // A host error is a bare string with no message of its own.
    alert(e && e.message ? e.message : '操作失败');
  } finally {
    button.disabled = false;
    button.textContent = BUTTON_TEXT;
  }
}
