// The backend of page tests: the stand-in teaching service on a free port
// with a fresh data folder. While the stand-in binary is not built, a small
// in-process mock answers the login and drive endpoints instead.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { repoRoot } from './build.mjs';
import { startMockService } from './mock-service.mjs';

export function serviceBinary() {
  const dir = process.env.LUMORA_BUILD_DIR || join(repoRoot, 'build');
  return join(dir, 'service', 'lumora-service');
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

async function waitUntilUp(base, child, deadlineMs) {
  const until = Date.now() + deadlineMs;
  while (Date.now() < until) {
    if (child.exitCode !== null) throw new Error(`lumora-service exited with ${child.exitCode}`);
    try {
      await fetch(base + '/api/v1/wechat/web-me', { signal: AbortSignal.timeout(500) });
      return;
    } catch {
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  throw new Error('lumora-service did not answer in time');
}

// Options: allowOrigins (page origins the login callback may post to).
export async function startService({ allowOrigins = [] } = {}) {
  const bin = serviceBinary();
  if (!existsSync(bin)) {
    if (process.env.LUMORA_PAGES_REQUIRE_SERVICE) throw new Error(`no stand-in service at ${bin}`);
    return startMockService({ allowOrigins });
  }
  const data = mkdtempSync(join(tmpdir(), 'lumora-service-'));
  const port = await freePort();
  // Loopback page origins are always allowed by the stand-in; others are named.
  const args = ['--port', String(port), '--data', data];
  for (const o of allowOrigins) if (!/^https?:\/\/(127\.0\.0\.1|localhost)(:\d+)?$/.test(o)) args.push('--page-origin', o);
  const child = spawn(bin, args, { stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr = (stderr + d).slice(-4000); });
  const base = `http://127.0.0.1:${port}`;
  try {
    await waitUntilUp(base, child, 10000);
  } catch (e) {
    child.kill('SIGKILL');
    rmSync(data, { recursive: true, force: true });
    throw new Error(`${e.message}\n${stderr}`);
  }
  return {
    kind: 'stand-in',
    base,
    async stop() {
      if (child.exitCode === null) {
        const gone = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await Promise.race([gone, new Promise((r) => setTimeout(r, 3000))]);
        if (child.exitCode === null) child.kill('SIGKILL');
      }
      rmSync(data, { recursive: true, force: true });
    },
  };
}
