// A stand-in for the host's bridge, installed before the page's own script.
// Every call is recorded in window.__bridge.calls; answers come from a
// per-test script: { commandName: answer | [answer, answer, ...] } where an
// answer is { value } or { error } (optionally with delayMs). A list is used
// in order and its last answer repeats. Unscripted commands answer null.
// confirm() answers with a promise like the host's native dialog; the answers
// come from `confirm` (a boolean, or a list used in order, default false).

export function fakeBridgeInit(config) {
  const cfg = config || {};
  const state = {
    calls: [],
    confirms: [],
    alerts: [],
    drags: 0,
    answers: cfg.answers || {},
    confirmAnswers: cfg.confirm === undefined ? false : cfg.confirm,
  };
  const next = (list) => {
    if (!Array.isArray(list)) return list;
    return list.length > 1 ? list.shift() : list[0];
  };
  window.__bridge = state;
  if (cfg.bridge === false) return;
  window.__LUMORA__ = {
    core: {
      invoke(cmd, args) {
        state.calls.push({ cmd, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
        const answer = next(state.answers[cmd]) || { value: null };
        return new Promise((resolve, reject) => {
          const settle = () => ('error' in answer ? reject(answer.error) : resolve(answer.value));
          if (answer.delayMs) setTimeout(settle, answer.delayMs); else settle();
        });
      },
    },
    window: {
      getCurrentWindow() {
        return { startDragging() { state.drags += 1; return Promise.resolve(); } };
      },
    },
  };
  window.alert = (msg) => { state.alerts.push(String(msg)); };
  window.confirm = (msg) => {
    state.confirms.push(String(msg));
    return Promise.resolve(Boolean(next(state.confirmAnswers)));
  };
}
