// The tool ball page: its faces and the window sizes it asks for, click
// versus drag on the ball, the experiment timer and the group stars.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startHarness, bridgeState, localStore } from './support/harness.mjs';

let h;
before(async () => { h = await startHarness({ service: false }); });
after(async () => { await h?.close(); });

const WINDOW = { width: 490, height: 420 };
const openBall = (options = {}) => h.openPage({ path: '/floating.html', viewport: WINDOW, ...options });
const calls = async (page, cmd) => (await bridgeState(page)).calls.filter((c) => !cmd || c.cmd === cmd);
const sizes = async (page) => (await calls(page, 'resize_floating_window')).map((c) => `${c.args.width}x${c.args.height}`);
const face = (page) => page.evaluate(() => ({
  ball: getComputedStyle(document.getElementById('float-ball')).display !== 'none',
  dock: getComputedStyle(document.getElementById('float-dock')).display !== 'none',
  expanded: isExpanded,
  drawer: openDrawer,
  open: Array.from(document.querySelectorAll('.drawer.open')).map((d) => d.id),
  active: Array.from(document.querySelectorAll('.pill-btn.active')).map((b) => b.id),
}));
const ballText = (page) => page.evaluate(() => ({
  glyph: document.getElementById('ball-main').textContent,
  sub: document.getElementById('ball-sub').textContent,
  red: document.getElementById('float-ball').classList.contains('recording'),
}));

test('starts collapsed and transparent, with the idle ball and no resize', async () => {
  const { page, errors, close } = await openBall();
  assert.equal(await page.title(), '课堂悬浮工具条');
  assert.deepEqual(await face(page), { ball: true, dock: false, expanded: false, drawer: null, open: [], active: [] });
  assert.deepEqual(await ballText(page), { glyph: '🧪', sub: '工具', red: false });
  const look = await page.evaluate(() => {
    const ball = document.getElementById('float-ball').getBoundingClientRect();
    const s = (el) => getComputedStyle(el);
    return {
      html: s(document.documentElement).backgroundColor,
      body: s(document.body).backgroundColor,
      overflow: s(document.body).overflow,
      select: s(document.body).userSelect,
      margin: s(document.body).margin,
      ball: [ball.left, ball.top, ball.width, ball.height],
      title: document.getElementById('float-ball').title,
    };
  });
  assert.deepEqual(look, {
    html: 'rgba(0, 0, 0, 0)', body: 'rgba(0, 0, 0, 0)', overflow: 'hidden', select: 'none', margin: '0px',
    ball: [6, 6, 60, 60], title: '点击展开工具条，按住拖动位置',
  });
  assert.deepEqual(await calls(page), []);
  assert.deepEqual(errors, []);
  await close();
});

test('the ball: 4 px is a click, 5 px a drag, the right button neither', async () => {
  const { page, close } = await openBall();
  const press = async (dx, dy, button = 'left') => {
    await page.mouse.move(36, 36);
    await page.mouse.down({ button });
    await page.mouse.move(36 + dx, 36 + dy);
    await page.mouse.up({ button });
  };
  await press(4, 0);
  assert.equal((await face(page)).expanded, true);
  assert.equal((await bridgeState(page)).drags, 0);
  assert.deepEqual(await sizes(page), ['490x64']);

  await page.evaluate(() => collapseToBall());
  await press(3, 4);
  assert.equal((await face(page)).expanded, false);
  assert.equal((await bridgeState(page)).drags, 1);

  await press(20, 0, 'right');
  await press(0, 0, 'right');
  assert.equal((await face(page)).expanded, false);
  assert.equal((await bridgeState(page)).drags, 1);
  assert.deepEqual(await sizes(page), ['490x64', '72x72']);
  await close();
});

