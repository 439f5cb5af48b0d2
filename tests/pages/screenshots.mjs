// Screenshots of the workbench for a look by eye, each view at 1360x880 and at
// the main window's minimum (1024x700 window, about 1024x670 of page):
//   node tests/pages/screenshots.mjs [OUTDIR]      (default build/screenshots)
// The gate shows the teaching service's own login page; the other shots use a
// fixed drive list and standards reply so they look the same every time;
// the player, quiz and test views use the teaching service and a scripted host.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startHarness, fakeEndpoint, loginDirect } from './support/harness.mjs';
import { repoRoot } from './support/build.mjs';
import { makePptx } from './support/pptx.mjs';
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

// A slide picture as the host would send it (an SVG stands in for the PNG).
function slideSvg(n, title, lines) {
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="1280" height="720"><rect width="1280" height="720" fill="#f4f8fb"/>`
    + `<rect width="1280" height="120" fill="#0f766e"/><text x="70" y="80" font-size="52" fill="#fff" font-family="sans-serif">${title}</text>`
    + lines.map((l, i) => `<text x="90" y="${240 + i * 80}" font-size="38" fill="#1e293b" font-family="sans-serif">• ${l}</text>`).join('')
    + `<circle cx="1040" cy="440" r="150" fill="#99f6e4"/><text x="1180" y="690" font-size="28" fill="#64748b">${n}</text></svg>`;
  return 'data:image/svg+xml;base64,' + Buffer.from(svg).toString('base64');
}

// Player (both modes), quiz with the question panel and one card in edit
// mode, a running test and its result, each at 1360x880 and 1024x700.
async function shootPlayerQuizAndTest() {
  const { token, user } = await loginDirect(base, '王晓明');
  const form = new FormData();
  form.append('file', new Blob([makePptx(['植物的一生', '种子在适宜的条件下会萌发', '植物要经历生长、开花、结果', '果实里有种子'])]), '植物的一生.pptx');
  const up = await (await fetch(base + '/api/v1/desktop/ppts/upload', { method: 'POST', headers: { Authorization: 'Bearer ' + token }, body: form })).json();
  const images = [
    slideSvg(1, '植物的一生', ['种子在适宜的条件下会萌发', '观察：种子萌发需要水、空气和适宜的温度']),
    slideSvg(2, '生长、开花、结果', ['植物要经历生长、开花、结果', '记录凤仙花的生长过程']),
  ];
  const parsed = {
    mode: 'parsed',
    images: [],
    slide_details: [{ index: 1, paragraphs: ['植物的一生', '种子在适宜的条件下会萌发', '植物要经历生长、开花、结果，果实里又有新的种子。'], images: [images[0], images[1]] }],
  };
  const { page, close } = await h.openPage({
    storage: { user_token: token, user_info: user },
    bridge: { answers: { render_cloud_ppt_slides: [{ value: { mode: 'images', images, slide_details: [] } }, { value: parsed }] } },
  });
  const taken = [];
  const both = async (name, prepare) => {
    for (const [w, hgt, suffix] of [[1360, 880, ''], [1024, 700, '-1024']]) {
      await page.setViewportSize({ width: w, height: hgt });
      if (prepare) await prepare();
      await page.mouse.move(1, 1);
      await page.waitForTimeout(200);
      await page.screenshot({ path: join(out, `${name}${suffix}.png`) });
      taken.push(`${name}${suffix}.png`);
    }
  };
  await page.waitForFunction((id) => myPpts.some((p) => p.id === id), up.id);
  await page.evaluate((id) => playCloudPpt(id), up.id);
  await page.waitForSelector('#ppt-play-slide img');
  await both('player-images');
  await page.evaluate((id) => playCloudPpt(id, true), up.id);
  await page.waitForSelector('.player-parsed');
  await both('player-parsed');
  await page.evaluate(() => closeModal('ppt-play-modal'));

  await page.evaluate((id) => openQuizModal(id), up.id);
  await page.waitForSelector('#quiz-content', { state: 'visible' });
  await page.waitForFunction(() => document.getElementById('quiz-qr-img').naturalWidth > 0);
  await page.evaluate(() => { toggleQuizQuestionsPanel(true); toggleEditQuestion(activeQuiz.questions[1].id); });
  await both('quiz');

  await page.evaluate(() => openInAppQuizModal());
  await page.waitForSelector('.inapp-q-card');
  await page.evaluate(() => { setInAppAnswer(inAppTestState.questions[0].question_id, 'A'); goInAppQuestion(1); });
  await both('test-running');
  await page.evaluate(() => submitInAppTest());
  await page.waitForSelector('.inapp-summary');
  await both('test-result');
  await close();
  return taken;
}

const REPORT = '# 《光的传播》课堂评课报告\n\n> 说明：本报告由规则模板生成，供课后反思参考。\n\n## 一、视频信息\n\n| 项目 | 结果 |\n| --- | --- |\n| 实际格式 | MPEG-TS (H.264) |\n| 时长 | 45 分 12 秒 |\n\n## 二、教学环节\n\n1. **导入**：用手电筒照射不透明物体，引出问题。\n2. **探究**：分组用三张带孔卡片验证光沿直线传播。\n3. **总结**：学生用证据说明结论。\n\n## 三、改进建议\n\n- 实验前的安全提示可以更具体；\n- 给学生留出更多汇报时间。\n';
const MY_VIDEOS = [
  { task_id: 'a1', status: 'processing', step: '识别课堂教学环节', filename: '五年级《光的反射》第一课时.mp4', created_at: '2024-09-12 09:40:11' },
  { task_id: 'a2', status: 'done', filename: '《光的传播》课堂实录.mp4', created_at: '2024-09-10 15:02:37', evaluation: REPORT, video_path: '/static/videos/evaporation.mp4' },
  { task_id: 'a3', status: 'error', filename: '手机录像-20240905.mov', created_at: '2024-09-05 11:20:03', error: '无法读取该视频文件：格式无法识别或文件已损坏' },
  { task_id: 'a4', status: 'queued', title: '《声音的产生》', created_at: '2024-09-12 09:41:55' },
];

// The lesson video lists, the player with a report, an upload in progress
// and the recording panel while recording, at both window sizes.
async function videoShots(user, token) {
  const names = [];
  const { page, close } = await h.openPage({
    storage: { user_token: token, user_info: user },
    beforeLoad: async ({ page }) => {
      await fakeEndpoint(page, base, '/api/v1/desktop/ppts', { json: PPTS });
      await fakeEndpoint(page, base, '/api/v1/video-lesson/my-list', { json: { list: MY_VIDEOS } });
      // The upload is held so that its progress bar can be seen.
      await fakeEndpoint(page, base, '/api/v1/video-lesson/upload', { delayMs: 60000, json: {} });
      await fakeEndpoint(page, base, '/api/v1/desktop/audio-eval', { json: { report_markdown: REPORT.replace('视频信息', '录音信息') } });
    },
  });
  await page.waitForSelector('#app-shell', { state: 'visible' });
  for (const [width, height, suffix] of [[1360, 880, ''], [1024, 700, '-1024']]) {
    await page.setViewportSize({ width, height });
    const shot = async (name) => {
      await page.mouse.move(1, 1);
      await page.waitForTimeout(200);
      await page.screenshot({ path: join(out, name + suffix + '.png') });
      names.push(name + suffix + '.png');
    };
    await page.click('#nav-videos');
    await page.click('#video-tab-public');
    await page.waitForSelector('.video-card');
    await shot('videos-public');
    await page.click('#video-tab-mine');
    await page.waitForSelector('.video-badge-error');
    await shot('videos-mine');
    await page.evaluate(() => {
      const send = XMLHttpRequest.prototype.send;
      XMLHttpRequest.prototype.send = function (body) {
        send.call(this, body);
        this.upload.dispatchEvent(new ProgressEvent('progress', { lengthComputable: true, loaded: 132.4 * 1048576, total: 356.8 * 1048576 }));
      };
    });
    await page.setInputFiles('#video-upload-input', { name: '六年级《电磁铁》公开课.mp4', mimeType: 'video/mp4', buffer: Buffer.from('x') });
    await page.waitForFunction(() => (document.getElementById('video-upload-percent') || {}).textContent === '37%');
    await shot('videos-uploading');
    await page.evaluate(() => playClassVideo(1));
    await page.waitForTimeout(500);
    await shot('video-detail');
    await page.evaluate(() => backToVideoList());
    await page.click('#nav-record');
    await page.fill('#record-lesson-name', '五年级《光的行进》');
    await page.click('#record-start-btn');
    await page.waitForFunction(() => document.getElementById('record-status').textContent.startsWith('🔴'));
    await shot('record-recording');
    await page.click('#record-stop-btn');
    await page.waitForFunction(() => document.getElementById('record-status').textContent === '✅ 评课完成');
    await shot('record-report');
    await page.evaluate(() => logoutDesktop());
    await page.evaluate(({ token, user }) => { localStorage.setItem('user_token', token); localStorage.setItem('user_info', JSON.stringify(user)); location.reload(); }, { token, user });
    await page.waitForSelector('#app-shell', { state: 'visible' });
  }
  await close();
  return names;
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
  shots.push(...await shootPlayerQuizAndTest());
  shots.push(...await videoShots(user, token));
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
  shots.push(...await shootAssessment(h, out));
  console.log(`backend: ${h.backend.kind}`);
  for (const s of shots) console.log(join(out, s));
} finally {
  await h.close();
}
