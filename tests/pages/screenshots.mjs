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
  {
    // Question bank with a filled cart, then a generated batch, at both sizes.
    const bank = await h.openPage({ storage: { user_token: token, user_info: user } });
    const p = bank.page;
    await p.waitForSelector('#app-shell', { state: 'visible' });
    await p.waitForFunction(() => window.marked && window.DOMPurify);
    await p.click('#nav-bank');
    await p.waitForFunction(() => document.getElementById('qb-textbook').options.length > 1);
    await p.selectOption('#qb-textbook', { index: 1 });
    await p.waitForFunction(() => !document.getElementById('qb-unit').disabled);
    await p.selectOption('#qb-unit', { index: 1 });
    await p.waitForFunction(() => !document.getElementById('qb-lesson').disabled);
    await p.selectOption('#qb-lesson', { index: 1 });
    await p.waitForFunction(() => /^共 \d+ 道题$/.test(document.getElementById('qb-status-hint').textContent));
    for (const i of [0, 2, 4]) await p.locator('.qb-q-card').nth(i).locator('.qb-q-actions button').last().click();
    await p.locator('.qb-q-card').nth(0).locator('details summary').click();
    await p.locator('.qb-q-card').nth(0).locator('text=🧠 SOLO评级').click();
    await p.waitForFunction(() => document.querySelector('.qb-solo').textContent !== '');
    await p.fill('#qb-paper-title', '水到哪里去了 · 课堂练习');
    const views = [];
    const shoot = async (name) => {
      await p.mouse.move(1, 1);
      await p.screenshot({ path: join(out, name) });
      views.push(name);
    };
    await shoot('bank-cart.png');
    await p.selectOption('#qb-gen-type', '实验题');
    await p.selectOption('#qb-gen-count', '3');
    await p.click('#qb-gen-btn');
    await p.waitForFunction(() => document.getElementById('toast').textContent.startsWith('✅'));
    await shoot('bank-generated.png');
    await p.setViewportSize({ width: 1024, height: 700 });
    await p.click('#qb-tab-bank');
    await shoot('bank-cart-1024.png');
    await p.click('#qb-tab-ai');
    await shoot('bank-generated-1024.png');
    shots.push(...views);
    await bank.close();
  }
  console.log(`backend: ${h.backend.kind}`);
  for (const s of shots) console.log(join(out, s));
} finally {
  await h.close();
}
