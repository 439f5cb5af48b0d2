// Screenshots of the workbench at 1360x880 for a look by eye:
//   node tests/pages/screenshots.mjs [OUTDIR]      (default build/screenshots)
// The gate shows the teaching service's own login page; the other shots use a
// fixed drive list and standards reply so they look the same every time.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startHarness, fakeEndpoint, loginDirect } from './support/harness.mjs';
import { repoRoot } from './support/build.mjs';

const out = process.argv[2] || join(repoRoot, 'build', 'screenshots');
mkdirSync(out, { recursive: true });

const PPTS = [
  ['一天的食物.pptx', 18, 3481600, '2024-09-12 08:31'],
  ['水的三态变化（四年级上册）', 24, 5263360, '2024-09-10 17:02'],
  ['磁铁的性质与应用——探究课 "找一找哪些物体能被磁铁吸引"', 15, 1536, '2024-09-08 21:45'],
  ['声音是怎样产生的', 12, 2097152, '2024-09-05 10:12'],
  ['植物的一生.pptx', 30, 8912896, '2024-09-01 14:20'],
  ['空气占据空间吗', 9, 911360, '2024-08-28 09:05'],
].map(([title, slides, size, at], i) => ({ id: 40 - i, title, filename: `${title}.pptx`, slide_count: slides, file_size: size, created_at: at, download_url: `/files/ppts/${i}.pptx` }));

const STANDARD = {
  found: true,
  results: [
    {
      title: '一天的食物 · 课程标准要求', subject: '科学', version: '2022年版', is_ai_extracted: true,
      content: '### 内容要求\n- 知道人体需要的主要营养素及其食物来源。\n- 说出均衡膳食对健康的意义。\n\n### 学业要求\n1. 能记录并整理自己一天的食物。\n2. 能对食物进行**简单分类**，并提出改进饮食的建议。\n\n> 教学提示：结合学生真实的一日三餐开展调查活动。',
    },
    { title: '生命系统的构成层次', subject: '科学', version: '2022年版', content: '- 人体由多种器官组成，各器官协同完成生命活动。' },
  ],
};

// The tool ball's faces at the window sizes the host gives them, on a
// transparent page (the X screen shots are made by
// tests/e2e/toolball-screenshots.mjs).
async function toolBallShots(token) {
  const names = [];
  const { page, close } = await h.openPage({
    path: '/floating.html',
    viewport: { width: 72, height: 72 },
    storage: { user_token: token, group_eval_last_class: '五(1)班' },
    bridge: { answers: { detect_active_ppt: { value: { found: true, message: '已识别当前打开的课件', data: { title: '沉与浮', slides: ['沉与浮', '把物体放入水中观察沉浮'] } } } } },
  });
  const shot = async (name, width, height) => {
    await page.setViewportSize({ width, height });
    await page.mouse.move(0, 0);
    await page.screenshot({ path: join(out, name), omitBackground: true });
    names.push(name);
  };
  await shot('toolball-ball.png', 72, 72);
  await page.click('#float-ball');
  await shot('toolball-toolbar.png', 490, 64);
  await page.setViewportSize({ width: 490, height: 420 });
  await page.click('#btn-tab-timer');
  await page.evaluate(() => { setTimer(300); toggleTimerRun(); });
  await shot('toolball-timer.png', 490, 420);
  await page.click('#btn-tab-group');
  for (const n of [1, 1, 2, 5, 5, 5, 7]) await page.click(`#group-grid .group-card:nth-child(${n}) .group-name`);
  await shot('toolball-group.png', 490, 420);
  await page.fill('#group-count-input', '16');
  await page.dispatchEvent('#group-count-input', 'change');
  await shot('toolball-group-16.png', 490, 420);
  await page.click('#btn-tab-ppt');
  await page.click('#btn-float-ppt');
  await page.waitForFunction(() => document.getElementById('float-ppt-qr').naturalWidth > 0);
  await shot('toolball-ppt.png', 490, 420);
  await page.click('#btn-tab-ppt');
  await page.click('#btn-tab-rec');
  await page.waitForFunction(() => document.getElementById('pill-rec-label').textContent === '停止');
  await shot('toolball-recording-toolbar.png', 490, 64);
  await page.click('.pill-collapse');
  await shot('toolball-recording-ball.png', 72, 72);
  await page.evaluate(() => { toggleTimerRun(); });
  await shot('toolball-recording-timer-ball.png', 72, 72);
  await close();
  return names;
}

const h = await startHarness();
const base = h.backend.base;
try {
  const shots = [];
  {
    const { page, close } = await h.openPage({});
    await page.waitForSelector('#desktop-wx-qr iframe', { timeout: 20000 });
    await page.frameLocator('#desktop-wx-qr iframe').locator('button').first().waitFor();
    await page.waitForTimeout(500);
    await page.screenshot({ path: join(out, 'gate.png') });
    shots.push('gate.png');
    await close();
  }
  const { token, user } = await loginDirect(base, '王晓明');
  const { page, close } = await h.openPage({
    storage: { user_token: token, user_info: user },
    beforeLoad: async ({ page }) => {
      await fakeEndpoint(page, base, '/api/v1/desktop/ppts', { json: PPTS });
      await fakeEndpoint(page, base, '/api/v1/textbook-documents/search-lesson', [{ json: STANDARD }, { json: { found: false, results: [] } }]);
    },
  });
  await page.waitForSelector('.home-recent-row');
  await page.mouse.move(1, 1);
  await page.screenshot({ path: join(out, 'home.png') });
  await page.click('#nav-ppt');
  await page.mouse.move(1, 1);
  await page.screenshot({ path: join(out, 'drive-list.png') });
  await page.click('#drive-view-grid');
  await page.mouse.move(1, 1);
  await page.screenshot({ path: join(out, 'drive-grid.png') });
  await page.click('#drive-view-list');
  await page.locator('#drive-box tbody tr:first-child >> text=📖 查看课标').click();
  await page.waitForSelector('.standard-card');
  await page.screenshot({ path: join(out, 'standards.png') });
  await page.click('#standard-modal >> text=关闭');
  await page.locator('#drive-box tbody tr:first-child >> text=📖 查看课标').click();
  await page.waitForSelector('#standard-cache-hint', { state: 'visible' });
  await page.screenshot({ path: join(out, 'standards-cached.png') });
  await page.fill('#standard-lesson-input', '会飞的种子');
  await page.click('#standard-search-btn');
  await page.waitForSelector('.standard-empty');
  await page.screenshot({ path: join(out, 'standards-notfound.png') });
  shots.push('home.png', 'drive-list.png', 'drive-grid.png', 'standards.png', 'standards-cached.png', 'standards-notfound.png');
  await close();
  shots.push(...await toolBallShots(token));
  console.log(`backend: ${h.backend.kind}`);
  for (const s of shots) console.log(join(out, s));
} finally {
  await h.close();
}
