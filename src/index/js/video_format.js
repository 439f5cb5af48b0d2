// Texts of the lesson video list and upload, kept free of the page so they
// can be checked on their own.

export function videoDisplayName(v) {
  return (v && (v.filename || v.title)) || '科学课视频';
}

export function videoState(v) {
  const status = v && v.status;
  if (status === 'done') return 'done';
  if (status === 'error') return 'error';
  return 'working';
}

export function videoBadge(v) {
  const state = videoState(v);
  if (state === 'done') return { state, text: '✅ 评课完成' };
  if (state === 'error') return { state, text: '❌ 生成失败' };
  return { state, text: '⏳ ' + ((v && v.step) || '分析中') };
}

// A card's preview: the evaluation without its Markdown marks, or what the
// analysis is doing. `kind` chooses the colour.
export function videoPreview(v) {
  const evaluation = v && v.evaluation;
  if (evaluation) {
    const plain = String(evaluation).replace(/[#*`>\-|]/g, '');
    return { kind: 'text', text: Array.from(plain).slice(0, 75).join('') + '...' };
  }
  const state = videoState(v);
  if (state === 'error') return { kind: 'error', text: '失败原因：' + ((v && v.error) || '处理异常') };
  if (state === 'working') return { kind: 'working', text: '⏳ 正在后台生成评课报告（' + ((v && v.step) || '处理中') + '）...' };
  return { kind: 'empty', text: '暂无评课内容' };
}

// The address of a record's video: full addresses stay, others hang off the
// service's base address.
export function videoAddress(v, apiBase) {
  const raw = v && (v.video_path || v.video_url);
  if (!raw) return '';
  const addr = String(raw);
  if (addr.startsWith('http')) return addr;
  return apiBase + (addr.startsWith('/') ? '' : '/') + addr;
}

export function isHlsAddress(url) {
  return /\.m3u8/i.test(String(url || ''));
}

export function uploadTitle(fileName) {
  const name = String(fileName || '');
  const dot = name.lastIndexOf('.');
  return dot >= 0 ? name.slice(0, dot) : name;
}

const mb = (bytes) => (bytes / 1024 / 1024).toFixed(1);

// Percentage and line of the upload bar for one progress report.
export function uploadProgress(fileName, loaded, total) {
  const percent = Math.min(100, Math.round((loaded / total) * 100));
  const text = percent < 100
    ? `⏳ 正在上传「${fileName}」(${mb(loaded)} MB / ${mb(total)} MB)`
    : '⏳ 上传完成，正在等待服务器接收并启动 AI 评课...';
  return { percent, text };
}

export function clockText(seconds) {
  const s = Math.max(0, Math.floor(Number(seconds) || 0));
  return String(Math.floor(s / 60)).padStart(2, '0') + ':' + String(s % 60).padStart(2, '0');
}
