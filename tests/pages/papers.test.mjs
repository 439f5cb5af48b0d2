// My papers: list, statistics and search, the QR dialog, Word download, the
// information form, deletion and the questions view, against the teaching
// service and against scripted replies.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, fakeEndpoint, bridgeState, sleep } from './support/harness.mjs';
import { loginTeacher } from './support/teacher-api.mjs';

let h;
let base;
before(async () => { h = await startHarness(); base = h.backend.base; });
after(async () => { await h?.close(); });

const MY_PAPERS = '/api/v1/exam/my-papers';
const clean = (name) => name.replace(/[\\/:*?"<>|]/g, '_');

async function openTeacher({ token = 'tok', beforeLoad, bridge = {} } = {}) {
  const opened = await h.openPage({
    storage: { user_token: token, user_info: { full_name: '陈老师' } },
    bridge,
    beforeLoad: async (ctx) => {
      await ctx.context.grantPermissions(['clipboard-read', 'clipboard-write']);
      if (token === 'tok') await fakeEndpoint(ctx.page, base, '/api/v1/wechat/web-me', { json: { id: 1, full_name: '陈老师' } });
      if (beforeLoad) await beforeLoad(ctx);
    },
  });
  await opened.page.waitForSelector('#app-shell', { state: 'visible' });
  return opened;
}

const serviceTeacher = (name) => loginTeacher(base, name);

const toast = (page) => page.textContent('#toast');
async function waitToast(page, text) {
  await page.waitForFunction((t) => document.getElementById('toast').textContent === t, text, { timeout: 5000 })
    .catch(async () => assert.equal(await toast(page), text));
}
const cardTexts = (page) => page.$$eval('#papers-list-container .dt-item-card', (cards) => cards.map((c) => ({
  head: c.querySelector('.dt-item-head').innerText.replace(/\s+/g, ' ').trim(),
  pill: c.querySelector('.paper-code-pill') ? c.querySelector('.paper-code-pill').textContent : null,
  desc: c.querySelector('.dt-item-desc') ? c.querySelector('.dt-item-desc').textContent : null,
  meta: Array.from(c.querySelectorAll('.dt-item-meta span')).map((s) => s.textContent),
  buttons: Array.from(c.querySelectorAll('.dt-item-actions button')).map((b) => b.textContent),
})));

test('list: statistics, cards, search by title or code, the loader on every switch', async () => {
  const { token, api } = await serviceTeacher('王老师');
  const a = await api.makePaper('水的三态 练习卷', { count: 3 });
  const b = await api.makePaper('Magnet 磁铁 测评卷', { count: 2, skip: 3, paperType: 'exam' });
  const { page, requests, errors, close } = await openTeacher({ token });
  const listLoads = () => requests.filter((r) => r.url.endsWith(MY_PAPERS)).length;
  assert.equal(await page.textContent('#papers-list-container'), '正在加载试卷...');
  await page.click('#nav-papers');
  await page.waitForSelector('#papers-list-container .dt-item-card >> nth=1');
  assert.equal(await page.textContent('#papers-stat-total'), '2');
  assert.equal(await page.textContent('#papers-stat-questions'), '5');
  const cards = await cardTexts(page);
  assert.deepEqual(cards.map((c) => c.head), [`Magnet 磁铁 测评卷 试卷码 ${b.paper_code} 考试测评`, `水的三态 练习卷 试卷码 ${a.paper_code} 课后练习`]);
  assert.match(cards[1].meta[0], /^题目数：3 题$/);
  assert.match(cards[1].meta.at(-1), /^创建于：\d{4}-/);
  assert.deepEqual(cards[0].buttons, ['📋 查看/编辑题目', '📱 小程序码', '📥 下载Word', '✏️ 编辑信息', '🗑️ 删除']);

  // The code pill copies with its label.
  await page.click(`text=试卷码 ${a.paper_code}`);
  await waitToast(page, `已复制试卷码：${a.paper_code}`);
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), a.paper_code);

  // Search: title or code, any letter case, on every keystroke.
  for (const [kw, titles] of [
    [` ${b.paper_code.toLowerCase()} `, ['Magnet 磁铁 测评卷']],
    ['magnet', ['Magnet 磁铁 测评卷']],
    ['练习', ['水的三态 练习卷']],
    ['', ['Magnet 磁铁 测评卷', '水的三态 练习卷']],
  ]) {
    await page.fill('#papers-search-input', kw);
    assert.deepEqual(await page.$$eval('#papers-list-container .dt-item-title', (t) => t.map((x) => x.textContent)), titles, kw);
  }
  await page.fill('#papers-search-input', '没有这张卷');
  assert.equal(await page.textContent('#papers-list-container .dt-empty div'), '没有匹配的试卷');
  assert.equal(await page.textContent('#papers-list-container .dt-empty button'), '前往 AI 科学题库组卷');

  // Every opening of the tab shows the list view and reloads; the search stays.
  await page.fill('#papers-search-input', '练习');
  await page.evaluate((id) => openPaperQuestionsView(id), a.paper_id);
  await page.waitForSelector('#papers-questions-view .pq-item');
  const before = listLoads();
  await page.click('#nav-home');
  await page.click('#nav-papers');
  assert.equal(await page.isVisible('#papers-list-view'), true);
  assert.equal(await page.isVisible('#papers-questions-view'), false);
  await page.click('#nav-papers');
  await page.waitForFunction((n) => performance.getEntriesByType('resource').filter((e) => e.name.endsWith('/api/v1/exam/my-papers')).length >= n, before + 2);
  assert.equal(listLoads(), before + 2);
  assert.equal(await page.inputValue('#papers-search-input'), '练习');
  // The bank button switches tabs.
  await page.click('text=+ 去选题组卷');
  assert.equal(await page.getAttribute('#nav-bank', 'class'), 'nav-item active');
  assert.deepEqual(errors, []);
  await close();
});

