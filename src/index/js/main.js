// Start-up. Actions whose panels arrive with later parts of the workbench
// answer with a notice instead of a script error until they exist.
['openCloudPptWithSystem', 'playCloudPpt', 'openQuizModal'].forEach((name) => {
  if (typeof window[name] !== 'function') {
    window[name] = function notYetAvailable() {
      showToast('⚠️ 该功能即将开放，敬请期待');
    };
  }
});

document.getElementById('gate-site').textContent = DEFAULT_API_BASE;

initAuthGate();
