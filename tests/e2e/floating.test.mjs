// The tool ball switch and resize in the real host, under Xvfb with openbox
// and a compositing manager (the ball is a see-through window).
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { startHost } from './support/host.mjs';
import { waitFor, findWindows, xwininfo, xprop, netWmState, xdotool } from './support/x11.mjs';

const BALL_TITLE = '科学课悬浮工具球';

describe('floating mode', { timeout: 180000 }, () => {
  let host;
  let env;
  let mainId;
  let ballId;

  // Calls a host command from the workbench page; { value } or { rejected }.
  const invoke = async (cmd, args, label = 'main') => {
    const driver = await host.page(label);
    return driver.executeAsync((c, a) => window.__LUMORA__.core.invoke(c, a), cmd, args);
  };
  const mustInvoke = async (cmd, args, label) => {
    const r = await invoke(cmd, args, label);
    assert.ok(!('rejected' in r), `${cmd} rejected: ${r.rejected}\n--- host output ---\n${host.log()}`);
    assert.equal(r.value, null);
  };

  // ICCCM WM_STATE: Normal, Iconic or Withdrawn.
  const wmState = (id) => {
    try {
      const m = xprop(env, id, 'WM_STATE').match(/window state:\s+(\w+)/);
      return m ? m[1] : 'Withdrawn';
    } catch {
      return 'Withdrawn';
    }
  };
  const activeWindow = () => Number((xprop(env, 'root', '_NET_ACTIVE_WINDOW').match(/0x[0-9a-f]+/i) || [])[0]);
  const clientList = () => (xprop(env, 'root', '_NET_CLIENT_LIST').match(/0x[0-9a-f]+/gi) || []).map(Number);
  const geometry = (id) => {
    const g = xwininfo(env, id);
    return { x: g.x, y: g.y, width: g.width, height: g.height };
  };
  const snapshot = () => ({
    main: { state: wmState(mainId), map: xwininfo(env, mainId).mapState, net: netWmState(env, mainId).sort() },
    ball: { state: wmState(ballId), map: xwininfo(env, ballId).mapState, ...geometry(ballId) },
  });
  const settle = (what, check) => waitFor(check, { what, timeout: 10000 });
  // GDK's hidden client-leader window can carry the same title: pick the
  // toplevel by its role.
  const toplevel = (title, role) =>
    findWindows(env, title).find((id) => xprop(env, id, 'WM_WINDOW_ROLE').includes(`"${role}"`));

  before(async () => {
    host = await startHost({ compositor: true });
    env = host.env;
    mainId = await settle('the main window id', () => toplevel('Tavessa', 'main'));
    ballId = await settle('the tool ball window id', () => toplevel(BALL_TITLE, 'floating'));
    await settle('the main window maximised and shown', () => {
      const net = netWmState(env, mainId);
      return (
        xwininfo(env, mainId).mapState === 'IsViewable' &&
        net.includes('_NET_WM_STATE_MAXIMIZED_VERT') &&
        net.includes('_NET_WM_STATE_MAXIMIZED_HORZ')
      );
    });
  });

  after(async () => {
    if (host) await host.stop();
  });

  it('starts with the tool ball hidden', () => {
    assert.notEqual(xwininfo(env, ballId).mapState, 'IsViewable');
    assert.equal(wmState(mainId), 'Normal');
  });

  it('refuses a call without showFloating and changes no window', async () => {
    const before = snapshot();
    const r = await invoke('toggle_floating_mode', {});
    assert.equal(
      r.rejected,
      'invalid args `showFloating` for command `toggle_floating_mode`: command toggle_floating_mode missing ' +
        'required key showFloating',
    );
    await sleep(700);
    assert.deepEqual(snapshot(), before);
  });

  it('true shows the see-through, frameless, always-on-top ball and iconifies the main window', async () => {
    await mustInvoke('toggle_floating_mode', { showFloating: true });
    await settle('the tool ball mapped', () => xwininfo(env, ballId).mapState === 'IsViewable');
    await settle('the main window iconified', () => wmState(mainId) === 'Iconic');

    const ball = xwininfo(env, ballId);
    assert.equal(ball.depth, 32, 'the tool ball needs an alpha visual');
    assert.equal(ball.width, 72);
    assert.equal(ball.height, 72);
    const net = netWmState(env, ballId);
    assert.ok(net.includes('_NET_WM_STATE_ABOVE'), `ball state: ${net}`);
    assert.ok(net.includes('_NET_WM_STATE_SKIP_TASKBAR'), `ball state: ${net}`);
    // Frameless: the window manager draws no border around it.
    assert.match(xprop(env, ballId, '_NET_FRAME_EXTENTS'), /= 0, 0, 0, 0/);
    await settle('the tool ball focused', () => activeWindow() === ballId);

    // Minimised, not hidden: still a taskbar entry.
    assert.ok(netWmState(env, mainId).includes('_NET_WM_STATE_HIDDEN'));
    assert.ok(!netWmState(env, mainId).includes('_NET_WM_STATE_SKIP_TASKBAR'));
    assert.ok(clientList().includes(mainId));
  });

  it('a resize near the right edge grows to the left and the collapse brings the ball back', async () => {
    await mustInvoke('resize_floating_window', { width: 72, height: 72 }, 'floating');
    await settle('the collapsed size', () => {
      const g = geometry(ballId);
      return g.width === 72 && g.height === 72;
    });
    xdotool(env, 'windowmove', ballId, 1840, 500);
    await settle('the ball at 1840,500', () => {
      const g = geometry(ballId);
      return g.x === 1840 && g.y === 500;
    });

    await mustInvoke('resize_floating_window', { width: 490, height: 64 }, 'floating');
    await settle('the toolbar grown to the left', () => {
      const g = geometry(ballId);
      return g.width === 490 && g.height === 64 && g.x === 1840 + 72 - 490 && g.y === 500;
    }).catch((e) => assert.fail(`${e.message}; now ${JSON.stringify(geometry(ballId))}`));

    // A drawer opens downwards; the right edge stays where it is.
    await mustInvoke('resize_floating_window', { width: 490, height: 420 }, 'floating');
    await settle('the drawer open', () => {
      const g = geometry(ballId);
      return g.width === 490 && g.height === 420 && g.x === 1422 && g.y === 500;
    }).catch((e) => assert.fail(`${e.message}; now ${JSON.stringify(geometry(ballId))}`));

    await mustInvoke('resize_floating_window', { width: 72, height: 72 }, 'floating');
    await settle('the ball back at 1840,500', () => {
      const g = geometry(ballId);
      return g.width === 72 && g.height === 72 && g.x === 1840 && g.y === 500;
    }).catch((e) => assert.fail(`${e.message}; now ${JSON.stringify(geometry(ballId))}`));
  });

  it('false hides the ball and brings the main window back maximised and focused', async () => {
    await mustInvoke('toggle_floating_mode', { showFloating: false }, 'floating');
    await settle('the tool ball hidden', () => xwininfo(env, ballId).mapState !== 'IsViewable');
    await settle('the main window restored', () => wmState(mainId) === 'Normal');
    await settle('the main window shown', () => xwininfo(env, mainId).mapState === 'IsViewable');
    const net = netWmState(env, mainId);
    assert.ok(net.includes('_NET_WM_STATE_MAXIMIZED_VERT') && net.includes('_NET_WM_STATE_MAXIMIZED_HORZ'), `${net}`);
    assert.ok(!net.includes('_NET_WM_STATE_HIDDEN'), `${net}`);
    await settle('the main window focused', () => activeWindow() === mainId);
  });

  it('shows the ball again where it was left, with its page not reloaded', async () => {
    await (await host.page('floating')).execute(() => (window.__ballMarker = 'kept'));
    await mustInvoke('toggle_floating_mode', { showFloating: true });
    await settle('the tool ball mapped at 1840,500', () => {
      const g = xwininfo(env, ballId);
      return g.mapState === 'IsViewable' && g.x === 1840 && g.y === 500;
    }).catch((e) => assert.fail(`${e.message}; now ${JSON.stringify(geometry(ballId))}`));
    assert.equal(await (await host.page('floating')).execute(() => window.__ballMarker), 'kept');
    await mustInvoke('toggle_floating_mode', { showFloating: false }, 'floating');
    await settle('the main window back', () => wmState(mainId) === 'Normal');
  });
});
