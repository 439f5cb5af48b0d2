// Lesson quiz dialog: the option normaliser, loading against the teaching
// service, the subtitle, new batches, editing, the Word download, logout.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, fakeEndpoint, loginDirect, bridgeState, sleep } from './support/harness.mjs';
import { makePptx } from './support/pptx.mjs';

let h;
let base;
before(async () => { h = await startHarness(); base = h.backend.base; });
after(async () => { await h?.close(); });

async function uploadPpt(token, name, titles) {
  const form = new FormData();
  form.append('file', new Blob([makePptx(titles)]), name);
  const res = await fetch(base + '/api/v1/desktop/ppts/upload', { method: 'POST', headers: { Authorization: 'Bearer ' + token }, body: form });
  const body = await res.text();
  assert.equal(res.status, 200, body);
  return JSON.parse(body);
}

let teachers = 0;

async function teacherPage({ bridge = {}, beforeLoad = null } = {}) {
  const { token, user } = await loginDirect(base, `林老师${++teachers}`);
  const ppt = await uploadPpt(token, '溶解: 盐和糖.pptx', ['溶解', '盐在水中会溶解', '糖也能溶解在水里', '沙子不能溶解']);
  const opened = await h.openPage({ storage: { user_token: token, user_info: user }, bridge, beforeLoad });
  await opened.page.waitForFunction((id) => myPpts.some((p) => p.id === id), ppt.id);
  return { ...opened, token, ppt };
}

const subtitle = (page) => page.textContent('#quiz-subtitle');
const loaded = (page) => page.waitForSelector('#quiz-content', { state: 'visible' });

test('option normaliser: the shapes the service stores', async () => {
  const { page, close } = await h.openPage({});
  const letters = Array.from({ length: 27 }, (_, i) => `选项${i + 1}`);
  const cases = [
    ['null', null, null],
    ['empty text', '', null],
    ['not JSON', 'A. 水', null],
    ['number', 42, null],
    ['true', true, null],
    ['JSON number', '7', null],
    ['letter and full stop', JSON.stringify(['A. 水', 'b.冰', 'C.  水蒸气']), { A: '水', B: '冰', C: '水蒸气' }],
    ['letter and ideographic comma', '["A、固体","B、液体"]', { A: '固体', B: '液体' }],
    ['colons and spaces', ['A:一', 'B：二', 'C 三', ' D. 四 '], { A: '一', B: '二', C: '三', D: '四' }],
    ['plain strings take positions', '["水","冰","Apple"]', { A: '水', B: '冰', C: 'Apple' }],
    ['objects with key and value', [{ key: 'A', value: '甲' }, { label: 'B', text: '乙' }, { content: '丙' }, { x: 1 }], { A: '甲', B: '乙', C: '丙', D: '{"x":1}' }],
    ['later key replaces earlier', ['A. 一', 'A. 二'], { A: '二' }],
    ['empty array', '[]', null],
    ['object kept in order', '{"B":"乙","A":"甲"}', { B: '乙', A: '甲' }],
  ];
  const got = await page.evaluate((cs) => cs.map(([, raw]) => parsePaperOptsObj(raw)), cases);
  cases.forEach(([name, , want], i) => assert.deepEqual(got[i], want, name));
  const orderKept = await page.evaluate(() => Object.keys(parsePaperOptsObj({ C: 1, A: 2, B: 3 })));
  assert.deepEqual(orderKept, ['C', 'A', 'B']);
  // Position 27 onward is keyed by its decimal position.
  const many = await page.evaluate((l) => parsePaperOptsObj(l), letters);
  assert.equal(many.Z, '选项26');
  assert.equal(many['27'], '选项27');
  await close();
});

