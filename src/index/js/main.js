// Start-up. Actions whose dialogs arrive with later parts of the workbench
// answer with a notice instead of a script error until they exist.

import { DEFAULT_API_BASE, showToast } from './shell.js';
import { initAuthGate } from './auth.js';

export const PAGE_GLOBALS = ['openCloudPptWithSystem', 'playCloudPpt', 'openQuizModal'];

function notYetAvailable() {
  showToast('⚠️ 该功能即将开放，敬请期待');
}

export const openCloudPptWithSystem = notYetAvailable;
export const playCloudPpt = notYetAvailable;
export const openQuizModal = notYetAvailable;

document.getElementById('gate-site').textContent = DEFAULT_API_BASE;

initAuthGate();
