// Handing texts and files to the teacher: the clipboard with a toast, and a
// downloaded file saved into the Downloads folder through the host (a plain
// browser download outside the host).

import { invoke, showToast } from './shell.js';

export const PAGE_GLOBALS = ['copyDesktopText', 'saveBlobToDesktop', 'cleanDesktopFileName'];

// The nine characters no Windows file name may hold become "_"; nothing else
// changes.
export function cleanDesktopFileName(name) {
  return String(name == null ? '' : name).replace(/[\\/:*?"<>|]/g, '_');
}

export async function copyDesktopText(text, label) {
  if (text === undefined || text === null || text === '') return;
  const value = String(text);
  try {
    await navigator.clipboard.writeText(value);
    showToast((label || '已复制') + '：' + value);
  } catch (_) {
    showToast('复制失败，请手动复制');
  }
}

// The file's bytes as standard Base64: the text after the first comma of its
// data URL (empty when there is none).
export function blobBase64(blob) {
  return new Promise((resolve, reject) => {
    const fail = () => reject(new Error('读取文件数据失败'));
    try {
      const reader = new FileReader();
      reader.onload = () => {
        const dataUrl = String(reader.result || '');
        const comma = dataUrl.indexOf(',');
        resolve(comma >= 0 ? dataUrl.slice(comma + 1) : '');
      };
      reader.onerror = fail;
      reader.readAsDataURL(blob);
    } catch (_) {
      fail();
    }
  });
}

// Failures reach the caller, which reports them.
export async function saveBlobToDesktop(blob, filename) {
  const safeName = cleanDesktopFileName(filename || 'download');
  if (invoke) {
    const base64Data = await blobBase64(blob);
    let path;
    try {
      path = await invoke('save_bytes_to_downloads', { filename: safeName, base64Data });
    } catch (e) {
      throw new Error(typeof e === 'string' ? e : (e && e.message) || String(e));
    }
    showToast('✅ 已保存到下载目录并打开：' + path);
    return path;
  }
  const url = URL.createObjectURL(blob);
  try {
    const link = document.createElement('a');
    link.href = url;
    link.download = safeName;
    link.style.display = 'none';
    document.body.appendChild(link);
    link.click();
    link.remove();
  } finally {
    setTimeout(() => URL.revokeObjectURL(url), 0);
  }
  showToast('✅ 已开始下载：' + safeName);
  return '';
}
