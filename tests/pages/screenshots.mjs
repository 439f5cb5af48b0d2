// Screenshots of the workbench for a look by eye, each view at 1360x880 and at
// the main window's minimum (1024x700 window, about 1024x670 of page):
//   node tests/pages/screenshots.mjs [OUTDIR]      (default build/screenshots)
// The gate shows the teaching service's own login page; the other shots use a
// fixed drive list and standards reply so they look the same every time.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startHarness, fakeEndpoint, loginDirect } from './support/harness.mjs';
import { repoRoot } from './support/build.mjs';
import { shootAssessment } from './support/screens-assessment.mjs';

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

const SIZES = [['', { width: 1360, height: 880 }], ['-1024', { width: 1024, height: 670 }]];
const shots = [];

// Takes one view at every size (NAME.png, NAME-1024.png) and leaves the page
// at the first size.
async function shoot(page, name) {
  for (const [suffix, size] of SIZES) {
    await page.setViewportSize(size);
    await page.waitForTimeout(150);
    await page.screenshot({ path: join(out, `${name}${suffix}.png`) });
    shots.push(`${name}${suffix}.png`);
  }
  await page.setViewportSize(SIZES[0][1]);
}

const h = await startHarness();
const base = h.backend.base;
try {
  {
    const { page, close } = await h.openPage({});
    await page.waitForSelector('#desktop-wx-qr iframe', { timeout: 20000 });
    await page.frameLocator('#desktop-wx-qr iframe').locator('button').first().waitFor();
    await page.waitForTimeout(500);
    await shoot(page, 'gate');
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
  await shoot(page, 'home');
  await page.click('#nav-ppt');
  await page.mouse.move(1, 1);
  await shoot(page, 'drive-list');
  await page.click('#drive-view-grid');
  await page.mouse.move(1, 1);
  await shoot(page, 'drive-grid');
  await page.click('#drive-view-list');
  await page.locator('#drive-box tbody tr:first-child >> text=📖 查看课标').click();
  await page.waitForSelector('.standard-card');
  await shoot(page, 'standards');
  await page.click('#standard-modal >> text=关闭');
  await page.locator('#drive-box tbody tr:first-child >> text=📖 查看课标').click();
  await page.waitForSelector('#standard-cache-hint', { state: 'visible' });
  await shoot(page, 'standards-cached');
  await page.fill('#standard-lesson-input', '会飞的种子');
  await page.click('#standard-search-btn');
  await page.waitForSelector('.standard-empty');
  await shoot(page, 'standards-notfound');
  await close();
  shots.push(...await shootAssessment(h, out));
  console.log(`backend: ${h.backend.kind}`);
  for (const s of shots) console.log(join(out, s));
} finally {
  await h.close();
}
