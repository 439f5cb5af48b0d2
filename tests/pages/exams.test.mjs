// Online exams, scores and rosters: the list and its dialogs against the
// teaching service and scripted replies, and a whole exam taken on a phone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, fakeEndpoint, bridgeState, sleep } from './support/harness.mjs';
import { loginTeacher } from './support/teacher-api.mjs';

let h;
let base;
before(async () => { h = await startHarness(); base = h.backend.base; });
after(async () => { await h?.close(); });

const MY_LIST = '/api/v1/online-exams/my-list';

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

async function waitToast(page, text) {
  await page.waitForFunction((t) => document.getElementById('toast').textContent === t, text, { timeout: 8000 })
    .catch(async () => assert.equal(await page.textContent('#toast'), text));
}
const sentBodies = (requests, method, suffix) => requests.filter((r) => r.method === method && new URL(r.url).pathname.endsWith(suffix)).map((r) => r.body);
const formValues = (page) => page.evaluate(() => Object.fromEntries(['ex-f-id', 'ex-f-paper-id', 'ex-f-title', 'ex-f-type', 'ex-f-access', 'ex-f-timing', 'ex-f-duration', 'ex-f-start', 'ex-f-end', 'ex-f-order']
  .map((id) => [id, document.getElementById(id).value]).concat([['retake', document.getElementById('ex-f-retake').checked], ['show', document.getElementById('ex-f-show-ans').checked]])));

test('create: papers loaded silently, the presets, paper_id last, times and a cleared duration', async () => {
  const { token, api } = await loginTeacher(base, '王老师');
  const a = await api.makePaper('水的三态 练习卷', { count: 3 });
  const b = await api.makePaper('磁铁 单元测评', { count: 2, skip: 3, paperType: 'exam' });
  const { page, requests, errors, close } = await openTeacher({ token });
  await page.click('#nav-exams');
  await page.waitForSelector('#exams-list-container .dt-empty');
  assert.equal(await page.textContent('#exams-list-container'), '暂未发布在线考试，点击右上角「+ 创建在线考试」即可从您的试卷快速发布。');
  // The papers came silently: statistics only, not their list box.
  await page.waitForFunction(() => myPapersList.length === 2);
  assert.equal(await page.textContent('#papers-stat-total'), '2');
  assert.equal(await page.textContent('#papers-list-container'), '正在加载试卷...');

  await page.click('text=+ 创建在线考试');
  assert.equal(await page.textContent('#exam-modal-title'), '创建在线考试');
  assert.equal(await page.isVisible('#ex-f-paper-group'), true);
  assert.deepEqual(await page.$$eval('#ex-f-paper-id option', (os) => os.map((o) => [o.value, o.textContent])), [
    [String(b.paper_id), `磁铁 单元测评 (2题 · 码:${b.paper_code})`],
    [String(a.paper_id), `水的三态 练习卷 (3题 · 码:${a.paper_code})`],
  ]);
  assert.deepEqual(await formValues(page), {
    'ex-f-id': '', 'ex-f-paper-id': String(b.paper_id), 'ex-f-title': '磁铁 单元测评', 'ex-f-type': 'exam', 'ex-f-access': 'direct', 'ex-f-timing': 'fixed',
    'ex-f-duration': '45', 'ex-f-start': '', 'ex-f-end': '', 'ex-f-order': 'sequential', retake: false, show: true,
  });
  // Another paper keeps the name; a missing name stops at the form check.
  await page.selectOption('#ex-f-paper-id', String(a.paper_id));
  assert.equal(await page.inputValue('#ex-f-title'), '磁铁 单元测评');
  await page.fill('#ex-f-title', '');
  await page.click('#ex-f-save-btn');
  await sleep(200);
  assert.equal(sentBodies(requests, 'POST', '/create').length, 0);

  await page.fill('#ex-f-title', '  第三单元 小测 ');
  await page.selectOption('#ex-f-type', 'practice');
  await page.selectOption('#ex-f-access', 'login_verify');
  await page.selectOption('#ex-f-timing', 'flexible');
  await page.fill('#ex-f-duration', '');
  await page.fill('#ex-f-start', '2025-03-01T08:30');
  await page.selectOption('#ex-f-order', 'random');
  await page.check('#ex-f-retake');
  await page.uncheck('#ex-f-show-ans');
  await page.click('#ex-f-save-btn');
  await waitToast(page, '✅ 在线考试创建成功');
  assert.equal(await page.isVisible('#exam-form-modal'), false);
  const [sent] = sentBodies(requests, 'POST', '/api/v1/online-exams/create');
  assert.equal(sent, JSON.stringify({
    title: '第三单元 小测', exam_type: 'practice', access_mode: 'login_verify', timing_mode: 'flexible', duration: 45,
    start_time: '2025-03-01T08:30', end_time: null, question_order: 'random', allow_retake: true, show_answer: false, paper_id: a.paper_id,
  }));
  await page.waitForSelector('#exams-list-container .dt-item-card');
  assert.equal(await page.textContent('#exams-list-container .dt-item-title'), '第三单元 小测');

  // The tab's loader runs on every switch.
  const loads = () => requests.filter((r) => r.url.endsWith(MY_LIST)).length;
  const before = loads();
  await page.click('#nav-home');
  await page.click('#nav-exams');
  await page.click('#nav-exams');
  for (let i = 0; i < 50 && loads() < before + 2; i++) await sleep(100);
  assert.equal(loads(), before + 2);
  assert.deepEqual(errors, []);
  await close();
});