test('cards and QR dialog: no code, zero totals, path and data: addresses, download', async () => {
  const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
  const papers = [
    { id: 9, title: '<i>x</i>/练习', paper_code: '', paper_type: 'practice', description: '课后巩固', total_score: 0, duration: 0, created_at: '2025-01-02 03:04' },
    { id: 10, title: '有码试卷', paper_code: 'Ab12Cd', paper_type: 'exam', question_count: 4, total_score: 20.5, duration: 40, created_at: '2025-01-03' },
  ];
  let qr;
  let qrImage;
  let releaseQr;
  const qrHeld = new Promise((resolve) => { releaseQr = resolve; });
  const { page, close } = await openTeacher({
    bridge: { answers: { save_bytes_to_downloads: [{ value: 'C:\\Users\\t\\Downloads\\a.png' }, { error: '保存文件失败: 磁盘已满' }] } },
    beforeLoad: async ({ page }) => {
      await fakeEndpoint(page, base, MY_PAPERS, { json: papers });
      qr = await fakeEndpoint(page, base, '/api/v1/wechat/qrcode/9', [() => qrHeld.then(() => ({ json: { qrcode_url: '/static/qr/9.png' } })), { status: 404, json: { detail: '试卷不存在' } }, { status: 500, raw: 'oops' }]);
      await fakeEndpoint(page, base, '/api/v1/wechat/qrcode/10', { json: { qrcode_url: 'data:image/png;base64,' + PNG } });
      qrImage = await fakeEndpoint(page, base, '/static/qr/9.png', { raw: 'png-bytes' });
    },
  });
  await page.click('#nav-papers');
  await page.waitForSelector('#papers-list-container .dt-item-card >> nth=1');
  const cards = await cardTexts(page);
  assert.equal(cards[0].pill, null);
  assert.equal(cards[0].head, '<i>x</i>/练习 课后练习');
  assert.equal(cards[0].desc, '课后巩固');
  assert.deepEqual(cards[0].meta, ['题目数：0 题', '创建于：2025-01-02 03:04']);
  assert.deepEqual(cards[1].meta, ['题目数：4 题', '总分：20.5 分', '时长：40 分钟', '创建于：2025-01-03']);
  assert.equal(await page.textContent('#papers-stat-questions'), '4');

  // No code: "暂无", the id in the file name, nothing to copy.
  await page.locator('.dt-item-card').first().locator('text=📱 小程序码').click();
  assert.equal(await page.isVisible('#paper-qr-modal'), true);
  assert.equal(await page.textContent('#paper-qr-title'), '<i>x</i>/练习');
  assert.equal(await page.textContent('#paper-qr-code'), '暂无');
  assert.equal(await page.evaluate(() => currentPaperQrFilename), '<i>x</i>/练习_9_小程序码.png');
  await page.click('#paper-qr-download-btn');
  assert.equal(await toast(page), '小程序码尚未加载完成');
  await page.click('#paper-qr-modal >> text=复制');
  assert.equal(await toast(page), '小程序码尚未加载完成');
  releaseQr();
  await page.waitForFunction(() => currentPaperQrUrl !== '');
  assert.equal(qr[0].headers.authorization, undefined);
  assert.equal(await page.getAttribute('#paper-qr-img', 'src'), base + '/static/qr/9.png');
  await page.click('#paper-qr-download-btn');
  await waitToast(page, '✅ 已保存到下载目录并打开：C:\\Users\\t\\Downloads\\a.png');
  assert.equal(qrImage[0].headers.authorization, undefined);
  let calls = (await bridgeState(page)).calls.filter((c) => c.cmd === 'save_bytes_to_downloads');
  assert.equal(calls[0].args.filename, clean('<i>x</i>/练习_9_小程序码.png'));
  assert.equal(Buffer.from(calls[0].args.base64Data, 'base64').toString(), 'png-bytes');
  await page.click('#paper-qr-download-btn');
  await waitToast(page, '❌ 保存文件失败: 磁盘已满');

  // A refused QR keeps the dialog open with no image and refuses downloads.
  for (const expected of ['❌ 试卷不存在', '❌ 生成小程序码失败']) {
    await page.evaluate(() => openPaperQrModal(9));
    await waitToast(page, expected);
    assert.equal(await page.isVisible('#paper-qr-modal'), true);
    assert.equal(await page.getAttribute('#paper-qr-img', 'src'), null);
    await page.click('#paper-qr-download-btn');
    assert.equal(await toast(page), '小程序码尚未加载完成');
  }

  // A data: address is used unchanged; the code is shown and copied without a label.
  await page.click('#paper-qr-modal .modal-head >> text=关闭');
  await page.locator('.dt-item-card').nth(1).locator('text=📱 小程序码').click();
  await page.waitForFunction(() => currentPaperQrUrl.startsWith('data:'));
  assert.equal(await page.getAttribute('#paper-qr-img', 'src'), 'data:image/png;base64,' + PNG);
  assert.equal(await page.textContent('#paper-qr-code'), 'Ab12Cd');
  await page.click('#paper-qr-modal >> text=复制');
  await waitToast(page, '已复制：Ab12Cd');
  await page.click('#paper-qr-download-btn');
  await page.waitForFunction(() => window.__bridge.calls.filter((c) => c.cmd === 'save_bytes_to_downloads').length === 3);
  calls = (await bridgeState(page)).calls.filter((c) => c.cmd === 'save_bytes_to_downloads');
  assert.deepEqual(calls[2].args, { filename: '有码试卷_Ab12Cd_小程序码.png', base64Data: PNG });
  await close();
});