test('against the teaching service: QR, code, subtitle by source, drive reload, then a linked paper', async () => {
  const { page, requests, errors, close, ppt } = await teacherPage();
  await page.click('#nav-ppt');
  await page.locator('#drive-box tbody tr:first-child >> text=📝 随堂习题').click();
  assert.equal(await page.evaluate(() => activePpt.id), ppt.id);
  assert.equal(await page.isVisible('#quiz-modal'), true);
  assert.equal(await page.textContent('#quiz-title'), '溶解: 盐和糖 · 随堂练习');
  await loaded(page);
  assert.equal(await page.isVisible('#quiz-loading'), false);
  assert.equal(await subtitle(page), '课题：溶解: 盐和糖 · AI 智能生成');
  const quiz = await page.evaluate(() => activeQuiz);
  assert.equal(quiz.questions.length, 5);
  assert.equal(await page.textContent('#quiz-paper-code'), quiz.paper_code);
  assert.equal(await page.$eval('#quiz-qr-img', (i) => i.src), `${base}/static/qr/${quiz.paper_id}.png`);
  await page.waitForFunction(() => document.getElementById('quiz-qr-img').naturalWidth > 0);
  assert.deepEqual(await page.$$eval('.quiz-square', (s) => s.slice(1).map((x) => x.textContent.trim())), ['🎓测试', '📥下载', '✨换一批', '✏️编辑']);
  assert.equal(await page.isVisible('#quiz-questions-panel'), false, 'no question shown by default');

  const get = requests.find((r) => r.url.endsWith(`/api/v1/desktop/ppts/${ppt.id}/quiz`) && r.method === 'GET');
  assert.equal(get.headers['content-type'], 'application/json');
  assert.equal(get.headers.authorization?.startsWith('Bearer '), true);
  const qr = requests.find((r) => r.url.includes('/api/v1/wechat/qrcode/'));
  assert.equal(qr.headers.authorization, undefined);
  await page.waitForFunction((id) => myPpts.find((p) => p.id === id).quiz_paper_id !== null, ppt.id, { timeout: 5000 });

  await page.click('#quiz-modal >> text=关闭');
  await page.evaluate((id) => openQuizModal(id), ppt.id);
  await loaded(page);
  assert.equal(await subtitle(page), '课题：溶解: 盐和糖 · 已关联随堂试卷');
  assert.equal(await page.evaluate(() => activeQuiz.paper_id), quiz.paper_id);
  assert.deepEqual(errors, []);
  await close();
});