test('no paper yet: the toast and the bank tab', async () => {
  let papers;
  const { page, close } = await openTeacher({
    beforeLoad: async ({ page }) => {
      papers = await fakeEndpoint(page, base, '/api/v1/exam/my-papers', { json: [] });
      await fakeEndpoint(page, base, MY_LIST, { json: [] });
    },
  });
  await page.click('#nav-exams');
  await page.waitForSelector('#exams-list-container .dt-empty');
  const seen = papers.length;
  await page.click('text=+ 创建在线考试');
  await waitToast(page, '您还没有试卷，请先在「AI 科学题库」选题并推送生成试卷！');
  assert.equal(papers.length, seen + 1, 'the papers are asked for once more first');
  assert.equal(await page.getAttribute('#nav-bank', 'class'), 'nav-item active');
  assert.equal(await page.getAttribute('#panel-bank', 'class'), 'panel active');
  assert.equal(await page.isVisible('#exam-form-modal'), false);
  await close();
});

test('edit: the service\'s times open in the field, PATCH without paper_id; publish/hide and delete', async () => {
  const { token, api } = await loginTeacher(base, '赵老师');
  const paper = await api.makePaper('光的传播', { count: 2 });
  const exam = await api.makeExam(paper.paper_id, { title: '光的传播 测验', start_time: '2025-03-01 08:30:00', end_time: '2025-03-02T17:05', duration: 30, access_mode: 'fill_info', allow_retake: true });
  const { page, requests, close } = await openTeacher({ token, bridge: { confirm: [false, true] } });
  await page.click('#nav-exams');
  await page.waitForSelector('#exams-list-container .dt-item-card');
  await page.click('text=⏱️ 设置');
  assert.equal(await page.textContent('#exam-modal-title'), '编辑考试设置');
  assert.equal(await page.isVisible('#ex-f-paper-group'), false);
  const v = await formValues(page);
  assert.deepEqual([v['ex-f-id'], v['ex-f-title'], v['ex-f-access'], v['ex-f-duration'], v['ex-f-start'], v['ex-f-end'], v.retake, v.show],
    [String(exam.id), '光的传播 测验', 'fill_info', '30', '2025-03-01T08:30', '2025-03-02T17:05', true, true]);
  await page.fill('#ex-f-end', '');
  await page.fill('#ex-f-duration', '50');
  await page.click('#ex-f-save-btn');
  await waitToast(page, '✅ 考试设置已更新');
  const patch = requests.find((r) => r.method === 'PATCH');
  assert.equal(new URL(patch.url).pathname, `/api/v1/online-exams/${exam.id}`);
  assert.equal(patch.body, JSON.stringify({
    title: '光的传播 测验', exam_type: 'exam', access_mode: 'fill_info', timing_mode: 'flexible', duration: 50,
    start_time: '2025-03-01T08:30', end_time: null, question_order: 'sequential', allow_retake: true, show_answer: true,
  }));
  await page.waitForFunction(() => onlineExamsList[0] && onlineExamsList[0].duration === 50);
  assert.equal(await page.evaluate(() => onlineExamsList[0].end_time), '');

  // Refusals keep the dialog open with its values.
  await page.click('text=⏱️ 设置');
  await page.fill('#ex-f-end', '2025-02-01T08:00');
  await page.click('#ex-f-save-btn');
  await waitToast(page, '❌ 截止时间必须晚于开始时间');
  assert.equal(await page.isVisible('#exam-form-modal'), true);
  assert.equal(await page.inputValue('#ex-f-end'), '2025-02-01T08:00');
  await page.click('#exam-form-modal >> text=取消');

  // Publish/hide without asking; the service flips the status.
  assert.equal(await page.textContent('.dt-item-card .dt-badge'), '已发布');
  await page.click('.dt-item-actions >> text=隐藏');
  await waitToast(page, '✅ 状态已更新');
  await page.waitForSelector('.dt-item-card >> text=已隐藏');
  await page.click('.dt-item-actions >> text=发布');
  await page.waitForSelector('.dt-item-card >> text=已发布');

  // Delete asks first and acts only on OK.
  await page.click('.dt-item-actions >> text=删除');
  await page.waitForFunction(() => window.__bridge.confirms.length === 1);
  await sleep(200);
  assert.equal(requests.filter((r) => r.method === 'DELETE').length, 0);
  await page.click('.dt-item-actions >> text=删除');
  await waitToast(page, '✅ 在线考试已删除');
  assert.deepEqual((await bridgeState(page)).confirms, ['确定删除该在线考试吗？', '确定删除该在线考试吗？']);
  await page.waitForSelector('#exams-list-container .dt-empty');
  await close();
});

