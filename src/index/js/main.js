// Start-up.

import { DEFAULT_API_BASE } from './shell.js';
import { initAuthGate } from './auth.js';

document.getElementById('gate-site').textContent = DEFAULT_API_BASE;

initAuthGate();