test('drawers: one at most, each toggle asks for its window size; the toolbar row drags', async () => {
  const { page, close } = await openBall();
  await page.click('#float-ball');
  await page.click('#btn-tab-timer');
  await page.click('#btn-tab-group');
  let f = await face(page);
  assert.deepEqual([f.drawer, f.open, f.active], ['group', ['drawer-group'], ['btn-tab-group']]);
  await page.click('#btn-tab-group');
  f = await face(page);
  assert.deepEqual([f.drawer, f.open, f.active], [null, [], []]);
  assert.deepEqual(await sizes(page), ['490x64', '490x420', '490x420', '490x64']);

  // The row and the handle are window drag regions; the buttons are not.
  const regions = await page.evaluate(() => ['#pill-bar', '.drag-handle'].map((s) => document.querySelector(s).hasAttribute('data-drag-region')));
  assert.deepEqual(regions, [true, true]);
  assert.equal(await page.locator('.drag-handle').getAttribute('title'), '按住拖动');

  // Collapsing closes the drawer; expanding again shows the bare toolbar.
  await page.click('#btn-tab-ppt');
  await page.click('text=● 收起');
  assert.deepEqual(await face(page), { ball: true, dock: false, expanded: false, drawer: null, open: [], active: [] });
  await page.click('#float-ball');
  assert.deepEqual((await sizes(page)).slice(-3), ['490x420', '72x72', '490x64']);
  await close();
});

test('"🔙 主界面" with a drawer open waits for the 72 x 72 collapse before switching', async () => {
  const { page, close } = await openBall({ bridge: { answers: { resize_floating_window: [{ value: null }, { value: null }, { value: null, delayMs: 400 }] } } });
  await page.click('#float-ball');
  await page.click('#btn-tab-timer');
  await page.click('text=🔙 主界面');
  await page.waitForTimeout(150);
  assert.deepEqual((await calls(page)).map((c) => c.cmd).slice(-1), ['resize_floating_window']);
  await page.waitForFunction(() => window.__bridge.calls.some((c) => c.cmd === 'toggle_floating_mode'));
  const tail = (await calls(page)).slice(-2);
  assert.deepEqual(tail, [
    { cmd: 'resize_floating_window', args: { width: 72, height: 72 } },
    { cmd: 'toggle_floating_mode', args: { showFloating: false } },
  ]);
  assert.deepEqual(await face(page), { ball: true, dock: false, expanded: false, drawer: null, open: [], active: [] });
  await close();
});

test('without the bridge, or with failing window calls, the faces still work and nothing is reported', async () => {
  for (const bridge of [false, { answers: { resize_floating_window: { error: 'x' }, toggle_floating_mode: { error: 'y' } } }]) {
    const { page, errors, close } = await openBall({ bridge });
    await page.click('#float-ball');
    await page.click('#btn-tab-group');
    await page.click('#group-grid .group-card');
    await page.evaluate(() => backToMain());
    assert.deepEqual(await face(page), { ball: true, dock: false, expanded: false, drawer: null, open: [], active: [] });
    assert.deepEqual((await bridgeState(page)).alerts, []);
    assert.deepEqual(errors, []);
    await close();
  }
});

test('fmtSec', async () => {
  const { page, close } = await openBall();
  const cases = [[0, '00:00'], [59, '00:59'], [125, '02:05'], [3599, '59:59'], [6000, '100:00']];
  assert.deepEqual(await page.evaluate((c) => c.map(([s]) => fmtSec(s)), cases), cases.map(([, t]) => t));
  await close();
});