test('cards: badges, the roster count only for roster checking, codes, links, search, failures', async () => {
  const exams = [
    { id: 12, title: '<b>期中</b> 测验', paper_code: 'Zx81Qa', status: 1, exam_type: 'exam', access_mode: 'login_verify', timing_mode: 'fixed', duration: 40, question_count: 10, submission_count: 5, web_submission_count: 3, mp_submission_count: 2, roster_count: 30 },
    { id: 13, title: '课后练习 一', paper_code: '', status: 0, exam_type: 'practice', access_mode: 'fill_info', timing_mode: 'flexible', duration: 15, question_count: 4, roster_count: 8 },
    { id: 14, title: '旧考试', paper_code: 'OLD001', status: 2, exam_type: 'exam', access_mode: 'wechat_only', timing_mode: 'fixed', duration: 20 },
  ];
  const { page, close } = await openTeacher({
    bridge: { answers: {} },
    beforeLoad: async ({ page }) => {
      await fakeEndpoint(page, base, '/api/v1/exam/my-papers', { json: [] });
      await fakeEndpoint(page, base, MY_LIST, [{ json: exams }, { status: 500, json: {} }, 'abort']);
      await fakeEndpoint(page, base, '/api/v1/online-exams/13/toggle-status', { status: 403, json: { detail: '无权操作' } });
      await fakeEndpoint(page, base, '/api/v1/online-exams/14', { status: 500, json: { detail: '数据库忙' } });
    },
  });
  await page.click('#nav-exams');
  await page.waitForSelector('#exams-list-container .dt-item-card >> nth=2');
  const cards = await page.$$eval('#exams-list-container .dt-item-card', (cs) => cs.map((c) => ({
    badges: Array.from(c.querySelectorAll('.dt-badge')).map((b) => [b.textContent, b.className.replace('dt-badge ', '')]),
    title: c.querySelector('.dt-item-title').textContent,
    meta: Array.from(c.querySelectorAll('.dt-item-meta > span')).map((s) => s.textContent),
    buttons: Array.from(c.querySelectorAll('.dt-item-actions button')).map((b) => b.textContent),
  })));
  assert.deepEqual(cards[0], {
    badges: [['已发布', 'dt-badge-on'], ['正式考试', 'dt-badge-info'], ['名单验证', 'dt-badge-info'], ['统一时段 · 40分钟', 'dt-badge-info']],
    title: '<b>期中</b> 测验',
    meta: ['试卷码：Zx81Qa', '题目：10 题', '交卷数：5（网页 3 / 小程序 2）', '名单：30 人'],
    buttons: ['📊 成绩统计/下载', '👥 学生名单', '⏱️ 设置', '🔗 复制链接', '隐藏', '删除'],
  });
  assert.deepEqual(cards[1].badges, [['已隐藏', 'dt-badge-muted'], ['课后练习', 'dt-badge-info'], ['填写信息', 'dt-badge-info'], ['按开始计时 · 15分钟', 'dt-badge-info']]);
  assert.deepEqual(cards[1].meta, ['试卷码：无', '题目：4 题', '交卷数：0（网页 0 / 小程序 0）']);
  assert.equal(cards[1].buttons[4], '发布');
  assert.equal(cards[2].badges[2][0], 'wechat_only');

  // Copying: the code with its label, nothing for an empty code, both links.
  await page.click('.exam-code >> text=Zx81Qa');
  await waitToast(page, '已复制试卷码：Zx81Qa');
  await page.evaluate(() => showToast(''));
  await page.click('.exam-code >> text=无');
  await sleep(200);
  assert.equal(await page.textContent('#toast'), '');
  await page.click('text=🔗 复制链接 >> nth=0');
  await waitToast(page, `已复制学生答题链接：${base}/static/online-exam-take.html?id=12`);
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), `${base}/static/online-exam-take.html?id=12`);
  await page.click('text=🔗 学生考试入口');
  await waitToast(page, `已复制学生考试入口链接：${base}/static/online-exam.html`);

  // Search by title or code, any case.
  for (const [kw, titles] of [['zx81', ['<b>期中</b> 测验']], [' 练习 ', ['课后练习 一']], ['old', ['旧考试']], ['没有', []]]) {
    await page.fill('#exams-search-input', kw);
    assert.deepEqual(await page.$$eval('#exams-list-container .dt-item-title', (t) => t.map((x) => x.textContent)), titles, kw);
  }
  assert.equal(await page.textContent('#exams-list-container'), '没有匹配的在线考试');
  await page.fill('#exams-search-input', '');

  // Refusals: fixed texts, list unchanged.
  await page.evaluate(() => toggleExamStatus(13));
  await waitToast(page, '❌ 操作失败');
  await page.evaluate(() => { window.__bridge.confirmAnswers = true; deleteOnlineExam(14); });
  await waitToast(page, '❌ 删除失败');
  assert.equal(await page.locator('#exams-list-container .dt-item-card').count(), 3);
  // Failed reloads show the error; the list stays in memory.
  for (let i = 0; i < 2; i++) {
    await page.click('#panel-exams >> text=🔄 刷新');
    await page.waitForSelector('#exams-list-container .center-error');
    assert.equal(await page.textContent('#exams-list-container'), '加载在线考试失败');
    assert.equal(await page.evaluate(() => onlineExamsList.length), 3);
    await page.evaluate(() => renderExamsList());
  }
  // Editing an exam not in the list does nothing.
  await page.evaluate(() => openEditExamModal(999));
  assert.equal(await page.isVisible('#exam-form-modal'), false);
  await close();
});

