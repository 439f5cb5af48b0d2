// The host when things go wrong: its web process dies, or the teacher closes
// the workbench while downloads run.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startHost, buildDir, hostBinary } from './support/host.mjs';
import { findWindows, waitFor } from './support/x11.mjs';

const automationDir = join(buildDir, 'host/automation');
let host;
let server;
const requests = [];

before(async () => {
  server = http.createServer((req, res) => {
    requests.push({ method: req.method, url: req.url, auth: req.headers.authorization });
    const cors = {
      'access-control-allow-origin': '*',
      'access-control-allow-headers': 'authorization, content-type',
      'access-control-allow-methods': 'GET, POST, OPTIONS',
    };
    if (req.method === 'OPTIONS') return res.writeHead(204, cors).end();
    if (req.url === '/api/v1/wechat/web-me') {
      res.writeHead(200, { ...cors, 'content-type': 'application/json' });
      return res.end(JSON.stringify({ id: 1, nickname: '科学老师' }));
    }
    // Every download gets half a file and then waits for ever.
    res.writeHead(200, { 'content-type': 'application/octet-stream' });
    res.write(Buffer.alloc(50000));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
});
after(async () => {
  await host?.stop();
  server?.closeAllConnections();
  await new Promise((r) => server?.close(r));
});

const base = () => `http://127.0.0.1:${server.address().port}`;
const seen = (url) => requests.filter((r) => r.url === url && r.method !== 'OPTIONS');

// Processes as { pid, ppid, argv, home }.
function processes() {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const argv = readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0').filter(Boolean);
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (fields[0] === 'Z') continue;
      const env = readFileSync(`/proc/${name}/environ`, 'utf8').split('\0');
      const home = (env.find((e) => e.startsWith('HOME=')) || '').slice(5);
      out.push({ pid: Number(name), ppid: Number(fields[1]), argv, home });
    } catch {
      /* gone meanwhile */
    }
  }
  return out;
}

// Running (not a zombie waiting for its parent).
function running(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

const hostPid = () => processes().find((p) => p.argv[0] === hostBinary && p.home === host.home)?.pid;

function descendants(pid) {
  const all = processes();
  const found = [];
  const walk = (parent) => {
    for (const p of all.filter((q) => q.ppid === parent)) {
      found.push(p);
      walk(p.pid);
    }
  };
  walk(pid);
  return found;
}

const webProcesses = (pid) => descendants(pid).filter((p) => p.argv.some((a) => a.includes('WebKitWebProcess')));

test('a killed web process is replaced: the workbench loads again, still signed in', async () => {
  host = await startHost();
  const pid = hostPid();
  assert.ok(pid, 'the host process');
  try {
    const d = await host.page('main');
    // Signed in against this test's service: a page that loads checks the token there.
    await d.execute((b) => {
      localStorage.setItem('lumora_api_base', b);
      localStorage.setItem('user_token', 'e2e-token');
    }, base());
    const before = seen('/api/v1/wechat/web-me').length;
    const [dead] = webProcesses(pid);
    assert.ok(dead, 'the web process behind the views');
    // The driver's session ends with the page; from here the host is watched from outside.
    process.kill(dead.pid, 'SIGKILL');
    await waitFor(() => webProcesses(pid).some((p) => p.pid !== dead.pid), { what: 'a new web process', timeout: 20000 });
    await waitFor(() => seen('/api/v1/wechat/web-me').length > before, {
      what: 'the workbench page asking the service again',
      timeout: 30000,
    });
    assert.equal(seen('/api/v1/wechat/web-me').at(-1).auth, 'Bearer e2e-token');
    assert.ok(hostPid(), 'the host is still running');
  } finally {
    if (hostPid()) process.kill(pid, 'SIGKILL');
    await host.stop();
    host = null;
  }
});

test('closing the workbench ends the program within two seconds, with its downloads', async () => {
  host = await startHost({ env: { PATH: `${automationDir}:${process.env.PATH}` } });
  const pid = hostPid();
  const d = await host.page('main');
  // Two renders stuck in their downloads, and commands queued behind a stuck download.
  await d.execute((b) => {
    const call = (c, a) => window.__LUMORA__.core.invoke(c, a).catch(() => {});
    call('render_cloud_ppt_slides', { url: `${b}/render-1`, pptId: 501, filename: 'a.pptx' });
    call('render_cloud_ppt_slides', { url: `${b}/render-2`, pptId: 502, filename: 'b.pptx' });
    call('download_file_to_downloads', { url: `${b}/paper-1`, filename: 'p1.docx' });
    call('download_file_to_downloads', { url: `${b}/paper-2`, filename: 'p2.docx' });
  }, base());
  await waitFor(() => ['/render-1', '/render-2', '/paper-1'].every((u) => seen(u).length > 0), {
    what: 'the downloads under way',
  });
  const children = descendants(pid).filter((p) => p.argv[0]?.split('/').pop() === 'powershell');
  assert.ok(children.length >= 3, 'the automation stand-in runs the downloads');

  const [main] = findWindows(host.env, 'Tavessa');
  const closed = Date.now();
  // As the close button does: the window manager asks the window to close.
  execFileSync('wmctrl', ['-i', '-c', '0x' + main.toString(16)], { env: host.env });
  await waitFor(() => !running(pid), { what: 'the host to end', timeout: 10000, interval: 10 });
  const took = Date.now() - closed;
  assert.ok(took < 2000, `the host took ${took} ms to end`);

  await waitFor(() => children.every((c) => !running(c.pid)), {
    what: 'the downloads to end',
    timeout: 3000,
  });
  assert.equal(seen('/paper-2').length, 0, 'queued work ran after the window closed');
  // The stopped downloads left no temporary files behind.
  for (const id of ['501', '502']) {
    const dir = join(host.home, '.local/share/com.norvane.lumora/ppt_cache', id);
    const left = existsSync(dir) ? readdirSync(dir).filter((n) => n.startsWith('.lumora-download-')) : [];
    assert.deepEqual(left, [], `temporary files in ${dir}`);
  }
});