test('empty and failed lists; a silent load shows nothing', async () => {
  const { page, close } = await openTeacher({
    beforeLoad: async ({ page }) => {
      await fakeEndpoint(page, base, MY_PAPERS, [{ json: [] }, { status: 500, json: { detail: 'x' } }, { json: [{ id: 1, title: 'A', question_count: 2 }] }, { json: [{ id: 1, title: 'A', question_count: 2 }] }, 'abort']);
    },
  });
  await page.click('#nav-papers');
  await page.waitForSelector('#papers-list-container .dt-empty');
  assert.equal(await page.textContent('#papers-list-container .dt-empty div'), '您还没有创建任何试卷，快去「AI 科学题库」选题组卷并推送吧！');
  await page.click('#nav-papers');
  await page.waitForSelector('#papers-list-container .center-error');
  assert.equal(await page.textContent('#papers-list-container'), '加载试卷失败，请稍后重试');
  await page.evaluate(() => loadMyPapers(true));
  assert.equal(await page.textContent('#papers-stat-total'), '1');
  assert.equal(await page.textContent('#papers-stat-questions'), '2');
  assert.equal(await page.textContent('#papers-list-container'), '加载试卷失败，请稍后重试', 'a silent load leaves the list box alone');
  await page.evaluate(() => loadMyPapers());
  assert.equal(await page.textContent('#papers-list-container .dt-item-title'), 'A');
  await page.evaluate(() => loadMyPapers());
  assert.equal(await page.textContent('#papers-list-container'), '加载试卷失败，请稍后重试');
  assert.equal(await page.evaluate(() => myPapersList.length), 1, 'the previous list stays in memory');
  await close();
});