test('scores dialog: statistics as sent, rows, reset only for web hand-ins', async () => {
  const subs = [
    { id: 71, student_name: '刘小满', exam_number: '202501', school_name: '实验小学', class_name: '四(3)班', source: 'web', source_label: '网页端', total_score: 8.5, max_score: 10, correct_count: 7, total_questions: 10, time_spent: 95, submitted_at: '2025-03-01 09:02:11' },
    { id: 72, student_name: '<i>王</i>', exam_number: '', school_name: '', class_name: '五(1)班', source: 'miniprogram', source_label: '小程序', total_score: 0, max_score: 10, correct_count: 0, total_questions: 10, time_spent: 0, submitted_at: '2025-03-01 09:05' },
    { id: 73, student_name: '陈一', school_name: '', class_name: '', source: 'web', source_label: '网页端', total_score: 10, max_score: 10, correct_count: 10, total_questions: 10, time_spent: 61, submitted_at: '' },
  ];
  let deletes;
  const { page, close } = await openTeacher({
    bridge: { confirm: [false, true, true] },
    beforeLoad: async ({ page }) => {
      await fakeEndpoint(page, base, '/api/v1/online-exams/12/scores', [
        { json: { exam_title: '期中测验', stats: { total_submissions: 3, avg_score: 6.1666, max_score: 10, min_score: null, pass_rate: 66.7 }, submissions: subs } },
        { json: { exam_title: '期中测验', submissions: [] } },
        { status: 404, json: { detail: '在线考试不存在' } },
      ]);
      deletes = await fakeEndpoint(page, base, '/api/v1/online-exams/12/submissions/71', [{ json: { message: 'ok' } }, { status: 403, json: { detail: 'x' } }]);
      await fakeEndpoint(page, base, MY_LIST, { json: [] });
    },
  });
  await page.evaluate(() => openExamScoresModal(12));
  await page.waitForSelector('#ex-scores-tbody tr >> nth=2');
  assert.equal(await page.textContent('#ex-scores-title'), '成绩统计 - 期中测验');
  assert.deepEqual(await page.$$eval('#ex-scores-stats .ex-stat', (bs) => bs.map((b) => [b.querySelector('.ex-stat-value').textContent, b.querySelector('.ex-stat-label').textContent])),
    [['3', '参考人次'], ['6.1666', '平均分'], ['10', '最高分'], ['0', '最低分'], ['66.7%', '及格率']]);
  const rows = await page.$$eval('#ex-scores-tbody tr', (trs) => trs.map((tr) => Array.from(tr.cells).map((c) => c.textContent)));
  assert.deepEqual(rows, [
    ['刘小满', '202501', '实验小学 / 四(3)班', '网页端', '8.5 / 10', '7/10', '95s', '2025-03-01 09:02:11', '重置'],
    ['<i>王</i>', '-', '五(1)班', '小程序', '0 / 10', '0/10', '0s', '2025-03-01 09:05', '-'],
    ['陈一', '-', '-', '网页端', '10 / 10', '10/10', '61s', '', '重置'],
  ]);
  assert.equal(await page.$eval('#ex-scores-tbody tr td:nth-child(5) b', (b) => b.textContent), '8.5');

  // Reset: asks, acts only on OK, then reloads the dialog and the exams.
  await page.click('#ex-scores-tbody >> text=重置 >> nth=0');
  await page.waitForFunction(() => window.__bridge.confirms.length === 1);
  await sleep(200);
  assert.equal(deletes.length, 0);
  await page.click('#ex-scores-tbody >> text=重置 >> nth=0');
  await waitToast(page, '✅ 已重置作答记录');
  await page.waitForSelector('#ex-scores-tbody >> text=暂无学生作答记录');
  assert.equal(deletes[0].method, 'DELETE');
  // Absent statistics: five zeros and "0%".
  assert.deepEqual(await page.$$eval('#ex-scores-stats .ex-stat-value', (bs) => bs.map((b) => b.textContent)), ['0', '0', '0', '0', '0%']);
  assert.deepEqual((await bridgeState(page)).confirms, ['确定重置该生作答记录吗？', '确定重置该生作答记录吗？']);
  await page.evaluate(() => deleteExamSubmission(12, 71));
  await waitToast(page, '❌ 重置失败');

  // A refused load: a red row, no statistics, the dialog stays.
  await page.evaluate(() => openExamScoresModal(12));
  await page.waitForSelector('#ex-scores-tbody .ex-table-error');
  assert.equal(await page.textContent('#ex-scores-tbody'), '加载成绩失败');
  assert.equal(await page.textContent('#ex-scores-stats'), '');
  assert.equal(await page.textContent('#ex-scores-title'), '成绩统计与导出');
  // The download belongs to the remembered exam even after closing.
  await page.click('#exam-scores-modal >> text=关闭');
  assert.equal(await page.evaluate(() => activeScoresExamId), 12);
  await close();
});

