// Starts the real desktop host under a private X server, driven by WebKitWebDriver.
import { mkdtempSync, rmSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { startX, waitFor, findWindows } from './x11.mjs';
import { startDriver } from './webdriver.mjs';

export const buildDir = resolve(process.env.LUMORA_BUILD_DIR || join(import.meta.dirname, '../../../build'));
export const hostBinary = join(buildDir, 'host/src/platform/gtk/lumora-desktop');

// Returns { x, driver, env, home, handles: { main, floating }, page(label), log(), stop() }.
export async function startHost({ compositor = false, env: extraEnv = {} } = {}) {
  const x = await startX({ compositor });
  const home = mkdtempSync(join(tmpdir(), 'lumora-e2e-'));
  for (const d of ['.local/share', '.cache', '.config', 'Downloads']) mkdirSync(join(home, d), { recursive: true });
  const env = {
    ...x.env,
    HOME: home,
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_CONFIG_HOME: join(home, '.config'),
    G_MESSAGES_DEBUG: 'lumora',
    NO_AT_BRIDGE: '1',
    ...extraEnv,
  };
  const d = await startDriver(env);
  const stopAll = async () => {
    await d.stop();
    await x.stop();
    // The web process may still be flushing caches for a moment.
    try {
      rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    } catch {
      /* a leftover temp folder is harmless */
    }
  };
  try {
    await d.driver.newSession(hostBinary);
    await d.driver.setTimeouts(30000);
    // Both pages are ours once the views are loaded; tell them apart by path.
    const handles = {};
    await waitFor(
      async () => {
        for (const h of await d.driver.handles()) {
          await d.driver.switchTo(h);
          const path = await d.driver.execute(() => (document.readyState !== 'loading' ? location.pathname : ''));
          if (path === '/index.html') handles.main = h;
          if (path === '/floating.html') handles.floating = h;
        }
        return handles.main && handles.floating;
      },
      { what: 'both pages', timeout: 20000 },
    );
    await waitFor(() => findWindows(env, 'Tavessa').length > 0, { what: 'the main window' });
    const host = {
      x,
      env,
      home,
      driver: d.driver,
      handles,
      log: () => d.output.text,
      async page(label) {
        await d.driver.switchTo(handles[label]);
        return d.driver;
      },
      stop: stopAll,
    };
    return host;
  } catch (e) {
    e.message += `\n--- host output ---\n${d.output.text}`;
    await stopAll();
    throw e;
  }
}