test('timer: counts down on the display, the tab and the collapsed ball; pause; the end rings once and stays at 00:00', async () => {
  const { page, close } = await openBall({ clock: true });
  await page.evaluate(() => {
    window.__bells = 0;
    const Real = window.AudioContext;
    window.AudioContext = class extends Real { constructor() { super(); window.__bells += 1; } };
  });
  const shown = () => page.evaluate(() => ({
    display: document.getElementById('timer-display').textContent,
    tab: document.getElementById('pill-timer-label').textContent,
    toggle: document.getElementById('btn-timer-toggle').textContent,
    ball: document.getElementById('ball-main').textContent + ' ' + document.getElementById('ball-sub').textContent,
    bells: window.__bells,
  }));
  await page.click('#float-ball');
  await page.click('#btn-tab-timer');
  await page.click('text=5分钟讨论');
  assert.deepEqual(await shown(), { display: '05:00', tab: '计时', toggle: '▶️ 开始', ball: '🧪 工具', bells: 0 });

  // "设定": whole minutes above 0, anything else changes nothing; more than 60 typed by hand is accepted.
  for (const typed of ['', '0', '-3', 'abc']) {
    await page.fill('#custom-min', typed).catch(() => page.evaluate((v) => { document.getElementById('custom-min').value = v; }, typed));
    await page.click('text=设定');
    assert.equal((await shown()).display, '05:00', typed);
  }
  await page.fill('#custom-min', '90');
  await page.click('text=设定');
  assert.equal((await shown()).display, '90:00');
  await page.fill('#custom-min', '1');
  await page.press('#custom-min', 'Enter');
  assert.equal((await shown()).display, '01:00');

  await page.click('#btn-timer-toggle');
  await page.clock.runFor(1000);
  assert.deepEqual(await shown(), { display: '00:59', tab: '00:59', toggle: '⏸️ 暂停', ball: '⏱️ 00:59', bells: 0 });
  await page.click('#btn-timer-toggle');
  assert.deepEqual(await shown(), { display: '00:59', tab: '计时', toggle: '▶️ 继续', ball: '🧪 工具', bells: 0 });
  await page.clock.runFor(3000);
  assert.equal((await shown()).display, '00:59');

  // Collapsing does not stop it; the ball shows the countdown.
  await page.click('#btn-timer-toggle');
  await page.click('text=● 收起');
  await page.clock.runFor(9000);
  assert.equal((await shown()).ball, '⏱️ 00:50');
  await page.clock.runFor(50000);
  assert.deepEqual(await shown(), { display: '00:00', tab: '00:00', toggle: '▶️ 开始', ball: '⏱️ 00:00', bells: 1 });
  await page.clock.runFor(10000);
  assert.deepEqual(await shown(), { display: '00:00', tab: '00:00', toggle: '▶️ 开始', ball: '⏱️ 00:00', bells: 1 });

  // Starting again runs from the total; reset sets the last total.
  await page.evaluate(() => toggleTimerRun());
  await page.clock.runFor(2000);
  assert.deepEqual(await shown(), { display: '00:58', tab: '00:58', toggle: '⏸️ 暂停', ball: '⏱️ 00:58', bells: 1 });
  await page.evaluate(() => resetTimer());
  assert.deepEqual(await shown(), { display: '01:00', tab: '计时', toggle: '▶️ 开始', ball: '🧪 工具', bells: 1 });
  await page.clock.runFor(5000);
  assert.equal((await shown()).display, '01:00');
  await close();
});

test('the bell: three sine tones 0.18 s apart, each stopping 0.65 s after its start', async () => {
  const { page, errors, close } = await openBall();
  const tones = await page.evaluate(() => {
    const seen = [];
    const Real = window.AudioContext;
    window.AudioContext = class extends Real {
      createOscillator() {
        const o = super.createOscillator();
        const rec = { type: null, hz: null };
        seen.push(rec);
        const start = o.start.bind(o);
        const stop = o.stop.bind(o);
        o.start = (t) => { rec.type = o.type; rec.hz = o.frequency.value; rec.start = t; start(t); };
        o.stop = (t) => { rec.stop = t; stop(t); };
        return o;
      }
    };
    playBellSound();
    const round = (x) => Math.round(x * 1000) / 1000;
    return seen.map((r) => ({ type: r.type, hz: round(r.hz), start: round(r.start - seen[0].start), stop: round(r.stop - seen[0].start) }));
  });
  assert.deepEqual(tones, [
    { type: 'sine', hz: 880, start: 0, stop: 0.65 },
    { type: 'sine', hz: 1174.66, start: 0.18, stop: 0.83 },
    { type: 'sine', hz: 1318.5, start: 0.36, stop: 1.01 },
  ]);
  // Without audio support the bell is silent and raises nothing.
  await page.evaluate(() => { window.AudioContext = undefined; window.webkitAudioContext = undefined; playBellSound(); });
  assert.deepEqual(errors, []);
  await close();
});