test('roster: import sent trimmed, kept on failure, removal; the card shows the new count', async () => {
  const { token, api } = await loginTeacher(base, '孙老师');
  const paper = await api.makePaper('名单考试卷', { count: 2 });
  const exam = await api.makeExam(paper.paper_id, { title: '名单考试', access_mode: 'login_verify' });
  const { page, requests, close } = await openTeacher({ token });
  await page.click('#nav-exams');
  await page.waitForSelector('#exams-list-container >> text=名单：0 人');
  await page.click('text=👥 学生名单');
  await page.waitForSelector('#ex-roster-tbody >> text=暂无名单，请在上方批量导入');
  assert.match(await page.getAttribute('#ex-roster-raw', 'placeholder'), /^202501,.+,实验小学,五\(1\)班\n202502,.+,实验小学,五\(1\)班$/);

  await page.click('text=批量导入名单');
  await waitToast(page, '请输入学生名单');
  const raw = '\n\n  202501,张小明,实验小学,五(1)班,abc\n\n202502,李小红\n  \n';
  await page.fill('#ex-roster-raw', raw);
  await page.click('text=批量导入名单');
  await waitToast(page, '✅ 成功导入 2 人');
  assert.deepEqual(JSON.parse(sentBodies(requests, 'POST', '/roster/import')[0]), { raw_text: raw.trim() });
  assert.equal(await page.inputValue('#ex-roster-raw'), '');
  await page.waitForSelector('#ex-roster-tbody tr >> nth=1');
  assert.deepEqual(await page.$$eval('#ex-roster-tbody tr', (trs) => trs.map((tr) => Array.from(tr.cells).map((c) => c.textContent))), [
    ['202501', '张小明', '实验小学', '五(1)班', 'abc', '移除'],
    ['202502', '李小红', '', '', '-', '移除'],
  ]);
  await page.waitForSelector('#exams-list-container >> text=名单：2 人');

  // A refused import keeps the text for correction.
  await page.fill('#ex-roster-raw', '202503,,');
  await fakeEndpoint(page, base, `/api/v1/online-exams/${exam.id}/roster/import`, [{ status: 422, json: { detail: '第 1 行缺少姓名' } }, { status: 500, raw: 'x' }]);
  await page.click('text=批量导入名单');
  await waitToast(page, '❌ 第 1 行缺少姓名');
  await page.click('text=批量导入名单');
  await waitToast(page, '❌ 导入失败');
  assert.equal(await page.inputValue('#ex-roster-raw'), '202503,,');

  // Removal without asking; the count follows.
  await page.click('#ex-roster-tbody >> text=移除 >> nth=0');
  await waitToast(page, '✅ 已移除学生');
  await page.waitForFunction(() => document.querySelectorAll('#ex-roster-tbody tr').length === 1);
  await page.waitForSelector('#exams-list-container >> text=名单：1 人');
  await page.evaluate(() => removeExamRoster(999999));
  await waitToast(page, '❌ 移除失败');
  await close();
});