test('Word download, the information form and deletion, against the service', async () => {
  const { token, api } = await serviceTeacher('赵老师');
  const paper = await api.makePaper('科学/实验:第1课?', { count: 2 });
  const { page, requests, close } = await openTeacher({
    token,
    bridge: { confirm: [false, true], answers: { save_bytes_to_downloads: [{ value: '/home/t/Downloads/x.docx' }, { error: '保存文件失败: 拒绝访问' }] } },
  });
  await page.click('#nav-papers');
  await page.waitForSelector('#papers-list-container .dt-item-card');
  // Every toast text is recorded: the export may finish before a read.
  await page.evaluate(() => {
    window.__toasts = [];
    const box = document.getElementById('toast');
    new MutationObserver(() => window.__toasts.push(box.textContent)).observe(box, { childList: true, characterData: true, subtree: true });
  });
  await page.click('text=📥 下载Word');
  await waitToast(page, '✅ 已保存到下载目录并打开：/home/t/Downloads/x.docx');
  assert.equal((await page.evaluate(() => window.__toasts))[0], '⏳ 正在导出 Word 试卷...');
  const call = (await bridgeState(page)).calls.find((c) => c.cmd === 'save_bytes_to_downloads');
  assert.equal(call.args.filename, '科学_实验_第1课_.docx');
  assert.equal(Buffer.from(call.args.base64Data, 'base64').subarray(0, 2).toString(), 'PK');
  assert.equal(requests.find((r) => r.url.endsWith(`/papers/${paper.paper_id}/export/word`)).headers.authorization, `Bearer ${token}`);
  await page.click('text=📥 下载Word');
  await waitToast(page, '❌ 保存文件失败: 拒绝访问');

  // The form: filled from the record; the browser's own checks first.
  await page.click('text=✏️ 编辑信息');
  assert.deepEqual(await page.evaluate(() => ['paper-edit-title', 'paper-edit-type', 'paper-edit-duration', 'paper-edit-desc'].map((id) => document.getElementById(id).value)),
    ['科学/实验:第1课?', 'practice', String(paper.duration || 30), '']);
  const puts = () => requests.filter((r) => r.method === 'PUT');
  await page.fill('#paper-edit-title', '');
  await page.click('#paper-edit-save-btn');
  await page.fill('#paper-edit-duration', '301');
  await page.fill('#paper-edit-title', '新标题');
  await page.click('#paper-edit-save-btn');
  assert.equal(puts().length, 0);
  await page.fill('#paper-edit-title', '  光的传播 单元卷 ');
  await page.fill('#paper-edit-duration', '');
  await page.selectOption('#paper-edit-type', 'exam');
  await page.fill('#paper-edit-desc', ' 第三单元 ');
  await page.click('#paper-edit-save-btn');
  await waitToast(page, '✅ 试卷信息已更新');
  assert.equal(await page.isVisible('#paper-edit-modal'), false);
  assert.equal(puts()[0].body, JSON.stringify({ title: '光的传播 单元卷', paper_type: 'exam', duration: 30, description: '第三单元' }));
  await page.waitForSelector('#papers-list-container >> text=光的传播 单元卷');
  assert.match(await page.textContent('#papers-list-container .dt-item-meta'), /时长：30 分钟/);

  // A refusal keeps the dialog open.
  await fakeEndpoint(page, base, `/api/v1/exam/papers/${paper.paper_id}`, [{ status: 422, json: { detail: '试卷标题不能为空' } }, { status: 500, raw: '' }]);
  await page.click('text=✏️ 编辑信息');
  await page.click('#paper-edit-save-btn');
  await waitToast(page, '❌ 试卷标题不能为空');
  await page.click('#paper-edit-save-btn');
  await waitToast(page, '❌ 保存失败');
  assert.equal(await page.isVisible('#paper-edit-modal'), true);
  await page.click('#paper-edit-modal >> text=取消');
  await page.unrouteAll({ behavior: 'ignoreErrors' });

  // Deletion asks with the title and waits for OK.
  await page.click('text=🗑️ 删除');
  await page.waitForFunction(() => window.__bridge.confirms.length === 1);
  await sleep(200);
  assert.equal(requests.filter((r) => r.method === 'DELETE').length, 0);
  await page.click('text=🗑️ 删除');
  await waitToast(page, '✅ 已删除试卷「光的传播 单元卷」');
  assert.deepEqual((await bridgeState(page)).confirms, ['确定要删除试卷「光的传播 单元卷」吗？', '确定要删除试卷「光的传播 单元卷」吗？']);
  await page.waitForSelector('#papers-list-container .dt-empty');
  assert.equal(await page.textContent('#papers-stat-total'), '0');
  await close();
});

