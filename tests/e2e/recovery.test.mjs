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
  // Every download gets half a file and then waits for ever.
  server = http.createServer((req, res) => {
    requests.push(req.url);
    res.writeHead(200, { 'content-type': 'application/octet-stream' });
    res.write(Buffer.alloc(50000));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  host = await startHost({ env: { PATH: `${automationDir}:${process.env.PATH}` } });
});
after(async () => {
  await host?.stop();
  server?.closeAllConnections();
  await new Promise((r) => server?.close(r));
});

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

test('a killed web process is replaced: both pages load again and the workbench answers', async () => {
  const pid = hostPid();
  assert.ok(pid, 'the host process');
  let d = await host.page('main');
  await d.execute(() => localStorage.setItem('e2e_survives', 'yes'));
  const [dead] = webProcesses(pid);
  assert.ok(dead, 'the web process behind the views');
  process.kill(dead.pid, 'SIGKILL');

  await waitFor(() => webProcesses(pid).some((p) => p.pid !== dead.pid), { what: 'a new web process', timeout: 20000 });
  for (const label of ['main', 'floating']) {
    d = await host.page(label);
    const answer = await waitFor(
      async () => {
        try {
          const r = await d.executeAsync(() =>
            window.__LUMORA__.core.invoke('parse_pptx_file', { path: '/no/such.pptx' }),
          );
          return r.rejected ? r : false;
        } catch {
          return false; // the page is still loading
        }
      },
      { what: `the ${label} page answering again`, timeout: 30000 },
    );
    assert.equal(answer.rejected, '文件不存在: /no/such.pptx');
    assert.equal(await d.execute(() => localStorage.getItem('e2e_survives')), 'yes');
  }
  assert.ok(hostPid(), 'the host is still running');
});

test('closing the workbench ends the program within two seconds, with its downloads', async () => {
  const pid = hostPid();
  const d = await host.page('main');
  const base = `http://127.0.0.1:${server.address().port}`;
  // Two renders stuck in their downloads, and commands queued behind a stuck download.
  await d.execute((b) => {
    const call = (c, a) => window.__LUMORA__.core.invoke(c, a).catch(() => {});
    call('render_cloud_ppt_slides', { url: `${b}/render-1`, pptId: 501, filename: 'a.pptx' });
    call('render_cloud_ppt_slides', { url: `${b}/render-2`, pptId: 502, filename: 'b.pptx' });
    call('download_file_to_downloads', { url: `${b}/paper-1`, filename: 'p1.docx' });
    call('download_file_to_downloads', { url: `${b}/paper-2`, filename: 'p2.docx' });
  }, base);
  await waitFor(() => ['/render-1', '/render-2', '/paper-1'].every((u) => requests.includes(u)), {
    what: 'the downloads under way',
  });
  const children = descendants(pid).filter((p) => p.argv[0]?.endsWith('/powershell'));
  assert.ok(children.length >= 3, 'the automation stand-in runs the downloads');

  const [main] = findWindows(host.env, 'Tavessa');
  const closed = Date.now();
  // As the close button does: the window manager asks the window to close.
  execFileSync('wmctrl', ['-i', '-c', '0x' + main.toString(16)], { env: host.env });
  await waitFor(() => !hostPid(), { what: 'the host to end', timeout: 10000, interval: 20 });
  const took = Date.now() - closed;
  assert.ok(took < 2000, `the host took ${took} ms to end`);

  await waitFor(() => children.every((c) => !processes().some((p) => p.pid === c.pid)), {
    what: 'the downloads to end',
    timeout: 3000,
  });
  assert.ok(!requests.includes('/paper-2'), 'queued work ran after the window closed');
  // The stopped downloads left no temporary files behind.
  for (const id of ['501', '502']) {
    const dir = join(host.home, '.local/share/com.norvane.lumora/ppt_cache', id);
    const left = existsSync(dir) ? readdirSync(dir).filter((n) => n.startsWith('.lumora-download-')) : [];
    assert.deepEqual(left, [], `temporary files in ${dir}`);
  }
});
