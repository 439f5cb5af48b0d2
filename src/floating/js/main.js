// Start-up: the window is created at the ball's size, so the page starts
// collapsed without resizing; the last class and its stars come back.

import { LAST_CLASS_KEY } from './group_rules.js';
import { loadGroupState } from './groups.js';
import { renderTimer } from './timer.js';

function lastClassName() {
  try {
    return localStorage.getItem(LAST_CLASS_KEY) || '';
  } catch (_) {
    return '';
  }
}

document.getElementById('class-name-input').value = lastClassName();
loadGroupState();
renderTimer();
