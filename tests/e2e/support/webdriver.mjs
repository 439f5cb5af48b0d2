// A minimal W3C WebDriver client for WebKitWebDriver, enough to drive the host.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { waitFor } from './x11.mjs';

export async function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
    s.on('error', reject);
  });
}

export class WebDriver {
  constructor(base) {
    this.base = base;
    this.session = null;
  }

  async request(method, path, body) {
    const res = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const data = await res.json();
    if (!res.ok || (data.value && data.value.error)) {
      const v = data.value || {};
      const err = new Error(`${method} ${path}: ${v.error || res.status}: ${v.message || ''}`);
      err.webdriver = v;
      throw err;
    }
    return data.value;
  }

  s(path) {
    return `/session/${this.session}${path}`;
  }

  async newSession(binary, args = []) {
    const value = await this.request('POST', '/session', {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } },
      },
    });
    this.session = value.sessionId;
    return value;
  }

  async deleteSession() {
    if (!this.session) return;
    try {
      await this.request('DELETE', this.s(''));
    } catch {
      /* the host may already be gone */
    }
    this.session = null;
  }

  handles() {
    return this.request('GET', this.s('/window/handles'));
  }

  switchTo(handle) {
    return this.request('POST', this.s('/window'), { handle });
  }

  // Runs `fn` (a function or its source) with `args` in the current page; returns its value.
  execute(fn, ...args) {
    const script = typeof fn === 'function' ? `return (${fn}).apply(null, arguments);` : fn;
    return this.request('POST', this.s('/execute/sync'), { script, args });
  }

  // Like execute, but `fn` may return a promise; rejections come back as { rejected }.
  executeAsync(fn, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      const args = Array.prototype.slice.call(arguments, 0, -1);
      Promise.resolve().then(() => (${fn}).apply(null, args))
        .then((value) => done({ value }), (e) => done({ rejected: e instanceof Error ? 'Error: ' + e.message : e }));`;
    return this.request('POST', this.s('/execute/async'), { script, args });
  }

  setTimeouts(ms) {
    return this.request('POST', this.s('/timeouts'), { script: ms, pageLoad: ms, implicit: 0 });
  }
}

// Starts WebKitWebDriver on a free port with `env`; returns { driver, stop, output }.
export async function startDriver(env) {
  const port = await freePort();
  const proc = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const output = { text: '' };
  proc.stdout.on('data', (d) => (output.text += d));
  proc.stderr.on('data', (d) => (output.text += d));
  const driver = new WebDriver(`http://127.0.0.1:${port}`);
  await waitFor(async () => (await driver.request('GET', '/status')).ready !== undefined, { what: 'WebKitWebDriver' });
  const stop = async () => {
    await driver.deleteSession();
    if (proc.exitCode === null) {
      proc.kill('SIGTERM');
      await new Promise((r) => proc.once('exit', r));
    }
  };
  return { driver, proc, output, stop };
}
