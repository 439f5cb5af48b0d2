// Tool ball frame: its own service address, the host bridge and the session
// token that the workbench stored (both pages share one local storage).

export const PAGE_GLOBALS = ['API_BASE', 'invoke'];

const DEFAULT_API_BASE = '__LUMORA_DEFAULT_API_BASE__';

function readApiBase() {
  let stored = '';
  try {
    stored = localStorage.getItem('lumora_api_base') || '';
  } catch (_) {
    stored = '';
  }
  stored = stored.trim();
  return (stored || DEFAULT_API_BASE).replace(/\/+$/, '');
}

export const API_BASE = readApiBase();

const bridge = window.__LUMORA__;

// Outside the host there is no bridge: resizing, dragging and the way back
// to the workbench are then skipped.
export const invoke = (bridge && bridge.core && typeof bridge.core.invoke === 'function')
  ? (cmd, args) => bridge.core.invoke(cmd, args)
  : undefined;

export function getToken() {
  try {
    return localStorage.getItem('user_token') || '';
  } catch (_) {
    return '';
  }
}

// A host call whose failure changes nothing on the page.
export async function invokeQuietly(cmd, args) {
  if (!invoke) return;
  try {
    await invoke(cmd, args);
  } catch (_) {
    // the window keeps its previous size or mode
  }
}

export function startWindowDrag() {
  try {
    const win = bridge && bridge.window && typeof bridge.window.getCurrentWindow === 'function'
      ? bridge.window.getCurrentWindow()
      : null;
    if (!win || typeof win.startDragging !== 'function') return;
    const started = win.startDragging();
    if (started && typeof started.catch === 'function') started.catch(() => {});
  } catch (_) {
    // a drag that does not start leaves the ball where it is
  }
}