test('questions view: option shapes, enrichment, sub-questions, saving in place', async () => {
  const detail = {
    questions: [
      { id: 101, content: '', question: '水遇冷会变成什么？', options: JSON.stringify(['A. 水', 'B、冰']), answer: 'B', question_type: '选择题' },
      { id: 102, content: '原来的描述', options: '不是 JSON 的选项', correct_answer: '对', explanation: '旧解析', question_type: { name: '判断题' } },
      { id: 103, content: '**情境**：观察冰块', options: null, sub_questions: [{ id: 104, content: '冰块放在哪里化得快？', options: { A: '阳光下', B: '冰箱里' }, answer: 'A' }] },
    ],
  };
  let puts;
  let details;
  const { page, close } = await openTeacher({
    beforeLoad: async ({ page }) => {
      await fakeEndpoint(page, base, MY_PAPERS, { json: [{ id: 5, title: '冰和水', paper_code: 'QW34ER', question_count: 3 }] });
      details = await fakeEndpoint(page, base, '/api/v1/exam/papers/5/detail', { json: detail });
      await fakeEndpoint(page, base, '/api/v1/question/101', { status: 404, json: { detail: '题目不存在' } });
      await fakeEndpoint(page, base, '/api/v1/question/102', { json: { content: '新的**描述**', options: null, answer: null, analysis: '新解析', question_type: { name: '判断' } } });
      await fakeEndpoint(page, base, '/api/v1/question/103', 'abort');
      await fakeEndpoint(page, base, '/api/v1/question/104', { json: { content: '冰块放在哪里化得最快？', question_type: { name: '选择题' } } });
      puts = [];
      await page.route((url) => url.pathname.startsWith('/api/v1/exam/papers/5/questions/'), async (route) => {
        const req = route.request();
        const cors = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': 'Authorization, Content-Type', 'Access-Control-Allow-Methods': 'PUT, DELETE' };
        if (req.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: cors });
        puts.push({ path: new URL(req.url()).pathname, method: req.method(), body: req.postData() });
        const refuse = puts.length === 4;
        return route.fulfill({ status: refuse ? 422 : 200, headers: { ...cors, 'Content-Type': 'application/json' }, body: JSON.stringify(refuse ? { detail: '选项 A 的内容应为字符串' } : { message: 'ok' }) });
      });
    },
  });
  await page.click('#nav-papers');
  await page.click('text=📋 查看/编辑题目');
  await page.waitForSelector('.pq-item >> nth=3');
  assert.equal(details[0].url, base + '/api/v1/exam/papers/5/detail?allow_draft=true');
  assert.equal(await page.textContent('#pqv-title'), '冰和水 · 题目管理');
  assert.equal(await page.textContent('#pqv-meta'), '试卷码：QW34ER');
  const blocks = await page.$$eval('.pq-item', (items) => items.map((el) => ({
    head: el.querySelector('.pq-head b').textContent,
    remove: !!el.querySelector('.pq-head .btn-danger-ghost'),
    stem: el.querySelector('.pq-stem').innerHTML.trim(),
    opts: Array.from(el.querySelectorAll('.pq-opt')).map((o) => o.textContent),
    answer: el.querySelector('.pq-answer').textContent,
    fields: Array.from(el.querySelectorAll('.pq-opt-field')).map((f) => [f.querySelector('.pq-opt-key').textContent, f.querySelector('input').value]),
  })));
  assert.deepEqual(blocks, [
    { head: '第 1 题 [选择题]', remove: true, stem: '<p>水遇冷会变成什么？</p>', opts: ['A. 水', 'B. 冰'], answer: '答案：B ', fields: [['A.', '水'], ['B.', '冰']] },
    { head: '第 2 题 [判断题]', remove: true, stem: '<p>新的<strong>描述</strong></p>', opts: [], answer: '答案：对 | 解析：新解析', fields: [] },
    { head: '第 3 题 [练习题]', remove: true, stem: '<p><strong>情境</strong>：观察冰块</p>', opts: [], answer: '答案：略 ', fields: [] },
    { head: '子题 (1) [选择题]', remove: false, stem: '<p>冰块放在哪里化得最快？</p>', opts: ['A. 阳光下', 'B. 冰箱里'], answer: '答案：A ', fields: [['A.', '阳光下'], ['B.', '冰箱里']] },
  ]);
  assert.equal(await page.$eval('.pq-subs', (el) => getComputedStyle(el).marginLeft), '20px');

  // Edit in place: the form replaces the read view; the options go as an object.
  await page.click('#pq-view-101 >> xpath=.. >> text=✏️ 编辑本题');
  assert.equal(await page.isVisible('#pq-edit-101'), true);
  assert.equal(await page.isVisible('#pq-view-101'), false);
  await page.fill('#pq-edit-101 .pq-opt-input[data-key="B"]', ' 冰块 ');
  await page.fill('#pq-edit-101 .pq-edit-answer', ' B ');
  await page.click('#pq-edit-101 >> text=保存修改');
  await waitToast(page, '✅ 题目已更新');
  await page.waitForFunction(() => document.getElementById('pq-edit-101').style.display === 'none');
  assert.equal(details.length, 2, 'saved questions reload');
  assert.deepEqual(puts[0], { path: '/api/v1/exam/papers/5/questions/101', method: 'PUT', body: JSON.stringify({ content: '水遇冷会变成什么？', options: { A: '水', B: ' 冰块 ' }, answer: 'B', analysis: '' }) });

  // No option map: options null. A sub-question is saved under its own id.
  await page.evaluate(() => { toggleEditPq(102); savePqEdit(102); });
  await waitToast(page, '✅ 题目已更新');
  await page.waitForFunction(() => document.getElementById('pq-edit-102').style.display === 'none');
  assert.equal(details.length, 3);
  assert.deepEqual(JSON.parse(puts[1].body), { content: '新的**描述**', options: null, answer: '对', analysis: '新解析' });
  await page.evaluate(() => { toggleEditPq(104); });
  await page.click('#pq-edit-104 >> text=保存修改');
  await waitToast(page, '✅ 题目已更新');
  await page.waitForFunction(() => document.getElementById('pq-edit-104').style.display === 'none');
  assert.equal(puts[2].path, '/api/v1/exam/papers/5/questions/104');
  assert.deepEqual(JSON.parse(puts[2].body).options, { A: '阳光下', B: '冰箱里' });

  // A refused save keeps the form open with the typing; 取消 closes it.
  await page.evaluate(() => toggleEditPq(103));
  await page.fill('#pq-edit-103 .pq-edit-analysis', '自己写的解析');
  await page.click('#pq-edit-103 >> text=保存修改');
  await waitToast(page, '❌ 选项 A 的内容应为字符串');
  assert.equal(await page.isVisible('#pq-edit-103'), true);
  assert.equal(await page.inputValue('#pq-edit-103 .pq-edit-analysis'), '自己写的解析');
  await page.click('#pq-edit-103 >> text=取消');
  assert.equal(await page.isVisible('#pq-edit-103'), false);
  assert.equal(await page.isVisible('#pq-view-103'), true);
  await close();
});