// Group stars ------------------------------------------------------------

const grid = (page) => page.evaluate(() => ({
  columns: getComputedStyle(document.getElementById('group-grid')).gridTemplateColumns.split(' ').length,
  cards: Array.from(document.querySelectorAll('#group-grid .group-card')).map((c) => c.querySelector('.group-name').textContent + ' ' + c.querySelector('.group-stars').textContent),
  field: document.getElementById('group-count-input').value,
}));
const setCount = async (page, value) => {
  await page.fill('#group-count-input', value);
  await page.dispatchEvent('#group-count-input', 'change');
};
const star = (page, n) => page.click(`#group-grid .group-card:nth-child(${n}) .group-name`);
const unstar = (page, n) => page.click(`#group-grid .group-card:nth-child(${n}) .group-minus`);
const openGroups = async (options) => {
  const opened = await openBall(options);
  await opened.page.click('#float-ball');
  await opened.page.click('#btn-tab-group');
  return opened;
};

test('group count: 0 and empty give 1, 25 gives 20, 10 switches to four columns; stored per class and as the default', async () => {
  const { page, close } = await openGroups();
  let g = await grid(page);
  assert.deepEqual([g.columns, g.cards.length, g.field], [3, 9, '9']);
  assert.equal(g.cards[0], '第 1 组 ⭐ 0');
  for (const [typed, count, columns] of [['0', 1, 3], ['', 1, 3], ['-4', 1, 3], ['25', 20, 4], ['9', 9, 3], ['10', 10, 4]]) {
    await setCount(page, typed);
    g = await grid(page);
    assert.deepEqual([g.field, g.cards.length, g.columns], [String(count), count, columns], `typed "${typed}"`);
  }
  const store = await localStore(page);
  assert.equal(store.group_eval_count___default__, '10');
  assert.equal(store.group_eval_default_count, '10');
  assert.equal(await page.locator('#group-grid .group-minus').first().getAttribute('title'), '减1星');

  // A class without a count of its own takes the last one set; an unreadable or zero stored count gives 9.
  await page.fill('#class-name-input', '五(2)班');
  assert.equal((await grid(page)).field, '10');
  assert.equal((await localStore(page)).group_eval_last_class, '五(2)班');
  await close();
  for (const [stored, count] of [[{ group_eval_count_六班: '0' }, 9], [{ group_eval_count_六班: 'x', group_eval_default_count: '4' }, 9], [{ group_eval_default_count: '40' }, 20], [{}, 9]]) {
    const again = await openGroups({ storage: { group_eval_last_class: '六班', ...stored } });
    assert.equal((await grid(again.page)).field, String(count), JSON.stringify(stored));
    await again.close();
  }
});