test('a phone takes a roster exam published from the page; scores, statistics and the CSV', async () => {
  const { token, api } = await loginTeacher(base, '李老师');
  const paper = await api.makePaper('水的三态 随堂测', { count: 3 });
  const { page, close } = await openTeacher({ token, bridge: { answers: { save_bytes_to_downloads: { value: '/home/t/Downloads/scores.csv' } } } });
  await page.click('#nav-exams');
  await page.waitForSelector('#exams-list-container .dt-empty');
  await page.click('text=+ 创建在线考试');
  await page.selectOption('#ex-f-access', 'login_verify');
  await page.click('#ex-f-save-btn');
  await page.waitForSelector('#exams-list-container .dt-item-card');
  const examId = await page.evaluate(() => onlineExamsList[0].id);
  assert.equal(await page.evaluate(() => onlineExamsList[0].paper_id), paper.paper_id);
  await page.click('text=👥 学生名单');
  await page.fill('#ex-roster-raw', '202501,张小明,实验小学,五(1)班\n202502,李小红,实验小学,五(1)班');
  await page.click('text=批量导入名单');
  await page.waitForSelector('#ex-roster-tbody tr >> nth=1');
  await page.click('#exam-roster-modal >> text=关闭');

  // The student's phone.
  const phone = await h.browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, locale: 'zh-CN' });
  const sp = await phone.newPage();
  const phoneErrors = [];
  sp.on('pageerror', (e) => phoneErrors.push(e));
  sp.on('dialog', (d) => d.accept());
  try {
    await sp.goto(`${base}/static/online-exam-take.html?id=${examId}`);
    await sp.waitForSelector('#view-intro:not(.hidden)');
    await sp.fill('#f-exam_number', '202502');
    await sp.fill('#f-student_name', '李小红');
    await sp.click('#enter-btn');
    await sp.waitForSelector('#view-answer:not(.hidden)');
    const count = await sp.locator('#qmap button').count();
    for (let i = 0; i < count; i++) {
      const option = sp.locator('#qcard .opt').first();
      if (await option.count()) await option.click();
      else await sp.fill('#text-answer', '蒸发');
      if (i < count - 1) await sp.click('#next-btn');
    }
    await sp.click('#next-btn');
    await sp.waitForSelector('#view-result:not(.hidden)');
  } finally {
    await phone.close();
  }
  assert.deepEqual(phoneErrors, []);

  // The teacher sees the hand-in, its score and the statistics.
  await page.evaluate(() => loadExams());
  await page.waitForSelector('#exams-list-container >> text=交卷数：1（网页 1 / 小程序 0）');
  await page.click('text=📊 成绩统计/下载');
  await page.waitForSelector('#ex-scores-tbody >> text=李小红');
  const scores = await api.get(`/api/v1/online-exams/${examId}/scores`);
  const sub = scores.submissions[0];
  const row = await page.$eval('#ex-scores-tbody tr', (tr) => Array.from(tr.cells).map((c) => c.textContent));
  assert.deepEqual(row, ['李小红', '202502', '实验小学 / 五(1)班', sub.source_label, `${sub.total_score} / ${sub.max_score}`,
    `${sub.correct_count}/${sub.total_questions}`, `${sub.time_spent}s`, sub.submitted_at, '重置']);
  assert.equal(await page.textContent('#ex-scores-stats .ex-stat-value'), '1');
  assert.equal(await page.textContent('#ex-scores-stats .ex-stat:last-child .ex-stat-value'), `${scores.stats.pass_rate}%`);

  // The CSV reaches the host byte for byte.
  await page.click('text=⬇️ 下载成绩统计 (CSV/Excel)');
  await waitToast(page, '✅ 已保存到下载目录并打开：/home/t/Downloads/scores.csv');
  const call = (await bridgeState(page)).calls.find((c) => c.cmd === 'save_bytes_to_downloads');
  assert.equal(call.args.filename, `在线考试成绩_${examId}.csv`);
  const bytes = Buffer.from(call.args.base64Data, 'base64');
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  const lines = bytes.subarray(3).toString('utf8').split('\r\n').filter(Boolean);
  assert.match(lines[0], /姓名/);
  assert.match(lines[0], /学号/);
  assert.equal(lines.length, 2, 'one row per hand-in');
  assert.match(lines[1], /李小红/);
  await close();
});