test('removing the last question leaves an empty paper and a lower total', async () => {
  const { token, api } = await serviceTeacher('孙老师');
  await api.makePaper('一题卷', { count: 1 });
  await api.makePaper('两题卷', { count: 2, skip: 1 });
  const { page, requests, close } = await openTeacher({ token, bridge: { confirm: [false, true] } });
  await page.click('#nav-papers');
  await page.waitForSelector('#papers-list-container .dt-item-card >> nth=1');
  assert.equal(await page.textContent('#papers-stat-questions'), '3');
  await page.locator('.dt-item-card', { hasText: '一题卷' }).locator('text=📋 查看/编辑题目').click();
  await page.waitForSelector('.pq-item');
  // The service's full record fills the question.
  assert.notEqual(await page.textContent('.pq-item .pq-stem'), '暂无内容');
  await page.click('text=🗑️ 移出试卷');
  await page.waitForFunction(() => window.__bridge.confirms.length === 1);
  await sleep(200);
  assert.equal(requests.filter((r) => r.method === 'DELETE').length, 0);
  await page.click('text=🗑️ 移出试卷');
  await waitToast(page, '✅ 已移出题目');
  await page.waitForSelector('#pqv-body .dt-empty');
  assert.equal(await page.textContent('#pqv-body'), '该试卷暂无题目');
  assert.deepEqual((await bridgeState(page)).confirms, ['确定从本试卷中移出这道题吗？', '确定从本试卷中移出这道题吗？']);
  await page.waitForFunction(() => document.getElementById('papers-stat-questions').textContent === '2');
  // Questions of a paper that is gone: the service's reason in red.
  await page.evaluate(() => openPaperQuestionsView(999999));
  await page.waitForSelector('#pqv-body .pqv-error');
  assert.equal(await page.textContent('#pqv-body'), '试卷不存在');
  assert.equal(await page.textContent('#pqv-title'), '试卷 · 题目管理');
  await page.click('text=← 返回试卷列表');
  assert.equal(await page.isVisible('#papers-list-view'), true);
  await close();
});

