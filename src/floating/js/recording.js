// Classroom recording from the tool ball: microphone audio recorded in
// memory, uploaded for a lesson evaluation when stopped, and the start of
// the report shown. An upload may still run while the next recording starts.

import { getToken } from './shell.js';
import { serviceUrl, bearer, readJsonObject, detailText } from './service.js';
import { updateBallStatus } from './faces.js';

export const PAGE_GLOBALS = ['floatRec', 'floatChunks', 'toggleFloatRecording'];

export let floatRec = null;
export let floatChunks = [];
let starting = false;

const REPORT_PREVIEW_UNITS = 300;
const $ = (id) => document.getElementById(id);

export function isFloatRecording() {
  return !!floatRec && floatRec.state === 'recording';
}

function setTab(recording, label) {
  $('btn-tab-rec').classList.toggle('recording', recording);
  $('pill-rec-label').textContent = label;
}

function stopTracks(stream) {
  if (!stream) return;
  for (const track of stream.getTracks()) {
    try {
      track.stop();
    } catch (_) {}
  }
}

async function evaluationMessage(blob, token) {
  const form = new FormData();
  form.append('file', blob, 'float_rec_' + Date.now() + '.webm');
  form.append('title', '科学课课堂实录');
  let res;
  let data;
  try {
    res = await fetch(serviceUrl('/api/v1/desktop/audio-eval'), { method: 'POST', headers: bearer(token), body: form });
    data = await readJsonObject(res);
  } catch (_) {
    data = null;
  }
  if (!data) return '上传评课失败';
  if (!res.ok) return detailText(data, '评课失败');
  const report = data.report_markdown == null ? '' : String(data.report_markdown);
  return '✅ AI评课已完成！\n\n' + report.slice(0, REPORT_PREVIEW_UNITS) + '...';
}

async function uploadRecording(rec, chunks, token) {
  const blob = new Blob(chunks, { type: 'audio/webm' });
  const message = await evaluationMessage(blob, token);
  // A newer recording owns the tab: its "停止" stays.
  if (floatRec === rec) {
    floatRec = null;
    floatChunks = [];
    setTab(false, '录音');
  }
  alert(message);
}

function stopRecording(rec) {
  try {
    rec.stop();
  } catch (_) {}
  stopTracks(rec.stream);
  setTab(false, '上传中');
  updateBallStatus();
}

async function startRecording() {
  const token = getToken();
  if (!token) {
    alert('请先在主界面完成微信扫码登录');
    return;
  }
  let stream = null;
  let rec;
  const chunks = [];
  try {
    stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    rec = new MediaRecorder(stream);
    rec.ondataavailable = (e) => {
      if (e.data && e.data.size > 0) chunks.push(e.data);
    };
    rec.onstop = () => {
      // Also when the recorder stopped by itself (microphone unplugged).
      if (floatRec === rec) {
        stopTracks(stream);
        setTab(false, '上传中');
        updateBallStatus();
      }
      uploadRecording(rec, chunks, token);
    };
    rec.start(1000);
  } catch (e) {
    // The microphone must not stay open behind a recording that never began.
    stopTracks(stream);
    alert('无法启动录音：' + (e && e.message ? e.message : String(e)));
    return;
  }
  floatChunks = chunks;
  floatRec = rec;
  setTab(true, '停止');
  updateBallStatus();
}

export async function toggleFloatRecording() {
  if (isFloatRecording()) {
    stopRecording(floatRec);
    return;
  }
  // One recorder at a time, also while the microphone is still being opened.
  if (starting) return;
  starting = true;
  try {
    await startRecording();
  } finally {
    starting = false;
  }
}
