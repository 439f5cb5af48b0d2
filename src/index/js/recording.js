// Lesson recording: the microphone is recorded in one-second pieces; on stop
// the recording is kept locally by the host and, at the same time, sent to
// the service, whose evaluation report is shown.

import { invoke, showToast, renderMarkdownToHtml, registerLogoutReset } from './shell.js';
import { apiRequest, replyDetail, errorText } from './service.js';
import { clockText } from './video_format.js';

export const PAGE_GLOBALS = [
  'mediaRecorder', 'audioChunks', 'recTimer', 'recSeconds', 'startClassRecording', 'stopAndEvaluateRecording',
];

export let mediaRecorder = null;
export let audioChunks = [];
export let recTimer = null;
export let recSeconds = 0;

let recStream = null;
let starting = false;
// Bumped by logout: a microphone granted or a report answered afterwards
// belongs to the previous teacher and is dropped.
let recSession = 0;

const el = (id) => document.getElementById(id);

function setStatus(text) {
  el('record-status').textContent = text;
}

function showStartButton() {
  el('record-start-btn').style.display = '';
  const stop = el('record-stop-btn');
  stop.style.display = 'none';
  stop.disabled = false;
}

function stopClock() {
  if (recTimer !== null) clearInterval(recTimer);
  recTimer = null;
}

function releaseMicrophone(stream) {
  if (!stream) return;
  for (const track of stream.getTracks()) {
    try {
      track.stop();
    } catch (_) {
      // already ended
    }
  }
}

registerLogoutReset(() => {
  recSession++;
  stopClock();
  const recorder = mediaRecorder;
  const pieces = audioChunks;
  mediaRecorder = null;
  // The lesson recorded so far is not thrown away: the host keeps it.
  if (recorder) finishRecorder(recorder, () => saveLocalCopy(new Blob(pieces, { type: 'audio/webm' })));
  releaseMicrophone(recStream);
  recStream = null;
  audioChunks = [];
  recSeconds = 0;
  el('record-lesson-name').value = '';
  setStatus('就绪');
  showStartButton();
  el('record-report-panel').style.display = 'none';
  el('record-report-body').innerHTML = '';
});

function errorMessage(e) {
  return (e && (e.message || e.name)) || String(e);
}

export async function startClassRecording() {
  if (starting || mediaRecorder) return;
  starting = true;
  const session = recSession;
  let stream;
  try {
    if (!navigator.mediaDevices || typeof navigator.mediaDevices.getUserMedia !== 'function') {
      throw new Error('当前环境不支持录音');
    }
    stream = await navigator.mediaDevices.getUserMedia({ audio: true });
  } catch (e) {
    starting = false;
    showToast('❌ 无法访问麦克风：' + errorMessage(e));
    return;
  }
  starting = false;
  if (session !== recSession) {
    releaseMicrophone(stream);
    return;
  }
  let recorder;
  try {
    recorder = new MediaRecorder(stream);
  } catch (e) {
    releaseMicrophone(stream);
    showToast('❌ 无法开始录音：' + errorMessage(e));
    return;
  }
  audioChunks = [];
  const pieces = audioChunks;
  recorder.ondataavailable = (e) => {
    if (e.data && e.data.size > 0) pieces.push(e.data);
  };
  try {
    recorder.start(1000);
  } catch (e) {
    releaseMicrophone(stream);
    showToast('❌ 无法开始录音：' + errorMessage(e));
    return;
  }
  mediaRecorder = recorder;
  recStream = stream;
  recSeconds = 0;
  el('record-start-btn').style.display = 'none';
  el('record-stop-btn').style.display = '';
  stopClock();
  recTimer = setInterval(() => {
    recSeconds += 1;
    setStatus('🔴 正在录音 ' + clockText(recSeconds));
  }, 1000);
}

// Stops the recorder and runs `then` once its last piece has arrived.
function finishRecorder(recorder, then) {
  recorder.onstop = () => then();
  try {
    if (recorder.state !== 'inactive') recorder.stop();
    else then();
  } catch (_) {
    then();
  }
}

function readBase64(blob) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result || '');
      const comma = url.indexOf(',');
      resolve(comma >= 0 ? url.slice(comma + 1) : '');
    };
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });
}

// The host's copy is independent of the upload; its outcome is not reported.
function saveLocalCopy(blob) {
  if (!invoke) return;
  readBase64(blob)
    .then((base64Data) => invoke('save_local_recording', { filename: 'lesson_' + Date.now() + '.webm', base64Data }))
    .catch(() => {});
}

export function stopAndEvaluateRecording() {
  const recorder = mediaRecorder;
  if (!recorder) return;
  mediaRecorder = null;
  const session = recSession;
  stopClock();
  el('record-stop-btn').disabled = true;
  setStatus('⏳ 正在上传 AI 评课...');
  const pieces = audioChunks;
  finishRecorder(recorder, () => evaluateRecording(new Blob(pieces, { type: 'audio/webm' }), session));
  releaseMicrophone(recStream);
  recStream = null;
}

async function evaluateRecording(blob, session) {
  saveLocalCopy(blob);
  const form = new FormData();
  form.append('file', blob, 'class_' + Date.now() + '.webm');
  form.append('title', el('record-lesson-name').value.trim() || '小学科学课堂实录');
  try {
    const reply = await apiRequest('/api/v1/desktop/audio-eval', { method: 'POST', form });
    if (!reply.ok) throw new Error(replyDetail(reply.data, 'AI评课失败'));
    if (session !== recSession) return;
    el('record-report-body').innerHTML = renderMarkdownToHtml(reply.data.report_markdown);
    el('record-report-panel').style.display = '';
    setStatus('✅ 评课完成');
  } catch (e) {
    if (session !== recSession) return;
    showToast('❌ ' + errorText(e, 'AI评课失败'));
    setStatus('❌ 上传失败');
  } finally {
    if (session === recSession) showStartButton();
  }
}
