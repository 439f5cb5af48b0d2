#pragma once
// Scripts injected into the top frame of our own pages.

namespace lumora::gtk {

inline constexpr const char* kOrigin = "lumora://localhost";
inline constexpr const char* kInvokePath = "/__lumora__/invoke";
inline constexpr const char* kBridgeWorld = "lumora-bridge";
inline constexpr const char* kMessageHandler = "lumora";

// Page world: the bridge object, native dialogs and drag regions. Calls go to
// the isolated world as an event on `window` (a foreign frame cannot dispatch
// on our window), or, when the arguments are large, as a POST body to the
// scheme, which is the fastest way into the host for big inputs. Answers come
// back through __LUMORA_SETTLE__, called by the host. @TOKEN@ is replaced by a
// per-run secret that only this script knows.
inline constexpr const char* kPageScript = R"JS((() => {
  'use strict';
  if (location.protocol !== 'lumora:' || location.host !== 'localhost' || window.__LUMORA__) return;
  const BIG = 1 << 20;
  const pending = new Map();
  let next = 1;
  const settle = (id, ok, value, raw) => {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    let v = value;
    if (!raw) {
      try { v = JSON.parse(value); } catch (e) { ok = false; v = String(e && e.message || e); }
    }
    (ok ? p.resolve : p.reject)(v);
  };
  Object.defineProperty(window, '__LUMORA_SETTLE__', { value: settle });
  const call = (cmd, args) => new Promise((resolve, reject) => {
    const id = next++;
    let body;
    try {
      body = JSON.stringify({ id, cmd: String(cmd), args: args === undefined ? null : args });
    } catch (e) {
      reject(String(e && e.message || e));
      return;
    }
    pending.set(id, { resolve, reject });
    if (body.length >= BIG) {
      fetch('lumora://localhost/__lumora__/invoke', { method: 'POST', body, headers: { 'X-Lumora-Token': '@TOKEN@' } })
        .then((r) => { if (!r.ok) throw new Error('HTTP ' + r.status); })
        .catch((e) => settle(id, false, 'bridge: ' + (e && e.message || e), true));
    } else {
      window.dispatchEvent(new CustomEvent('lumora:call', { detail: body }));
    }
  });
  const current = Object.freeze({ startDragging: () => call('__lumora:drag') });
  Object.defineProperty(window, '__LUMORA__', {
    value: Object.freeze({
      core: Object.freeze({ invoke: (cmd, args) => call(cmd, args) }),
      window: Object.freeze({ getCurrentWindow: () => current }),
    }),
  });
  const text = (args) => (args.length === 0 || args[0] === undefined ? '' : String(args[0]));
  window.alert = function alert() { call('__lumora:alert', { message: text(arguments) }).catch(() => {}); };
  window.confirm = function confirm() {
    return call('__lumora:confirm', { message: text(arguments) }).then((v) => v === true, () => false);
  };
  // A press on a drag region moves the window, unless it lands on a control.
  const controls = 'button, input, select, textarea, a[href], label, option, [contenteditable]:not([contenteditable="false"])';
  window.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    const region = e.target.closest('[data-drag-region]');
    if (!region) return;
    const control = e.target.closest(controls);
    if (control && region.contains(control)) return;
    call('__lumora:drag').catch(() => {});
  }, true);
})();)JS";

// Isolated world: only this world can reach the host's message handler.
inline constexpr const char* kRelayScript = R"JS((() => {
  'use strict';
  if (location.protocol !== 'lumora:' || location.host !== 'localhost') return;
  const handler = window.webkit.messageHandlers.lumora;
  window.addEventListener('lumora:call', (e) => {
    if (typeof e.detail === 'string') handler.postMessage(e.detail);
  }, true);
})();)JS";

}  // namespace lumora::gtk