test('logout forgets the exams, open dialogs and the remembered exams', async () => {
  const { token, api } = await loginTeacher(base, '周老师');
  const paper = await api.makePaper('周老师的卷', { count: 1 });
  const exam = await api.makeExam(paper.paper_id, { title: '周老师的考试' });
  const { page, requests, close } = await openTeacher({ token });
  await page.click('#nav-exams');
  await page.waitForSelector('#exams-list-container .dt-item-card');
  await page.fill('#exams-search-input', '周');
  await page.evaluate((id) => { openExamRosterModal(id); openExamScoresModal(id); openEditExamModal(id); }, exam.id);
  await page.fill('#ex-roster-raw', '1,甲');
  await page.waitForSelector('#ex-scores-tbody >> text=暂无学生作答记录');
  await page.evaluate(() => logoutDesktop());
  await page.waitForSelector('#login-gate', { state: 'visible' });
  const state = await page.evaluate(() => ({
    exams: onlineExamsList, scores: activeScoresExamId, roster: activeRosterExamId,
    open: ['exam-form-modal', 'exam-scores-modal', 'exam-roster-modal'].filter((id) => document.getElementById(id).style.display !== 'none'),
    raw: document.getElementById('ex-roster-raw').value, title: document.getElementById('ex-f-title').value,
    search: document.getElementById('exams-search-input').value,
    text: ['panel-exams', 'exam-form-modal', 'exam-scores-modal', 'exam-roster-modal'].map((id) => document.getElementById(id).textContent).join(''),
  }));
  assert.deepEqual({ ...state, text: undefined }, { exams: [], scores: null, roster: null, open: [], raw: '', title: '', search: '', text: undefined });
  assert.ok(!state.text.includes('周老师'), state.text);
  await page.evaluate(() => downloadExamScoresCsv());
  await sleep(200);
  assert.equal(requests.filter((r) => r.url.includes('/export-scores')).length, 0);
  await close();
});