test('subtitle by source, "换一批" twice follows the latest, failures in the loading line', async () => {
  const PPT = { id: 9, title: '光的传播', slide_count: 2 };
  const quiz = (code, source, extra = {}) => ({ json: { paper_id: code, paper_code: `P${code}`, lesson_topic: '光', source, questions: [], ...extra } });
  let gets;
  let posts;
  let qrs;
  const { page, close } = await h.openPage({
    storage: { user_token: 'tok', user_info: { full_name: '林老师' } },
    beforeLoad: async ({ page }) => {
      await fakeEndpoint(page, base, '/api/v1/wechat/web-me', { json: { full_name: '林老师' } });
      await fakeEndpoint(page, base, '/api/v1/desktop/ppts', { json: [PPT] });
      gets = await fakeEndpoint(page, base, '/api/v1/desktop/ppts/9/quiz', [
        quiz(1, 'existing_bank'), quiz(2, 'linked_paper'), quiz(3, 'whatever'),
        { status: 404, json: { detail: '课件不存在' } }, { raw: '<html>' }, quiz(4, 'existing_bank'), quiz(5, 'existing_bank'),
      ]);
      posts = await fakeEndpoint(page, base, '/api/v1/desktop/ppts/9/auto-quiz', [
        quiz(10, 'ai'), { ...quiz(11, 'ai'), delayMs: 2500 }, quiz(12, 'ai'),
      ]);
      qrs = [];
      for (const id of [1, 2, 3, 4, 5, 10, 11, 12]) {
        let reply = { json: { qrcode_url: `data:image/gif;base64,R0lGODlhAQABAAAAACw=#${id}` } };
        if (id === 4) reply = { status: 500, raw: 'oops' };
        if (id === 5) reply = 'abort';
        qrs.push(await fakeEndpoint(page, base, `/api/v1/wechat/qrcode/${id}`, reply));
      }
    },
  });
  await page.waitForFunction(() => myPpts.length === 1);
  const texts = [];
  for (let i = 0; i < 3; i++) {
    await page.evaluate(() => openQuizModal(9));
    await loaded(page);
    texts.push(await subtitle(page));
  }
  assert.deepEqual(texts, ['课题：光 · 已自动匹配题库', '课题：光 · 已关联随堂试卷', '课题：光 · AI 智能生成']);

  // Two quick new batches: the second answers first, the first is dropped.
  await page.click('text=✨换一批');
  await loaded(page);
  await page.evaluate(() => { loadQuizForModal(true); loadQuizForModal(true); });
  await loaded(page);
  await sleep(2800);
  assert.equal(await page.textContent('#quiz-paper-code'), 'P12');
  assert.match(await page.$eval('#quiz-qr-img', (i) => i.getAttribute('src')), /#12$/);
  assert.equal(await page.evaluate(() => activeQuiz.paper_id), 12);
  assert.deepEqual(posts.map((p) => JSON.parse(p.body)), Array(3).fill({ question_count: 5, force_ai: true }));
  assert.equal(posts[0].headers.authorization, 'Bearer tok');

  const loadingLine = async () => {
    await page.waitForFunction(() => document.getElementById('quiz-loading').textContent.startsWith('❌'));
    assert.equal(await page.isVisible('#quiz-content'), false);
    return page.textContent('#quiz-loading');
  };
  await page.evaluate(() => openQuizModal(9));
  assert.equal(await loadingLine(), '❌ 课件不存在');
  await page.evaluate(() => openQuizModal(9));
  assert.equal(await loadingLine(), '❌ 加载失败');
  // A refused QR leaves the square empty; an unreachable one fails the load.
  await page.evaluate(() => openQuizModal(9));
  await loaded(page);
  assert.equal(await page.isVisible('#quiz-qr-img'), false);
  assert.equal(await page.textContent('#quiz-paper-code'), 'P4');
  await page.evaluate(() => openQuizModal(9));
  assert.match(await loadingLine(), /^❌ /);
  assert.equal(gets.length, 7);
  assert.deepEqual(qrs.map((q) => q.length), [1, 1, 1, 1, 1, 1, 0, 1], 'the dropped batch asks for no QR code');
  await close();
});

test('question panel: cards, edit and cancel, saving to the service, failure keeps the edit', async () => {
  const { page, close, ppt } = await teacherPage();
  await page.evaluate((id) => openQuizModal(id), ppt.id);
  await loaded(page);
  // One choice question with stored options of a known shape, one plain.
  await page.evaluate(() => {
    activeQuiz.questions[0].options = '["A. <水>","B、冰"]';
    activeQuiz.questions[1].options = [];
    activeQuiz.questions[2].options = ['甲', { k: 1 }];
    renderQuizQuestions();
  });
  await page.click('text=✏️编辑');
  assert.equal(await page.isVisible('#quiz-questions-panel'), true);
  assert.equal(await page.textContent('#quiz-edit-label'), '收起');
  assert.equal(await page.textContent('.quiz-panel-head h4'), '📝 随堂练习题目编辑（教师端）');
  const q0 = await page.evaluate(() => activeQuiz.questions[0]);
  assert.equal(await page.textContent('#quiz-q-0 .quiz-q-head b'), `第 1 题 [${q0.type}]`);
  assert.deepEqual(await page.$$eval('#quiz-q-0 .quiz-q-option', (o) => o.map((x) => x.textContent)), ['A. <水>', 'B. 冰']);
  assert.deepEqual(await page.$$eval('#quiz-q-2 .quiz-q-option', (o) => o.map((x) => x.textContent)), ['A. 甲', 'B. {"k":1}']);
  assert.match(await page.textContent('#quiz-q-0 .quiz-q-answer'), new RegExp(`^答案：${q0.answer}`));

  // Edit: option boxes only where the normaliser gives a map; cancel keeps typed text.
  await page.click('#quiz-q-0 >> text=✏️ 编辑');
  assert.equal(await page.isVisible('#quiz-q-edit-0'), true);
  assert.equal(await page.isVisible('#quiz-q-view-0'), false);
  assert.equal(await page.locator('#quiz-q-0 .quiz-opt-input').count(), 2);
  await page.click('#quiz-q-1 >> text=✏️ 编辑');
  assert.equal(await page.locator('#quiz-q-1 .quiz-opt-input').count(), 0);
  await page.fill('#quiz-q-content-1', '草稿');
  await page.click('#quiz-q-1 >> text=取消');
  assert.equal(await page.isVisible('#quiz-q-view-1'), true);
  await page.click('#quiz-q-1 >> text=✏️ 编辑');
  assert.equal(await page.inputValue('#quiz-q-content-1'), '草稿');

  await page.fill('#quiz-q-content-0', '  哪一种是液体？ ');
  await page.locator('#quiz-q-0 .quiz-opt-input').first().fill(' 水 ');
  await page.fill('#quiz-q-answer-0', ' A ');
  await page.fill('#quiz-q-analysis-0', '\n水在常温下是液体。 ');
  const put = page.waitForRequest((r) => r.method() === 'PUT');
  await page.click('#quiz-q-0 >> text=保存');
  assert.deepEqual(JSON.parse((await put).postData()), { content: '哪一种是液体？', options: { A: ' 水 ', B: '冰' }, answer: 'A', analysis: '水在常温下是液体。' });
  await page.waitForFunction(() => document.getElementById('toast').textContent === '✅ 题目修改已保存');
  assert.equal(await page.isVisible('#quiz-q-view-1'), true, 'every card back in view mode');
  assert.equal(await page.textContent('#quiz-q-0 .quiz-q-stem'), '哪一种是液体？');
  // The service kept it: the linked paper shows the new text.
  await page.evaluate((id) => openQuizModal(id), ppt.id);
  await loaded(page);
  const saved = await page.evaluate(() => activeQuiz.questions[0]);
  assert.equal(saved.content, '哪一种是液体？');
  assert.equal(saved.answer, 'A');

  // A refused save: toast, the card stays in edit mode.
  await page.route((u) => u.pathname.startsWith('/api/v1/desktop/questions/'), (r) => r.fulfill({ status: 500, headers: { 'Access-Control-Allow-Origin': '*' }, body: '{}' }));
  await page.click('text=✏️编辑');
  await page.click('#quiz-q-1 >> text=✏️ 编辑');
  await page.click('#quiz-q-1 >> text=保存');
  await page.waitForFunction(() => document.getElementById('toast').textContent === '❌ 保存失败');
  assert.equal(await page.isVisible('#quiz-q-edit-1'), true);
  await close();
});

test('Word download: cleaned file name, export address, button state, host errors', async () => {
  const { page, close, ppt } = await teacherPage({
    bridge: { answers: { download_file_to_downloads: [{ value: '/home/t/Downloads/a_b_c.docx', delayMs: 800 }, { error: '下载Word试卷失败，请检查网络' }, { value: '/d/随堂练习.docx' }] } },
  });
  await page.evaluate((id) => openQuizModal(id), ppt.id);
  await loaded(page);
  await page.evaluate(() => { activePpt.title = '第3课: 水/冰'; });
  await page.click('#quiz-download-btn');
  assert.equal(await page.textContent('#quiz-download-label'), '下载中...');
  assert.equal(await page.isDisabled('#quiz-download-btn'), true);
  await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('✅'));
  assert.equal(await page.textContent('#toast'), '✅ Word 已保存并打开：/home/t/Downloads/a_b_c.docx');
  assert.equal(await page.textContent('#quiz-download-label'), '下载');
  assert.equal(await page.isDisabled('#quiz-download-btn'), false);
  const paperId = await page.evaluate(() => activeQuiz.paper_id);
  const { calls } = await bridgeState(page);
  assert.deepEqual(calls.filter((c) => c.cmd === 'download_file_to_downloads').map((c) => c.args),
    [{ url: `${base}/api/v1/papers/${paperId}/export/word`, filename: '第3课_ 水_冰.docx' }]);
  const word = await fetch(`${base}/api/v1/papers/${paperId}/export/word`);
  assert.equal(word.status, 200, 'the host fetches the export without a token');

  await page.click('#quiz-download-btn');
  await page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('❌'));
  assert.equal(await page.textContent('#toast'), '❌ 下载Word试卷失败，请检查网络');
  assert.equal(await page.textContent('#quiz-download-label'), '下载');
  // No title: the default name.
  await page.evaluate(() => { activePpt.title = ''; });
  await page.click('#quiz-download-btn');
  await page.waitForFunction(() => document.getElementById('toast').textContent === '✅ Word 已保存并打开：/d/随堂练习.docx');
  assert.equal((await bridgeState(page)).calls.at(-1).args.filename, '随堂练习.docx');
  await close();
});

test('logout closes the quiz dialog and forgets the quiz', async () => {
  const { page, close, ppt } = await teacherPage();
  await page.evaluate((id) => openQuizModal(id), ppt.id);
  await loaded(page);
  await page.click('text=✏️编辑');
  await page.evaluate(() => logoutDesktop());
  assert.equal(await page.isVisible('#quiz-modal'), false);
  assert.deepEqual(await page.evaluate(() => [activePpt, activeQuiz]), [null, null]);
  assert.equal(await page.locator('#quiz-question-list .q-item').count(), 0);
  assert.equal(await page.textContent('#quiz-paper-code'), '');
  await close();
});