test('logout forgets the papers, the questions view and open dialogs', async () => {
  const { token, api } = await serviceTeacher('周老师');
  const paper = await api.makePaper('周老师的卷', { count: 1 });
  const { page, close } = await openTeacher({ token });
  await page.click('#nav-papers');
  await page.waitForSelector('#papers-list-container .dt-item-card');
  await page.fill('#papers-search-input', '周');
  await page.evaluate((id) => openPaperQuestionsView(id), paper.paper_id);
  await page.waitForSelector('.pq-item');
  await page.evaluate((id) => { openPaperQrModal(id); openPaperEditModal(id); }, paper.paper_id);
  await page.waitForFunction(() => currentPaperQrUrl !== '');
  // The open dialog covers the sidebar; the logout button's own function.
  await page.evaluate(() => logoutDesktop());
  await page.waitForSelector('#login-gate', { state: 'visible' });
  const state = await page.evaluate(() => ({
    papers: myPapersList, active: activeManagePaperId, questions: activePaperQuestions, url: currentPaperQrUrl, file: currentPaperQrFilename,
    qr: document.getElementById('paper-qr-modal').style.display, edit: document.getElementById('paper-edit-modal').style.display,
    title: document.getElementById('paper-edit-title').value, search: document.getElementById('papers-search-input').value,
    text: document.getElementById('panel-papers').innerText + document.getElementById('paper-qr-modal').innerText,
  }));
  assert.deepEqual({ ...state, text: undefined }, {
    papers: [], active: null, questions: [], url: '', file: '试卷小程序码.png', qr: 'none', edit: 'none', title: '', search: '', text: undefined,
  });
  assert.ok(!state.text.includes('周老师的卷'), state.text);
  await close();
});