test('stars by dimension; lowering the count hides groups and raising it shows their stars again; reset', async () => {
  const { page, close } = await openGroups();
  await star(page, 2);
  await star(page, 2);
  await page.click('.dim-pill:has-text("小组合作")');
  assert.deepEqual(await page.evaluate(() => [activeDim, Array.from(document.querySelectorAll('.dim-pill.active')).map((p) => p.textContent)]),
    ['小组合作', ['🤝 小组合作']]);
  await star(page, 5);
  await star(page, 9);
  // A star given under another dimension lowers the total only; a group with none is left alone.
  await unstar(page, 2);
  await unstar(page, 1);
  const stored = JSON.parse((await localStore(page)).group_eval___default__);
  assert.deepEqual(stored['2'], { total: 1, dims: { 实验规范: 2 } });
  assert.deepEqual(stored['5'], { total: 1, dims: { 小组合作: 1 } });
  assert.deepEqual(stored['1'], { total: 0, dims: {} });
  assert.equal((await grid(page)).cards[1], '第 2 组 ⭐ 1');

  await setCount(page, '3');
  assert.deepEqual((await grid(page)).cards, ['第 1 组 ⭐ 0', '第 2 组 ⭐ 1', '第 3 组 ⭐ 0']);
  assert.deepEqual(JSON.parse((await localStore(page)).group_eval___default__)['9'], { total: 1, dims: { 小组合作: 1 } });
  await setCount(page, '9');
  const cards = (await grid(page)).cards;
  assert.deepEqual([cards[4], cards[8]], ['第 5 组 ⭐ 1', '第 9 组 ⭐ 1']);

  // "清零" forgets the stars of this class only; the group count stays.
  await setCount(page, '6');
  await page.click('text=清零');
  const after = await grid(page);
  assert.deepEqual([after.field, after.cards.every((c) => c.endsWith('⭐ 0'))], ['6', true]);
  assert.equal((await localStore(page)).group_eval___default__, undefined);
  await close();
});

test('classes keep their own stars and the last class comes back after a reload; the dimension does not', async () => {
  const { page, reload, close } = await openGroups();
  await page.fill('#class-name-input', '  五(1)班 ');
  await star(page, 1);
  await page.click('.dim-pill:has-text("观察记录")');
  await page.fill('#class-name-input', '');
  assert.equal((await grid(page)).cards[0], '第 1 组 ⭐ 0');
  await page.fill('#class-name-input', '五(1)班');
  assert.equal((await grid(page)).cards[0], '第 1 组 ⭐ 1');
  const store = await localStore(page);
  assert.equal(store.group_eval_last_class, '五(1)班');
  assert.deepEqual(JSON.parse(store['group_eval_五(1)班'])['1'], { total: 1, dims: { 实验规范: 1 } });

  await reload({ path: '/floating.html', storage: store });
  assert.equal(await page.inputValue('#class-name-input'), '五(1)班');
  assert.equal(await page.evaluate(() => activeDim), '实验规范');
  assert.equal(await page.evaluate(() => groupScores['1'].total), 1);
  await close();
});

test('the CSV: byte-order mark, bare fields, no final line feed, named after the class', async () => {
  const { page, close } = await openGroups();
  await setCount(page, '3');
  await star(page, 1);
  await page.click('.dim-pill:has-text("汇报交流")');
  await star(page, 1);
  await star(page, 3);
  const download = async () => {
    const [d] = await Promise.all([page.waitForEvent('download'), page.click('text=⬇️ 导出')]);
    return { name: d.suggestedFilename(), bytes: readFileSync(await d.path()) };
  };
  let got = await download();
  assert.equal(got.name, '通用课堂_科学实验分组评价.csv');
  const expected = '\uFEFF班级,组别,总星数,实验规范,小组合作,观察记录,汇报交流\n' +
    '通用课堂,第1组,2,1,0,0,1\n通用课堂,第2组,0,0,0,0,0\n通用课堂,第3组,1,0,0,0,1';
  assert.deepEqual(got.bytes, Buffer.from(expected, 'utf8'));
  assert.deepEqual([...got.bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);

  // A class name that would break the table is quoted; ordinary ones never are.
  await page.fill('#class-name-input', '五(1)班,实验组');
  got = await download();
  assert.equal(got.name, '五(1)班,实验组_科学实验分组评价.csv');
  assert.match(got.bytes.toString('utf8'), /\n"五\(1\)班,实验组",第1组,0,0,0,0,0\n/);
  await close();
});
